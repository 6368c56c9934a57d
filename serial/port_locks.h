#pragma once
// The lock files by which the programs on a serial line keep out of each other's way: a file
// LCK..<name> in /run/lock or /var/lock that names the process holding the device. Serial
// terminals and modem tools write the process id as ten ASCII characters and a newline, Qt writes
// it as the first of three lines, some old programs as four bytes in binary. A lock whose process
// still lives means the line is taken; one whose process is gone is stale and may be replaced.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace portwerk {

// The lock directories that are looked at, in this order.
std::vector<std::filesystem::path> StandardLockDirectories();

// "LCK..ttyACM0" for /dev/ttyACM0, "LCK..pts_3" for /dev/pts/3: the path below /dev with each
// '/' as '_' (the file name alone for a device outside /dev).
std::string LockFileName(const std::string &device);

// The process id that a lock file's content names, in any of the three forms; nothing when it
// names none.
std::optional<long> LockFilePid(const std::string &content);

// Whether a process with this id exists (also one that this user may not signal).
bool ProcessAlive(long pid);

struct PortLockState {
    // A lock that keeps the device from being opened: its file, and the process it names
    // (0 when the file names none that can be read, which counts as held).
    std::optional<std::filesystem::path> heldBy;
    long holderPid = 0;
    // Lock files of processes that have ended.
    std::vector<std::filesystem::path> stale;

    // "held by process 1234 (lock file /run/lock/LCK..ttyACM0)"
    std::string Describe() const;
};

// Looks at the device's lock file in each directory (the same file seen through two names counts
// once). Touches nothing.
PortLockState
CheckPortLocks(const std::string &device,
               const std::vector<std::filesystem::path> &directories = StandardLockDirectories());

} // namespace portwerk
