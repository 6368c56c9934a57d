#pragma once
// The lock files by which the programs on a serial line keep out of each other's way: a file
// LCK..<name> in /run/lock or /var/lock that names the process holding the device. Serial
// terminals, modem tools and lockdev name it after the device's base name (LCK..3 for
// /dev/pts/3) and write the process id as ten ASCII characters and a newline; Qt names it after
// the path below /dev (LCK..pts_3) and writes the id as the first of three lines; some old programs
// write four bytes in binary. A lock whose process still lives means the line is taken; one whose
// process is gone is stale and may be replaced. The lock directory is writable by everyone, so
// a lock file is read as small_file.h reads what others can plant: anything there that is not a
// small regular file (a link, a FIFO, a device, a huge file) counts as held by another program.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace portwerk {

// The lock directories that are looked at, in this order.
std::vector<std::filesystem::path> StandardLockDirectories();

// Qt's name: "LCK..ttyACM0" for /dev/ttyACM0, "LCK..pts_3" for /dev/pts/3: the path below /dev
// with each '/' as '_' (the file name alone for a device outside /dev).
std::string LockFileName(const std::string &device);
// Every name a lock on this path may have: the base name's ("LCK..3") and Qt's ("LCK..pts_3"),
// once each.
std::vector<std::string> LockFileNames(const std::string &device);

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
    // When heldBy is no lock file at all: what it is ("a FIFO", "larger than 4096 bytes ...").
    std::string heldByProblem;
    // Lock files of processes that have ended.
    std::vector<std::filesystem::path> stale;

    // "held by process 1234 (lock file /run/lock/LCK..ttyACM0)"
    std::string Describe() const;
};

// Looks at every lock file name of every path in each directory; a path that is a link (a by-id
// name) also stands for the device it leads to. The same file seen through two names counts once.
// Touches nothing, opens only small regular files, never blocks.
PortLockState
CheckPortLocks(const std::vector<std::string> &namesOfTheDevice,
               const std::vector<std::filesystem::path> &directories = StandardLockDirectories());
inline PortLockState
CheckPortLocks(const std::string &device,
               const std::vector<std::filesystem::path> &directories = StandardLockDirectories()) {
    return CheckPortLocks(std::vector<std::string>{device}, directories);
}

} // namespace portwerk
