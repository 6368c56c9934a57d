#include "sim/rig/output_file.h"

#include "sim/set_error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace portwerk::sim {

namespace {

const char *KindOf(mode_t mode) {
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISDIR(mode))
        return "a folder";
    return "no regular file";
}

} // namespace

OutputFile CreateOutputFile(const std::string &path, const std::string &what, std::string *error) {
    OutputFile none(nullptr, &std::fclose);
    const auto fail = [&](const std::string &why) {
        SetError(error, "cannot write " + what + " " + path + ": " + why);
        return std::move(none);
    };
    // Not blocking, and not emptied before it is known to be a regular file: a FIFO without a
    // reader fails at once (ENXIO), and one with a reader, like a device, is closed unwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int code = errno;
        struct stat named {};
        if (code == ENXIO && ::stat(path.c_str(), &named) == 0) // a FIFO nobody reads, a socket
            return fail(std::string(KindOf(named.st_mode)) + ", not a regular file");
        return fail(std::strerror(code));
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return fail(std::string(KindOf(opened.st_mode)) + ", not a regular file");
    }
    if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(std::strerror(code));
    }
    std::FILE *file = ::fdopen(fd, "w");
    if (!file) {
        const int code = errno;
        ::close(fd);
        return fail(std::strerror(code));
    }
    return OutputFile(file, &std::fclose);
}

} // namespace portwerk::sim
