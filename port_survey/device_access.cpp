#include "port_survey/device_access.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace portwerk {
namespace {

std::string UserName(uid_t uid) {
    const passwd *pw = ::getpwuid(uid);
    return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    const group *gr = ::getgrgid(gid);
    return gr != nullptr ? gr->gr_name : std::to_string(gid);
}

// Membership as the account database lists it: true right after `usermod -aG`, before the
// user has logged in again.
bool AccountInGroup(gid_t gid) {
    const passwd *pw = ::getpwuid(::geteuid());
    if (pw == nullptr) {
        return false;
    }
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0) {
            return false;
        }
    }
    groups.resize(static_cast<std::size_t>(count));
    for (gid_t g : groups) {
        if (g == gid) {
            return true;
        }
    }
    return false;
}

// Membership that this process carries, fixed at login.
bool SessionInGroup(gid_t gid) {
    if (::getegid() == gid) {
        return true;
    }
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) {
        return false;
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == gid) {
            return true;
        }
    }
    return false;
}

std::string Octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}

// The command that adds the current user to `group`.
std::string AddToGroupCommand(const std::string &group) {
    return "sudo usermod -aG " + group + " $USER";
}

std::string PermissionVerdict(const DeviceAccess &a) {
    if (!a.known) {
        return "permission denied: a folder on the way to the device is closed to this user";
    }
    const bool groupMayOpen = (a.mode & 060u) == 060u;
    if (groupMayOpen && !a.userInGroup) {
        return "permission denied: add yourself to the " + a.group + " group: " + AddToGroupCommand(a.group) +
               ", then log out and back in";
    }
    if (groupMayOpen && !a.sessionInGroup) {
        return "permission denied: you are in the " + a.group +
               " group, but this login is older than that: log out and back in";
    }
    return "permission denied: mode " + Octal(a.mode) + ", owner " + a.owner + ", group " + a.group +
           "; no group membership opens it";
}

} // namespace

DeviceAccess ProbeDeviceAccess(const std::string &path) {
    DeviceAccess access;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        access.terminal = ::isatty(fd) == 1;
        // A shared lock is refused only while someone holds an exclusive one, as the serial
        // library and pyserial's exclusive mode do; it goes with the descriptor.
        access.flockedByOther = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return access;
    }
    access.error = errno;
    if (access.error == EACCES || access.error == EPERM) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            access.known = true;
            access.mode = st.st_mode & 07777u;
            access.owner = UserName(st.st_uid);
            access.group = GroupName(st.st_gid);
            access.userInGroup = AccountInGroup(st.st_gid);
            access.sessionInGroup = SessionInGroup(st.st_gid);
        }
    }
    return access;
}

std::string AccessVerdict(const DeviceAccess &access, const std::string &missingTarget) {
    switch (access.Code()) {
    case LineFailureCode::None:
        return access.terminal ? "can open" : "opens, but is no serial device (not a terminal)";
    case LineFailureCode::Permission:
        return PermissionVerdict(access);
    case LineFailureCode::Missing:
        if (access.error == ENOENT)
            return "missing: " + missingTarget +
                   " does not exist (board unplugged, or the link names the wrong device)";
        return "no device behind it: unplug the board and plug it in again";
    case LineFailureCode::Busy:
        if (access.flockedByOther)
            return "busy: another program holds an exclusive lock on it (a serial terminal, or pyserial "
                   "with exclusive=True); end that program";
        return "busy: another program holds it (ModemManager probes a freshly plugged board for a few "
               "seconds)";
    default:
        break;
    }
    switch (access.error) {
    case ELOOP:
        return "broken: the link leads round in a loop";
    case ENOTDIR:
        return "broken: a part of the path is not a folder";
    case EIO:
        return "input/output error: the device is gone or faulty; unplug it and plug it in again";
    default:
        return std::string("cannot open: ") + std::strerror(access.error);
    }
}

} // namespace portwerk
