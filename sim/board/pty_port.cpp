#include "sim/board/pty_port.h"

#include "serial/com_ports.h"
#include "serial/small_file.h"
#include "sim/set_error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace portwerk::sim {
namespace fs = std::filesystem;

namespace {

std::string Errno(int code) {
    return std::strerror(code);
}

// Puts the note in place: written into a fresh file of its own beside it, created exclusively and
// never through a link (whatever someone put at the draft's name stays as it is, and so does what
// it points to), then renamed over the note in one step, so a reader sees the old note or the new
// one, never half of one.
bool WriteBoardNote(const fs::path &note, const std::string &text, std::string *error) {
    const fs::path draft = note.string() + ".new";
    const int fd = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int code = errno;
        SetError(error, "cannot write the board note " + note.string() + ": " + draft.string() +
                            (code == EEXIST ? " is in the way and is left alone (remove it if no board is "
                                              "starting on this COM number)"
                                            : ": " + Errno(code)));
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    const int code = errno;
    if (::close(fd) != 0 || done != text.size() || ::rename(draft.c_str(), note.c_str()) != 0) {
        const int failure = done != text.size() ? code : errno;
        ::unlink(draft.c_str()); // our own file: the exclusive create made it
        SetError(error, "cannot write the board note " + note.string() + ": " + Errno(failure));
        return false;
    }
    return true;
}

} // namespace

std::optional<PtyPort> PtyPort::Open(int comNumber, std::string *error) {
    if (comNumber < kComPortFirst || comNumber > kComPortLast) {
        SetError(error, "the COM number must be 1 to 12, not " + std::to_string(comNumber));
        return std::nullopt;
    }
    const fs::path directory = PortDirectory();
    if (directory.empty()) {
        SetError(error, "no port directory: neither XDG_CONFIG_HOME nor a home directory is known");
        return std::nullopt;
    }

    PtyPort port;
    port.masterFd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (port.masterFd_ < 0) {
        SetError(error, "cannot create a pseudo-terminal: " + Errno(errno));
        return std::nullopt;
    }
    char name[128] = {};
    if (grantpt(port.masterFd_) != 0 || unlockpt(port.masterFd_) != 0 ||
        ptsname_r(port.masterFd_, name, sizeof name) != 0) {
        SetError(error, "cannot set up the pseudo-terminal: " + Errno(errno));
        return std::nullopt;
    }
    port.slavePath_ = name;

    // Raw on both sides: no echo of the replies back to the board, no CR/LF translation of the
    // bytes 10 and 13. The PC side sets its own line when it opens the slave.
    termios line{};
    if (tcgetattr(port.masterFd_, &line) == 0) {
        cfmakeraw(&line);
        cfsetispeed(&line, B9600);
        cfsetospeed(&line, B9600);
        tcsetattr(port.masterFd_, TCSANOW, &line);
    }
    const int flags = fcntl(port.masterFd_, F_GETFL);
    if (flags < 0 || fcntl(port.masterFd_, F_SETFL, flags | O_NONBLOCK) != 0) {
        SetError(error, "cannot make the pseudo-terminal non-blocking: " + Errno(errno));
        return std::nullopt;
    }

    // A folder made here is writable by this user only; one that others can write to, or a link,
    // is refused, as every program refuses to resolve through it.
    std::error_code ec;
    fs::create_directories(directory.parent_path(), ec);
    if (ec || (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST)) {
        SetError(error, "cannot create the port directory " + directory.string() + ": " +
                            (ec ? ec.message() : Errno(errno)));
        return std::nullopt;
    }
    if (const std::string problem = PortDirectoryProblem(directory); !problem.empty()) {
        SetError(error, "COM" + std::to_string(comNumber) + " is not registered: " + problem);
        return std::nullopt;
    }
    const fs::path link = directory / ComPortName(comNumber);
    const fs::path note = BoardNotePath(link);
    // A link left by a board that has ended names a pty that may be somebody's terminal by now:
    // it goes. Anything else that is there stays.
    if (fs::is_symlink(fs::symlink_status(link, ec))) {
        const fs::path target = fs::read_symlink(link, ec);
        if (!ec && CheckBoardLink(link, target.string()) == BoardLink::Ended) {
            ::unlink(link.c_str());
            ::unlink(note.c_str());
        }
    }
    const auto alreadyMapped = [&] {
        std::string target;
        if (fs::is_symlink(fs::symlink_status(link, ec)))
            target = " (a link to " + fs::read_symlink(link, ec).string() + ")";
        SetError(error, ComPortName(comNumber) + " is already mapped: " + link.string() + target +
                            " exists and is left alone. Choose another COM number, or remove the entry if "
                            "nothing uses it.");
        return std::nullopt;
    };
    // Another board's note beside its link stays as it is.
    if (fs::exists(fs::symlink_status(link, ec)))
        return alreadyMapped();
    // The note goes first, so that the link is never there without it; then the link. symlink()
    // refuses an existing entry, so nothing that was there is ever replaced.
    const std::string noteText = BoardNoteText(port.slavePath_);
    if (!WriteBoardNote(note, noteText, error))
        return std::nullopt;
    if (symlink(port.slavePath_.c_str(), link.c_str()) != 0) {
        const int code = errno;
        if (const SmallFile written = ReadSmallFile(note); written.Read() && written.content == noteText)
            ::unlink(note.c_str());
        if (code == EEXIST)
            return alreadyMapped();
        SetError(error, "cannot create " + link.string() + ": " + Errno(code));
        return std::nullopt;
    }
    port.linkPath_ = link.string();
    return port;
}

PtyPort::PtyPort(PtyPort &&other) noexcept
    : masterFd_(std::exchange(other.masterFd_, -1)), slavePath_(std::move(other.slavePath_)),
      linkPath_(std::move(other.linkPath_)) {
    other.slavePath_.clear();
    other.linkPath_.clear();
}

PtyPort &PtyPort::operator=(PtyPort &&other) noexcept {
    if (this != &other) {
        Release();
        masterFd_ = std::exchange(other.masterFd_, -1);
        slavePath_ = std::move(other.slavePath_);
        linkPath_ = std::move(other.linkPath_);
        other.slavePath_.clear();
        other.linkPath_.clear();
    }
    return *this;
}

PtyPort::~PtyPort() {
    Release();
}

void PtyPort::Release() {
    if (!linkPath_.empty()) {
        // Only the link made here goes; an entry that someone put in its place stays.
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(linkPath_, ec)) &&
            fs::read_symlink(linkPath_, ec) == slavePath_)
            ::unlink(linkPath_.c_str());
        if (const SmallFile note = ReadSmallFile(BoardNotePath(linkPath_));
            note.Read() && note.content == BoardNoteText(slavePath_))
            ::unlink(BoardNotePath(linkPath_).c_str());
        linkPath_.clear();
    }
    if (masterFd_ >= 0) {
        ::close(masterFd_);
        masterFd_ = -1;
    }
}

bool PtyPeerClosed(int masterFd) {
    pollfd probe{masterFd, 0, 0};
    return ::poll(&probe, 1, 0) == 1 && (probe.revents & POLLHUP);
}

bool PtyPort::PeerClosed() const {
    return masterFd_ < 0 || PtyPeerClosed(masterFd_);
}

} // namespace portwerk::sim
