#include "sim/board/pty_port.h"

#include "serial/com_ports.h"
#include "sim/set_error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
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

    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) {
        SetError(error, "cannot create the port directory " + directory.string() + ": " + ec.message());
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
    // The note goes first, so that the link is never there without it; then the link. symlink()
    // refuses an existing entry, so nothing that was there is ever replaced.
    const fs::path draft = note.string() + ".new";
    std::ofstream out(draft, std::ios::trunc);
    out << BoardNoteText(port.slavePath_);
    out.close();
    if (!out || ::rename(draft.c_str(), note.c_str()) != 0) {
        ::unlink(draft.c_str());
        SetError(error, "cannot create " + note.string());
        return std::nullopt;
    }
    if (symlink(port.slavePath_.c_str(), link.c_str()) != 0) {
        ::unlink(note.c_str());
        const int code = errno;
        if (code == EEXIST) {
            std::string target;
            if (fs::is_symlink(fs::symlink_status(link, ec)))
                target = " (a link to " + fs::read_symlink(link, ec).string() + ")";
            SetError(error,
                     ComPortName(comNumber) + " is already mapped: " + link.string() + target +
                         " exists and is left alone. Choose another COM number, or remove the entry if "
                         "nothing uses it.");
        } else {
            SetError(error, "cannot create " + link.string() + ": " + Errno(code));
        }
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
        if (std::ifstream in(BoardNotePath(linkPath_)); in) {
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text == BoardNoteText(slavePath_))
                ::unlink(BoardNotePath(linkPath_).c_str());
        }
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
