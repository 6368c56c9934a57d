#include "serial/port_locks.h"

#include "serial/small_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#endif

namespace portwerk {
namespace fs = std::filesystem;

std::vector<fs::path> StandardLockDirectories() {
    return {"/run/lock", "/var/lock"};
}

std::string LockFileName(const std::string &device) {
    const fs::path path(device);
    std::string name = path.filename().string();
    const std::string prefix = "/dev/";
    if (device.starts_with(prefix) && device.size() > prefix.size()) {
        name = device.substr(prefix.size());
        for (char &c : name)
            if (c == '/')
                c = '_';
    }
    return "LCK.." + name;
}

std::vector<std::string> LockFileNames(const std::string &device) {
    std::vector<std::string> names{"LCK.." + std::filesystem::path(device).filename().string()};
    if (std::string qt = LockFileName(device); qt != names.front())
        names.push_back(std::move(qt));
    return names;
}

std::optional<long> LockFilePid(const std::string &content) {
    // ASCII: blanks, digits, then the end of the line (or of the file).
    std::size_t i = 0;
    while (i < content.size() && (content[i] == ' ' || content[i] == '\t'))
        ++i;
    const std::size_t digits = i;
    // long long, since long is 32 bits on Windows; digits past the cap leave the text unread.
    long long pid = 0;
    while (i < content.size() && content[i] >= '0' && content[i] <= '9' && pid < 100'000'000'000LL)
        pid = pid * 10 + (content[i++] - '0');
    if (i > digits) {
        while (i < content.size() && (content[i] == ' ' || content[i] == '\t' || content[i] == '\r'))
            ++i;
        if (i == content.size() || content[i] == '\n')
            return pid > 0 && pid <= std::numeric_limits<long>::max() ? std::optional(static_cast<long>(pid))
                                                                      : std::nullopt;
        return std::nullopt;
    }
    // Binary: exactly the bytes of one int, as the writer's machine holds it.
    if (content.size() == sizeof(std::int32_t)) {
        std::int32_t binary = 0;
        std::memcpy(&binary, content.data(), sizeof binary);
        if (binary > 0)
            return binary;
    }
    return std::nullopt;
}

bool ProcessAlive(long pid) {
#ifdef _WIN32
    static_cast<void>(pid);
    return true;
#else
    if (pid <= 0 || pid > 0x7fffffff)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

std::string PortLockState::Describe() const {
    if (!heldBy)
        return "not locked";
    if (!heldByProblem.empty())
        return "held by another program (lock file " + heldBy->string() + " is " + heldByProblem +
               ", not a lock file; remove it if no program uses the line)";
    if (holderPid == 0)
        return "held by another program (lock file " + heldBy->string() + ", which names no process)";
    return "held by process " + std::to_string(holderPid) + " (lock file " + heldBy->string() + ")";
}

namespace {

// Which file a name is, to count a file seen through two names once; the name itself where the
// system cannot tell.
std::string FileIdentity(const fs::path &file) {
#ifndef _WIN32
    struct stat node {};
    if (::lstat(file.c_str(), &node) == 0)
        return std::to_string(node.st_dev) + ":" + std::to_string(node.st_ino);
#endif
    return file.string();
}

// The lock file names of every path, and of the device behind each path that is a link.
std::vector<std::string> NamesOfLocks(const std::vector<std::string> &paths) {
    std::vector<std::string> names;
    const auto add = [&names](const std::string &path) {
        for (std::string &name : LockFileNames(path))
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(std::move(name));
    };
    for (const std::string &path : paths) {
        if (path.empty())
            continue;
        add(path);
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(path, ec)))
            if (const fs::path device = fs::canonical(path, ec); !ec)
                add(device.string());
    }
    return names;
}

} // namespace

PortLockState CheckPortLocks(const std::vector<std::string> &namesOfTheDevice,
                             const std::vector<fs::path> &directories) {
    PortLockState state;
    std::set<std::string> seen;
    for (const std::string &name : NamesOfLocks(namesOfTheDevice)) {
        for (const fs::path &directory : directories) {
            const fs::path file = directory / name;
            const SmallFile lock = ReadSmallFile(file);
            if (lock.outcome == SmallFile::Outcome::Missing || !seen.insert(FileIdentity(file)).second)
                continue;
            const std::optional<long> pid = lock.Read() ? LockFilePid(lock.content) : std::nullopt;
            if (pid && !ProcessAlive(*pid)) {
                state.stale.push_back(file);
            } else if (!state.heldBy) {
                state.heldBy = file;
                state.holderPid = pid.value_or(0);
                if (!lock.Read())
                    state.heldByProblem = lock.problem;
            }
        }
    }
    return state;
}

} // namespace portwerk
