// The local line on POSIX systems: termios on a descriptor of our own. Chosen over a serial-port
// library because the line needs what such a library does not give (docs/serial.md): ptys (the
// simulated boards and every test), the serial-line check before anything is opened, HUPCL, an
// exclusive flock, lock files, and end-of-file as "the device went away".

#include "serial/local_line.h"

#include "serial/com_ports.h"
#include "serial/port_locks.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace portwerk {
namespace {

using Clock = std::chrono::steady_clock;

// How long a send may wait for room in the device's output buffer before the byte counts as lost.
constexpr int kWriteWaitMs = 500;
// The most one call takes in from the device: a flood ends the call all the same, and only the
// newest kKeptUnreadBytes of it stay.
constexpr std::size_t kMostTakenPerCall = 64 * 1024;

std::string Errno(int error) {
    return std::strerror(error);
}

std::optional<speed_t> SpeedOf(int baudRate) {
    struct Rate {
        int baud;
        speed_t speed;
    };
    static constexpr Rate rates[] = {
        {110, B110},       {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
        {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
        {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
    };
    for (const Rate &rate : rates)
        if (rate.baud == baudRate)
            return rate.speed;
    return std::nullopt;
}

tcflag_t DataBitsFlag(int dataBits) {
    switch (dataBits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

// Raw bytes at the settings' rate and frame, no flow control, reads that wait for one byte (so that
// a read of nothing means end-of-file, never "no data yet").
bool ApplySettings(termios &t, const LineSettings &settings) {
    const std::optional<speed_t> speed = SpeedOf(settings.baudRate);
    if (!speed)
        return false;
    ::cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= DataBitsFlag(settings.dataBits) | CLOCAL | CREAD;
    if (settings.parity != Parity::None) {
        t.c_cflag |= PARENB | (settings.parity == Parity::Odd ? PARODD : 0);
        t.c_iflag |= INPCK;
    }
    if (settings.stopBits == 2)
        t.c_cflag |= CSTOPB;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ::cfsetispeed(&t, *speed) == 0 && ::cfsetospeed(&t, *speed) == 0;
}

// Our own lock file for the device, in the first lock directory that takes it, in the form every
// serial program reads (the process id as ten characters and a newline). Created exclusively and
// never through a link: a file there already belongs to someone else.
std::optional<std::filesystem::path> TakeLockFile(const std::string &device, LineFailure *failure) {
    const std::string name = LockFileName(device);
    std::string refusals;
    for (const std::filesystem::path &directory : StandardLockDirectories()) {
        const std::filesystem::path file = directory / name;
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) {
                *failure = {LineFailureCode::Busy,
                            "held by another program (lock file " + file.string() + ", made just now)"};
                return std::nullopt;
            }
            refusals += (refusals.empty() ? "" : ", ") + directory.string() + ": " + Errno(errno);
            continue;
        }
        char text[16];
        const int length = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
        const bool written = ::fchmod(fd, 0644) == 0 && ::write(fd, text, std::size_t(length)) == length;
        ::close(fd);
        if (!written) {
            ::unlink(file.c_str());
            refusals += (refusals.empty() ? "" : ", ") + directory.string() + ": cannot write its lock file";
            continue;
        }
        return file;
    }
    *failure = {LineFailureCode::Permission,
                "no lock file can be made for " + device + " (" + refusals + ")"};
    return std::nullopt;
}

class PosixLine : public Line {
public:
    PosixLine(int fd, termios original, std::filesystem::path lockFile)
        : fd_(fd), original_(original), lockFile_(std::move(lockFile)) {}
    ~PosixLine() override {
        if (fd_ < 0)
            return;
        // Qt's and most terminals' way: the device gets back the settings it had before the open
        // (with HUPCL cleared when that was asked for).
        ::tcsetattr(fd_, TCSANOW, &original_);
        ::ioctl(fd_, TIOCNXCL);
        Release();
    }
    PosixLine(const PosixLine &) = delete;
    PosixLine &operator=(const PosixLine &) = delete;

    bool SendByte(std::uint8_t byte) override {
        while (fd_ >= 0) {
            const ssize_t n = ::write(fd_, &byte, 1);
            if (n == 1)
                return true;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd watch{fd_, POLLOUT, 0};
                if (::poll(&watch, 1, kWriteWaitMs) > 0 && (watch.revents & POLLOUT) != 0)
                    continue;
                if ((watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
                    TakeArrived(); // the read side tells why
                return false;      // nothing takes the byte: it is lost, the line may recover
            }
            Drop(n < 0 ? errno : EIO);
        }
        return false;
    }

    int ReadByte(int timeoutMs) override {
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        while (received_.empty() && fd_ >= 0) {
            pollfd watch{fd_, POLLIN, 0};
            const int ready = ::poll(&watch, 1, MillisecondsLeft(deadline));
            if (ready < 0 && errno != EINTR) {
                Drop(errno);
                break;
            }
            if (ready > 0)
                TakeArrived();
            else if (Clock::now() >= deadline)
                break;
        }
        if (received_.empty())
            return -1;
        const int byte = received_.front();
        received_.pop_front();
        return byte;
    }

    bool SetDtr(bool on) override { return SetModemLine(TIOCM_DTR, on); }
    bool SetRts(bool on) override { return SetModemLine(TIOCM_RTS, on); }

    void TakeArrived() override {
        std::uint8_t buffer[4096];
        std::size_t taken = 0;
        while (fd_ >= 0 && taken < kMostTakenPerCall) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                KeepNewest(received_, std::span(buffer, static_cast<std::size_t>(n)));
                taken += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // Nothing to read, yet the device may have hung up: then say so instead of being
                // woken for it again and again.
                pollfd watch{fd_, POLLIN, 0};
                if (taken == 0 && ::poll(&watch, 1, 0) > 0 && (watch.revents & POLLIN) == 0 &&
                    (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
                    Drop(EIO);
                return;
            }
            // A pty whose other end closed reads EIO, an unplugged device reads end-of-file (the
            // line waits for one byte, so nothing read is never "no data yet").
            Drop(n < 0 ? errno : 0);
        }
    }

    bool Gone() const override { return fd_ < 0; }
    const std::string &GoneReason() const override { return goneReason_; }
    int Descriptor() const override { return fd_; }

private:
    bool SetModemLine(int line, bool on) {
        if (fd_ < 0)
            return false;
        return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) == 0;
    }

    // The device went away: the descriptor and the lock go at once, so the idle program neither
    // spins on it nor keeps others out.
    void Drop(int error) {
        goneReason_ = "the device went away: " + (error == 0 ? std::string("end of file") : Errno(error));
        Release();
    }

    void Release() {
        ::close(fd_);
        fd_ = -1;
        std::error_code ignored;
        std::filesystem::remove(lockFile_, ignored);
    }

    int fd_;
    termios original_;
    std::filesystem::path lockFile_;
    std::deque<std::uint8_t> received_;
    std::string goneReason_;
};

} // namespace

std::unique_ptr<Line> OpenLocalLine(const std::vector<std::string> &namesOfTheDevice,
                                    const LineSettings &settings, const LocalLineOptions &options,
                                    LineFailure *failure) {
    *failure = {};
    if (namesOfTheDevice.empty()) {
        *failure = {LineFailureCode::Missing, "no device named"};
        return nullptr;
    }
    const std::string &device = namesOfTheDevice.front();
    if (!SpeedOf(settings.baudRate)) {
        *failure = {LineFailureCode::BadSettings,
                    std::to_string(settings.baudRate) + " baud is not a rate of this system"};
        return nullptr;
    }
    // Nothing that is not a serial line is ever opened for reading and writing.
    if (std::string what; !IsSerialTty(device, &what)) {
        *failure = {LineFailureCode::NotSerial, device + " is " + what + ", not a serial port"};
        return nullptr;
    }
    struct stat checked {};
    if (::stat(device.c_str(), &checked) != 0) {
        *failure = {OpenErrorCode(errno), "cannot open " + device + ": " + Errno(errno)};
        return nullptr;
    }
    // Nothing is opened while a live process holds the device, and its lock file is left as it
    // is; a stale one goes, so that ours can take its place.
    const PortLockState locks = CheckPortLocks(namesOfTheDevice);
    if (locks.heldBy) {
        // Something planted at a lock's name holds the port too, but no program lets go of it.
        *failure = {locks.heldByProblem.empty() ? LineFailureCode::Busy : LineFailureCode::PlantedLock,
                    locks.Describe()};
        return nullptr;
    }
    for (const std::filesystem::path &stale : locks.stale) {
        std::error_code ignored; // a lock that cannot go makes the next step fail with a reason
        std::filesystem::remove(stale, ignored);
    }
    std::optional<std::filesystem::path> lockFile = TakeLockFile(device, failure);
    if (!lockFile)
        return nullptr;
    auto refuse = [&](LineFailureCode code, std::string text, int fd) -> std::unique_ptr<Line> {
        if (fd >= 0)
            ::close(fd);
        std::error_code ignored;
        std::filesystem::remove(*lockFile, ignored);
        *failure = {code, std::move(text)};
        return nullptr;
    };

    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse(OpenErrorCode(errno), "cannot open " + device + ": " + Errno(errno), -1);
    // The device checked is the device opened: nothing swapped the node in between.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != checked.st_rdev)
        return refuse(LineFailureCode::NotSerial, device + " changed while it was opened", fd);
    // pyserial's exclusive mode and other careful programs hold this lock; we hold it too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK)
            return refuse(LineFailureCode::Busy,
                          "held by another program (an exclusive lock on " + device + ")", fd);
        return refuse(LineFailureCode::Failed, "cannot lock " + device + ": " + Errno(error), fd);
    }
    // Other opens of the device by unprivileged programs fail while it is ours.
    ::ioctl(fd, TIOCEXCL);

    termios original{};
    if (::tcgetattr(fd, &original) != 0)
        return refuse(LineFailureCode::NotSerial, device + " is not a serial line: " + Errno(errno), fd);
    if (options.keepModemLinesOnClose)
        original.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    termios line = original;
    if (!ApplySettings(line, settings) || ::tcsetattr(fd, TCSANOW, &line) != 0)
        return refuse(LineFailureCode::BadSettings, device + " refuses the line settings: " + Errno(errno),
                      fd);
    return std::make_unique<PosixLine>(fd, original, std::move(*lockFile));
}

} // namespace portwerk
