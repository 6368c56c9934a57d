#pragma once
// portwerk-flash: writes the firmware image to the board through its bootloader with avrdude,
// checking first what can be checked (the image is there; the port, followed through its links,
// is a serial line that no other program holds; avrdude is installed), and telling what to look
// at when avrdude fails.

#include "program_options/program_options.h"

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
};

// The command line of portwerk-flash, with PORT and FLASH_BAUD from the environment as defaults.
std::unique_ptr<CLI::App> MakeFlashCommandLine(FlashOptions &options);

// What makes no sense in parsed options; empty when they fit.
std::string CheckFlashOptions(const FlashOptions &options);

// avrdude's argument vector for the options: each value one argument, never through a shell.
std::vector<std::string> AvrdudeArguments(const FlashOptions &options);

// What to check after avrdude failed.
std::string FlashHints(const FlashOptions &options);

// Exit statuses, from the table all programs share.
inline constexpr int kFlashDone = program_options::kDone;
inline constexpr int kFlashUsage = program_options::kUsage;
inline constexpr int kFlashPortUnusable = program_options::kPort; // missing or held; nothing tried
inline constexpr int kFlashFailed = program_options::kNoReply;    // avrdude failed
inline constexpr int kFlashCannotRun = program_options::kFailed;  // no avrdude, no image; nothing tried

// Checks, runs avrdude (found on PATH) and reports on `err`; returns the exit status.
int RunFlash(const FlashOptions &options, std::ostream &out, std::ostream &err);

} // namespace portwerk
