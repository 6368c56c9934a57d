#include "serial/port_locks.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#ifndef _WIN32
#include <signal.h>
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

std::optional<long> LockFilePid(const std::string &content) {
    // ASCII: blanks, digits, then the end of the line (or of the file).
    std::size_t i = 0;
    while (i < content.size() && (content[i] == ' ' || content[i] == '\t'))
        ++i;
    const std::size_t digits = i;
    long pid = 0;
    while (i < content.size() && content[i] >= '0' && content[i] <= '9' && pid < 100'000'000'000L)
        pid = pid * 10 + (content[i++] - '0');
    if (i > digits) {
        while (i < content.size() && (content[i] == ' ' || content[i] == '\t' || content[i] == '\r'))
            ++i;
        if (i == content.size() || content[i] == '\n')
            return pid > 0 ? std::optional(pid) : std::nullopt;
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
    if (holderPid == 0)
        return "held by another program (lock file " + heldBy->string() + ", which names no process)";
    return "held by process " + std::to_string(holderPid) + " (lock file " + heldBy->string() + ")";
}

PortLockState CheckPortLocks(const std::string &device, const std::vector<fs::path> &directories) {
    PortLockState state;
    const std::string name = LockFileName(device);
    std::set<fs::path> seen;
    for (const fs::path &directory : directories) {
        std::error_code ec;
        const fs::path file = directory / name;
        if (!fs::exists(fs::symlink_status(file, ec)))
            continue;
        const fs::path real = fs::canonical(file, ec);
        if (!seen.insert(ec ? file : real).second)
            continue;
        std::ifstream in(file, std::ios::binary);
        std::string content;
        if (in)
            content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const std::optional<long> pid = in ? LockFilePid(content) : std::nullopt;
        if (pid && !ProcessAlive(*pid)) {
            state.stale.push_back(file);
        } else if (!state.heldBy) {
            state.heldBy = file;
            state.holderPid = pid.value_or(0);
        }
    }
    return state;
}

} // namespace portwerk
