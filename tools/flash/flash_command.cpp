#include "tools/flash/flash_command.h"

#include "serial/com_ports.h"
#include "serial/port_locks.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace portwerk {

namespace {

constexpr const char *kMcu = PORTWERK_AVR_MCU;
constexpr int kMostAttempts = 100; // as the help says

bool AllDigits(const std::string &text) {
    return !text.empty() && text.size() <= 7 && text.find_first_not_of("0123456789") == std::string::npos;
}

std::optional<int> WholeNumber(const std::string &text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The program that a search of PATH finds, as posix_spawnp would find it.
std::optional<std::filesystem::path> FindOnPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/bin:/bin";
    while (true) {
        const auto colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        const std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate))
            return candidate;
        if (colon == std::string_view::npos)
            return std::nullopt;
        folders.remove_prefix(colon + 1);
    }
}

} // namespace

std::unique_ptr<CLI::App> MakeFlashCommandLine(FlashOptions &options) {
    auto app = program_options::MakeApp(
        "portwerk-flash",
        "Writes the PORTWERK firmware to the Arduino board through its bootloader with avrdude.",
        "Exit status: 0 written, 1 usage error, 2 the port is missing or held (nothing tried),\n"
        "3 avrdude failed, 5 avrdude or the image is missing (nothing tried).");
    app->add_option("--port", options.port, "the board's serial port, e.g. /dev/ttyACM0")
        ->envname("PORT")
        ->type_name("DEV");
    app->add_option("--baud", options.baud,
                    "the bootloader's speed: 115200 for an Uno or a new Nano, 57600 for\n"
                    "a Nano with the old bootloader (default 115200)")
        ->envname("FLASH_BAUD")
        ->type_name("N");
    app->add_option("--attempts", options.attempts,
                    "how often avrdude tries to reach the bootloader (avrdude's default\n"
                    "is 10, about 6 s each when nothing answers)")
        ->check(CLI::Range(1, kMostAttempts).description(""))
        ->type_name("1..100");
    app->add_option("--image", options.image, "the Intel HEX image to write (default: the installed one)")
        ->type_name("FILE");
    return app;
}

std::string CheckFlashOptions(const FlashOptions &options) {
    if (options.port.empty())
        return "name the board's serial port, e.g. --port /dev/ttyACM0 (portwerk-ports lists them)";
    if (!AllDigits(options.baud) || WholeNumber(options.baud).value_or(0) == 0)
        return "--baud is a whole number (115200 for an Uno or a new Nano, 57600 for an old Nano "
               "bootloader), not '" +
               options.baud + "'";
    if (options.image.find(':') != std::string::npos)
        // avrdude reads "flash:w:FILE:i" up to the colons.
        return "--image: the image's path may not hold a ':' (" + options.image + ")";
    return {};
}

std::vector<std::string> AvrdudeArguments(const FlashOptions &options) {
    std::vector<std::string> args = {"avrdude", "-p",         kMcu, "-c",        "arduino",
                                     "-P",      options.port, "-b", options.baud};
    if (options.attempts)
        args.insert(args.end(), {"-x", "attempts=" + std::to_string(*options.attempts)});
    args.insert(args.end(), {"-D", "-U", "flash:w:" + options.image + ":i"});
    return args;
}

std::string FlashHints(const FlashOptions &options) {
    return "Check:\n"
           "  - the port, now " +
           options.port +
           " (--port, or PORT): portwerk-ports lists the serial ports;\n"
           "    the board's is the one that goes away when the board is unplugged\n"
           "  - the bootloader's speed, now " +
           options.baud +
           " (--baud, or FLASH_BAUD): 115200 for an Uno or a new Nano,\n"
           "    57600 for a Nano with the old bootloader\n"
           "  - a program that holds the port (the PORTWERK window, a serial monitor, ModemManager):\n"
           "    close it, or click CLOSE in the window, then flash again\n";
}

int RunFlash(const FlashOptions &options, std::ostream &out, std::ostream &err) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_regular_file(options.image, error)) {
        err << "portwerk-flash: no firmware image at " << options.image << "\n";
        return kFlashCannotRun;
    }
    // The device itself, behind a by-id name or any other link: its lock files and what it is.
    const fs::path device = fs::canonical(options.port, error);
    if (error) {
        err << "portwerk-flash: " << options.port
            << (error == std::errc::no_such_file_or_directory ? " does not exist (is the board plugged in?)"
                                                              : ": " + error.message())
            << "\n";
        return kFlashPortUnusable;
    }
    if (std::string what; !IsSerialTty(device, &what)) {
        err << "portwerk-flash: " << options.port
            << (device == options.port ? "" : " (" + device.string() + ")") << " is not a serial line but "
            << what << "; portwerk-ports lists the serial ports\n";
        return kFlashPortUnusable;
    }
    if (const PortLockState lock = CheckPortLocks({device.string(), fs::absolute(options.port).string()});
        lock.heldBy) {
        err << "portwerk-flash: " << options.port << " is " << lock.Describe()
            << ": close that program (in the PORTWERK window, click CLOSE), then flash again\n";
        return kFlashPortUnusable;
    }
    const std::optional<fs::path> avrdude = FindOnPath("avrdude");
    if (!avrdude) {
        err << "portwerk-flash: avrdude is not installed (Debian: sudo apt install avrdude)\n";
        return kFlashCannotRun;
    }

    const std::vector<std::string> args = AvrdudeArguments(options);
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    out << "portwerk-flash: writing " << options.image << " to " << options.port << " at " << options.baud
        << " baud" << std::endl;
    pid_t child = 0;
    if (const int spawned = ::posix_spawn(&child, avrdude->c_str(), nullptr, nullptr, argv.data(), environ);
        spawned != 0) {
        err << "portwerk-flash: cannot start " << avrdude->string() << ": " << std::strerror(spawned) << "\n";
        return kFlashCannotRun;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        out << "portwerk-flash: done; the board restarts with the new firmware\n";
        return kFlashDone;
    }
    err << "portwerk-flash: avrdude failed ("
        << (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                              : "signal " + std::to_string(WTERMSIG(status)))
        << ")\n"
        << FlashHints(options);
    return kFlashFailed;
}

} // namespace portwerk
