#pragma once
// What someone may put where a lock file, a board's note or a COM entry is expected: each kind
// with the words a reader names it by. The 8 GB file is sparse (it takes no disk space), a
// character device needs root to be made (Plant then returns false and the case is skipped).

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace portwerk::testing {

enum class Planted { Fifo, LinkToHugeFile, HugeFile, CharacterDevice };

struct PlantedCase {
    Planted kind;
    const char *named; // how the reason names it
};

inline const std::vector<PlantedCase> &PlantedCases() {
    static const std::vector<PlantedCase> cases = {
        {Planted::Fifo, "a FIFO"},
        {Planted::LinkToHugeFile, "a symbolic link (to "},
        {Planted::HugeFile, "larger than 4096 bytes (8589934592 bytes)"},
        {Planted::CharacterDevice, "a character device"},
    };
    return cases;
}

inline constexpr std::int64_t kHugeFileBytes = std::int64_t(8) << 30;

inline bool MakeHugeFile(const std::filesystem::path &path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool made = fd >= 0 && ::ftruncate(fd, kHugeFileBytes) == 0;
    if (fd >= 0)
        ::close(fd);
    return made;
}

// Puts that kind of file at path; the link's huge target goes beside it, at path + ".target".
inline bool Plant(Planted kind, const std::filesystem::path &path) {
    switch (kind) {
    case Planted::Fifo:
        return ::mkfifo(path.c_str(), 0644) == 0;
    case Planted::LinkToHugeFile: {
        const std::string target = path.string() + ".target";
        return MakeHugeFile(target) && ::symlink(target.c_str(), path.c_str()) == 0;
    }
    case Planted::HugeFile:
        return MakeHugeFile(path);
    case Planted::CharacterDevice:
        return ::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0; // as /dev/zero
    }
    return false;
}

} // namespace portwerk::testing
