#pragma once
// Reading a small file that anyone may have put in our way: a lock file in the world-writable lock
// directory, a board's note or a COM entry in the port folder. Such a file may be a link to
// somewhere else, a FIFO that blocks whoever opens it, a device, or a sparse file of gigabytes.
// So it is opened only if it is a regular file, without following a link, without blocking, and
// at most a few KiB of it are ever read.

#include <cstddef>
#include <filesystem>
#include <string>

namespace portwerk {

// Lock files, notes and COM entries are one line; anything larger is no such file.
inline constexpr std::size_t kSmallFileMaxBytes = 4096;

struct SmallFile {
    enum class Outcome {
        Read,       // content holds the whole file
        Missing,    // nothing of that name
        NotRegular, // a link, FIFO, device, socket or directory: not opened
        TooBig,     // larger than the cap: not read
        Unreadable, // there, but it cannot be opened or read
    };
    Outcome outcome = Outcome::Missing;
    std::string content;
    // For people, what the file is instead, e.g. "a FIFO", "a symbolic link (to /dev/zero)",
    // "larger than 4096 bytes (8589934592)", "unreadable (Permission denied)".
    std::string problem;

    bool Read() const { return outcome == Outcome::Read; }
};

// Reads path if it is a regular file of at most maxBytes; never follows a link at its last
// component, never blocks, never reads more than maxBytes + 1 bytes.
SmallFile ReadSmallFile(const std::filesystem::path &path, std::size_t maxBytes = kSmallFileMaxBytes);

} // namespace portwerk
