#pragma once
// portwerk-flash: writes the firmware image to the board through its bootloader with avrdude,
// checking first what can be checked (the port exists and no other program holds it, the image
// is there), and telling what to look at when avrdude fails.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace portwerk {

struct FlashOptions {
    std::string port;
    std::string baud = "115200";
    std::string image;
    std::optional<int> attempts; // avrdude's own count (10) when not given
    bool help = false;
};

// The options from the command line (without the program name), with PORT and FLASH_BAUD from
// the environment as defaults; an error text when they make no sense.
struct ParsedFlashOptions {
    FlashOptions options;
    std::string error;
};
ParsedFlashOptions ParseFlashOptions(const std::vector<std::string> &args, const char *portVariable,
                                     const char *baudVariable, std::string defaultImage);

// avrdude's argument vector for the options: each value one argument, never through a shell.
std::vector<std::string> AvrdudeArguments(const FlashOptions &options);

// What to check after avrdude failed.
std::string FlashHints(const FlashOptions &options);

void PrintFlashUsage(std::ostream &out);

// Exit statuses: done, avrdude failed, a usage error, nothing tried (no avrdude, no port, port
// held, no image).
inline constexpr int kFlashDone = 0;
inline constexpr int kFlashFailed = 1;
inline constexpr int kFlashUsage = 2;
inline constexpr int kFlashNotTried = 3;

// Checks, runs avrdude (found on PATH) and reports on `err`; returns the exit status.
int RunFlash(const FlashOptions &options, std::ostream &out, std::ostream &err);

} // namespace portwerk
