#include "serial/small_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace portwerk {
namespace fs = std::filesystem;

namespace {

SmallFile Outcome(SmallFile::Outcome outcome, std::string problem) {
    SmallFile file;
    file.outcome = outcome;
    file.problem = std::move(problem);
    return file;
}

std::string TooBig(std::size_t maxBytes, const std::string &size) {
    return "larger than " + std::to_string(maxBytes) + " bytes" + (size.empty() ? "" : " (" + size + ")");
}

} // namespace

#ifdef _WIN32
SmallFile ReadSmallFile(const fs::path &path, std::size_t maxBytes) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status))
        return Outcome(SmallFile::Outcome::Missing, "missing");
    if (!fs::is_regular_file(status))
        return Outcome(SmallFile::Outcome::NotRegular, "not a regular file");
    std::ifstream in(path, std::ios::binary);
    std::string text(maxBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad() || !in.is_open())
        return Outcome(SmallFile::Outcome::Unreadable, "unreadable");
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > maxBytes)
        return Outcome(SmallFile::Outcome::TooBig, TooBig(maxBytes, {}));
    SmallFile file;
    file.outcome = SmallFile::Outcome::Read;
    file.content = std::move(text);
    return file;
}
#else
namespace {

// What a file that is no regular file is, from its lstat.
std::string Kind(const fs::path &path, const struct stat &node) {
    if (S_ISLNK(node.st_mode)) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(path, ec);
        return ec ? "a symbolic link" : "a symbolic link (to " + target.string() + ")";
    }
    if (S_ISFIFO(node.st_mode))
        return "a FIFO";
    if (S_ISCHR(node.st_mode))
        return "a character device";
    if (S_ISBLK(node.st_mode))
        return "a block device";
    if (S_ISSOCK(node.st_mode))
        return "a socket";
    if (S_ISDIR(node.st_mode))
        return "a directory";
    return "no regular file";
}

} // namespace

SmallFile ReadSmallFile(const fs::path &path, std::size_t maxBytes) {
    // Looked at first, so that nothing but a regular file is ever opened: opening a device may
    // already do something (a tty raises its modem lines).
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR)
            return Outcome(SmallFile::Outcome::Missing, "missing");
        return Outcome(SmallFile::Outcome::Unreadable,
                       std::string("unreadable (") + std::strerror(code) + ")");
    }
    if (!S_ISREG(named.st_mode))
        return Outcome(SmallFile::Outcome::NotRegular, Kind(path, named));
    if (static_cast<unsigned long long>(named.st_size) > maxBytes)
        return Outcome(SmallFile::Outcome::TooBig,
                       TooBig(maxBytes, std::to_string(named.st_size) + " bytes"));

    // It may have been swapped since: the open neither follows a link nor waits for a FIFO's
    // writer, and what was opened is checked again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        if (code == ELOOP)
            return Outcome(SmallFile::Outcome::NotRegular, "a symbolic link");
        if (code == ENOENT)
            return Outcome(SmallFile::Outcome::Missing, "missing");
        return Outcome(SmallFile::Outcome::Unreadable,
                       std::string("unreadable (") + std::strerror(code) + ")");
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        const bool seen = S_ISFIFO(opened.st_mode) || S_ISCHR(opened.st_mode) || S_ISBLK(opened.st_mode) ||
                          S_ISSOCK(opened.st_mode);
        ::close(fd);
        return Outcome(SmallFile::Outcome::NotRegular, seen ? Kind(path, opened) : "no regular file");
    }
    std::string text(maxBytes + 1, '\0');
    std::size_t have = 0;
    bool failed = false;
    while (have < text.size()) {
        const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failed = true;
        if (n <= 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    const int code = errno;
    ::close(fd);
    if (failed)
        return Outcome(SmallFile::Outcome::Unreadable,
                       std::string("unreadable (") + std::strerror(code) + ")");
    if (have > maxBytes) // it grew since it was looked at
        return Outcome(SmallFile::Outcome::TooBig, TooBig(maxBytes, {}));
    text.resize(have);
    SmallFile file;
    file.outcome = SmallFile::Outcome::Read;
    file.content = std::move(text);
    return file;
}
#endif

} // namespace portwerk
