#pragma once
// A test that plants lock files must not do so in the machine's /run/lock: other test processes
// share it, and a new pty takes the lowest free number at once, so their ptys may carry the very
// number that a planted lock names. Defining one PrivateLockDirectory at namespace scope gives
// this process (and the programs it starts) a mount namespace of its own whose /run/lock, and
// with it /var/lock, is an empty folder of the test's. It is set up before main, while the
// process still has one thread, as unshare requires; it needs root (the tests run as root), and
// without it the process keeps the machine's lock directory.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace portwerk::testing {

class PrivateLockDirectory {
public:
    PrivateLockDirectory() {
        if (::geteuid() != 0)
            return;
        std::string pattern = (std::filesystem::temp_directory_path() / "portwerk-locks-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        ::chmod(pattern.c_str(), 01777); // as the machine's
        std::error_code ec;
        const bool varLockOfItsOwn =
            !std::filesystem::is_symlink("/var/lock", ec) && std::filesystem::is_directory("/var/lock", ec);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(pattern.c_str(), "/run/lock", nullptr, MS_BIND, nullptr) != 0 ||
            (varLockOfItsOwn && ::mount(pattern.c_str(), "/var/lock", nullptr, MS_BIND, nullptr) != 0)) {
            std::fprintf(stderr, "note: no lock directory of this test's own; the machine's is used\n");
            std::filesystem::remove(pattern, ec);
            return;
        }
        folder_ = pattern;
    }
    ~PrivateLockDirectory() {
        std::error_code ec;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ec);
    }
    PrivateLockDirectory(const PrivateLockDirectory &) = delete;
    PrivateLockDirectory &operator=(const PrivateLockDirectory &) = delete;

private:
    std::filesystem::path folder_;
};

} // namespace portwerk::testing
