#include "serial/com_ports.h"

#include "serial/small_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace portwerk {
namespace fs = std::filesystem;

namespace {

std::filesystem::path HomeDirectory() {
    if (const char *home = std::getenv("HOME"); home && *home)
        return home;
#ifndef _WIN32
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
#endif
    return {};
}

int PortGroupRank(std::string_view name) {
    if (name.starts_with("ttyACM"))
        return 0;
    if (name.starts_with("ttyUSB"))
        return 1;
    return 2;
}

// Compares names with runs of digits taken as numbers: "ttyS2" < "ttyS10".
bool NaturalLess(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei]))
                ++ei;
            while (ej < b.size() && digit(b[ej]))
                ++ej;
            // Compare the numbers without converting them, leading zeros aside.
            std::string_view na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            while (na.size() > 1 && na.front() == '0')
                na.remove_prefix(1);
            while (nb.size() > 1 && nb.front() == '0')
                nb.remove_prefix(1);
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

std::string BaseName(const std::string &path) {
    return fs::path(path).filename().string();
}

std::string ReadFirstLine(const fs::path &file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// A file in the port directory: its one line names a network port, or the entry is refused.
// Only kNetworkEntryMaxBytes are ever read, and nothing read is run.
ComPortResolution ResolveNetworkEntry(const std::string &name, const fs::path &entry, const fs::path &file,
                                      ComPortResolution result) {
    // file has its links resolved: that it is opened without following one refuses a link that
    // was put in its place meanwhile.
    const SmallFile text = ReadSmallFile(file, kNetworkEntryMaxBytes);
    std::string reason;
    const auto address = text.Read() ? ParseNetworkAddress(text.content, &reason) : std::nullopt;
    if (!address) {
        result.source = ComPortSource::MappedMissing;
        result.mappedToExists = true;
        result.networkProblem = text.Read() ? reason : "it is " + text.problem;
        result.explanation = name + " is mapped by " + entry.string() + " to the file " + file.string() +
                             ", which is not a serial port and names no network port (" +
                             result.networkProblem + "): not available";
        return result;
    }
    result.source = ComPortSource::Network;
    result.network = address;
    result.explanation = name + " is " + address->Url() + ", named by " + entry.string();
    return result;
}

#ifdef _WIN32
ComPortResolution ResolveWindowsComPort(int comNumber) {
    ComPortResolution result;
    result.source = ComPortSource::SystemPort;
    result.device = "\\\\.\\" + ComPortName(comNumber);
    result.explanation = ComPortName(comNumber) + " is the system's own " + ComPortName(comNumber);
    return result;
}
#endif

} // namespace

#ifndef _WIN32
namespace {

// Device majors of the terminal side of Unix 98 ptys.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

std::string ReadWhole(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Who a process is: its id, its start time in clock ticks since boot (field 22 of
// /proc/<pid>/stat), and the boot. Start time and boot tell a reused id from the process itself.
struct ProcessIdentity {
    long pid = 0;
    std::string start;
    std::string boot;
};

std::string StartTime(long pid) {
    const std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')'); // the command name may hold blanks and parentheses
    if (close == std::string::npos)
        return {};
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22)
            return field;
    }
    return {};
}

std::string BootId() {
    std::string id = ReadWhole("/proc/sys/kernel/random/boot_id");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    return id;
}

bool StillRunning(const ProcessIdentity &who) {
    if (who.pid <= 0 || who.pid > 0x7fffffff)
        return false;
    if (!who.boot.empty() && who.boot != BootId())
        return false;
    if (::kill(static_cast<pid_t>(who.pid), 0) != 0 && errno != EPERM)
        return false;
    const std::string start = StartTime(who.pid);
    return who.start.empty() || start.empty() || start == who.start;
}

std::string FileKind(const fs::file_status &status) {
    switch (status.type()) {
    case fs::file_type::regular:
        return "a regular file";
    case fs::file_type::directory:
        return "a directory";
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::socket:
        return "a socket";
    case fs::file_type::block:
        return "a block device";
    default:
        return "no device";
    }
}

} // namespace

bool IsSerialTty(const fs::path &path, std::string *why) {
    const auto fail = [why](std::string what) {
        if (why)
            *why = std::move(what);
        return false;
    };
    struct stat node {};
    if (::stat(path.c_str(), &node) != 0)
        return fail("missing");
    if (!S_ISCHR(node.st_mode)) {
        std::error_code ec;
        return fail(FileKind(fs::status(path, ec)));
    }
    const unsigned major = ::major(node.st_rdev), minor = ::minor(node.st_rdev);
    if (major >= kPtySlaveMajorFirst && major <= kPtySlaveMajorLast)
        return true;
    const fs::path sysNode =
        fs::path("/sys/dev/char") / (std::to_string(major) + ":" + std::to_string(minor));
    std::error_code ec;
    if (fs::exists("/sys/dev/char", ec)) {
        const fs::path subsystem = fs::read_symlink(sysNode / "subsystem", ec);
        if (ec || subsystem.filename() != "tty")
            return fail("a character device that is no terminal");
        if (!fs::exists(sysNode / "device", ec))
            return fail("a terminal that is no serial line");
        return true;
    }
    // No /sys to ask: ask the device itself, opened for reading only and not as this process's
    // controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true; // let the open itself report why it cannot be had
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return terminal ? true : fail("a character device that is no terminal");
}

fs::path BoardNotePath(const fs::path &entry) {
    return fs::path(entry.string() + ".board");
}

std::string BoardNoteText(const std::string &pty) {
    const long pid = ::getpid();
    return "board pid=" + std::to_string(pid) + " start=" + StartTime(pid) + " boot=" + BootId() +
           " pty=" + pty + "\n";
}

BoardLink CheckBoardLink(const fs::path &entry, const std::string &linkText, long *boardPid,
                         std::string *problem) {
    const SmallFile text = ReadSmallFile(BoardNotePath(entry));
    if (text.outcome == SmallFile::Outcome::Missing)
        return BoardLink::NotABoardLink;
    if (!text.Read()) {
        if (problem)
            *problem = text.problem;
        return BoardLink::BadNote;
    }
    std::istringstream note(text.content);
    std::string word, pty;
    ProcessIdentity who;
    if (!(note >> word) || word != "board")
        return BoardLink::NotABoardLink;
    while (note >> word) {
        const std::size_t eq = word.find('=');
        const std::string key = word.substr(0, eq),
                          value = eq == std::string::npos ? "" : word.substr(eq + 1);
        if (key == "pid")
            who.pid = std::strtol(value.c_str(), nullptr, 10);
        else if (key == "start")
            who.start = value;
        else if (key == "boot")
            who.boot = value;
        else if (key == "pty")
            pty = value;
    }
    if (pty.empty() || pty != linkText)
        return BoardLink::NotABoardLink;
    if (boardPid)
        *boardPid = who.pid;
    return StillRunning(who) ? BoardLink::Running : BoardLink::Ended;
}

std::string PortDirectoryProblem(const fs::path &portDirectory) {
    if (portDirectory.empty())
        return {};
    const std::string folder = portDirectory.string();
    const std::string risk = ", so that others could point any COM name at any device: ";
    struct stat node {};
    if (::lstat(portDirectory.c_str(), &node) != 0) {
        if (errno == ENOENT)
            return {};
        return "the port folder " + folder + " cannot be examined (" + std::strerror(errno) +
               "): make it readable to you (ls -ld " + folder + ")";
    }
    if (S_ISLNK(node.st_mode)) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(portDirectory, ec);
        return "the port folder " + folder + " is a symbolic link" +
               (ec ? std::string() : " (to " + target.string() + ")") + risk +
               "make it a folder of its own: rm " + folder + " && mkdir -m 700 " + folder +
               ", then make its COM entries again";
    }
    if (!S_ISDIR(node.st_mode))
        return "the port folder " + folder + " is no folder: rm " + folder + " && mkdir -m 700 " + folder;
    if (node.st_uid != ::geteuid()) {
        std::string owner = "uid " + std::to_string(node.st_uid), me = std::to_string(::geteuid());
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd *found = nullptr;
        if (getpwuid_r(node.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
            owner = std::string(found->pw_name) + " (" + owner + ")";
        if (getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
            me = found->pw_name;
        return "the port folder " + folder + " is owned by " + owner + ", not by you" + risk + "sudo chown " +
               me + " " + folder + " (or use a folder of your own through XDG_CONFIG_HOME)";
    }
    if ((node.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(node.st_mode & 07777));
        return "the port folder " + folder + " is writable by its group or by others (mode " + mode + ")" +
               risk + "chmod go-w " + folder;
    }
    return {};
}
#else
bool IsSerialTty(const fs::path &, std::string *) {
    return true; // COMn is the system's own
}
fs::path BoardNotePath(const fs::path &entry) {
    return fs::path(entry.string() + ".board");
}
std::string BoardNoteText(const std::string &) {
    return {};
}
BoardLink CheckBoardLink(const fs::path &, const std::string &, long *, std::string *) {
    return BoardLink::NotABoardLink;
}
std::string PortDirectoryProblem(const fs::path &) {
    return {};
}
#endif

fs::path PortDirectory() {
    fs::path base;
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
        base = xdg;
    else if (const fs::path home = HomeDirectory(); !home.empty())
        base = home / ".config";
    else
        return {};
    return base / "portwerk" / "ports";
}

std::vector<std::string> DevicePaths(const ComPortResolution &resolution) {
    std::vector<std::string> paths{resolution.device};
    if (resolution.source == ComPortSource::Mapped && !resolution.mappedTo.empty() &&
        resolution.mappedTo != resolution.entry) {
        fs::path given = resolution.mappedTo;
        if (given.is_relative())
            given = fs::path(resolution.entry).parent_path() / given;
        if (given.lexically_normal().string() != resolution.device)
            paths.push_back(given.lexically_normal().string());
    }
    return paths;
}

void SortSystemPorts(std::vector<std::string> &devices) {
    std::stable_sort(devices.begin(), devices.end(), [](const std::string &a, const std::string &b) {
        const std::string na = BaseName(a), nb = BaseName(b);
        const int ra = PortGroupRank(na), rb = PortGroupRank(nb);
        if (ra != rb)
            return ra < rb;
        if (NaturalLess(na, nb))
            return true;
        if (NaturalLess(nb, na))
            return false;
        return a < b;
    });
}

ComPortResolution ResolveComPort(int comNumber, const fs::path &portDirectory,
                                 std::vector<std::string> systemPorts) {
    ComPortResolution result;
    const std::string name = ComPortName(comNumber);
    if (comNumber < kComPortFirst || comNumber > kComPortLast) {
        result.explanation = name + " is not a COM port of this tool (COM1 to COM12)";
        return result;
    }

    if (std::string problem = PortDirectoryProblem(portDirectory); !problem.empty()) {
        result.source = ComPortSource::Refused;
        result.explanation = name + " is refused: " + problem;
        return result;
    }
    if (!portDirectory.empty()) {
        const fs::path entry = portDirectory / name;
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(entry, ec);
        if (!ec && fs::exists(status)) {
            result.entry = entry.string();
            result.mappedTo = result.entry;
            if (fs::is_symlink(status))
                if (const fs::path link = fs::read_symlink(entry, ec); !ec)
                    result.mappedTo = link.string();
            long pid = 0;
            std::string noteProblem;
            const BoardLink board = fs::is_symlink(status)
                                        ? CheckBoardLink(entry, result.mappedTo, &pid, &noteProblem)
                                        : BoardLink::NotABoardLink;
            if (board == BoardLink::Ended) {
                result.source = ComPortSource::BoardEnded;
                result.explanation = name + " is mapped by " + entry.string() + " to " + result.mappedTo +
                                     ", a link left by a board that has ended (process " +
                                     std::to_string(pid) + "): stale, not opened; remove it with rm " +
                                     entry.string() + " " + BoardNotePath(entry).string();
                return result;
            }
            if (board == BoardLink::BadNote) {
                const std::string note = BoardNotePath(entry).string();
                result.source = ComPortSource::Refused;
                result.explanation = name + " is mapped by " + entry.string() + " to " + result.mappedTo +
                                     ", but its board note " + note + " is " + noteProblem +
                                     ", not a note: refused, not opened; remove it with rm " + note;
                return result;
            }
            const fs::path target = fs::canonical(entry, ec);
            if (ec) {
                const std::string shown = fs::is_symlink(status) ? result.mappedTo : "its target";
                result.source = ComPortSource::MappedMissing;
                result.explanation = name + " is mapped by " + entry.string() + " to " + shown +
                                     (ec == std::errc::too_many_symbolic_link_levels
                                          ? ", a loop of symbolic links, which leads to no device"
                                          : ", which does not exist") +
                                     ": not available";
                return result;
            }
            if (fs::is_regular_file(target, ec))
                return ResolveNetworkEntry(name, entry, target, std::move(result));
            if (std::string what; !IsSerialTty(target, &what)) {
                result.source = ComPortSource::MappedMissing;
                result.mappedToExists = true;
                result.explanation = name + " is mapped by " + entry.string() + " to " + target.string() +
                                     ", which is " + what + ", not a serial port: not available";
                return result;
            }
            result.source = ComPortSource::Mapped;
            result.device = target.string();
            result.explanation = name + " is " + result.device + ", mapped by " + entry.string();
            return result;
        }
    }

    SortSystemPorts(systemPorts);
    const auto index = static_cast<std::size_t>(comNumber);
    if (index > systemPorts.size()) {
        result.explanation =
            name + " has no entry in " +
            (portDirectory.empty() ? std::string("the port directory") : portDirectory.string()) +
            " and the system has " + std::to_string(systemPorts.size()) + " serial port" +
            (systemPorts.size() == 1 ? "" : "s");
        return result;
    }
    std::error_code ec;
    const std::string &device = systemPorts[index - 1];
    const fs::path canonical = fs::weakly_canonical(device, ec);
    result.source = ComPortSource::SystemPort;
    result.device = ec ? device : canonical.string();
    result.explanation = name + " is " + device + ", system serial port " + std::to_string(index) + " of " +
                         std::to_string(systemPorts.size());
    return result;
}

std::vector<std::string> SystemSerialPorts(const fs::path &sysClassTty, const fs::path &devDirectory) {
    std::set<std::string> consoles;
    {
        std::istringstream active(ReadFirstLine(sysClassTty / "console" / "active"));
        consoles.insert(std::istream_iterator<std::string>(active), std::istream_iterator<std::string>());
    }

    std::vector<std::string> ports;
    std::error_code ec;
    for (fs::directory_iterator it(sysClassTty, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code statusError;
        if (!fs::exists(it->path() / "device", statusError) || consoles.count(name))
            continue;
        if (fs::exists(it->path() / "type", statusError) && ReadFirstLine(it->path() / "type") == "0")
            continue;
        ports.push_back((devDirectory / name).string());
    }
    SortSystemPorts(ports);
    return ports;
}

std::vector<std::string> SystemSerialPorts() {
    return SystemSerialPorts("/sys/class/tty", "/dev");
}

ComPortResolution ResolveComPort(int comNumber) {
#ifdef _WIN32
    return ResolveWindowsComPort(comNumber);
#else
    return ResolveComPort(comNumber, PortDirectory(), SystemSerialPorts());
#endif
}

} // namespace portwerk
