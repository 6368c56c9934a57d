#pragma once
// How a COM name (COM1..COM12) becomes a device to open. On POSIX systems, in this order:
//   1. an entry COMn in the port directory (a symbolic link to the device, or the device itself);
//      an entry whose target is missing means "COMn is mapped and not available";
//   2. otherwise the n-th serial port of the system: ttyACM*, then ttyUSB*, then the rest,
//      each in natural number order (so a single Arduino is COM1).
// A COM name never becomes a path in any other way. On Windows COMn is the system's COMn.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace portwerk {

inline constexpr int kComPortFirst = 1;
inline constexpr int kComPortLast = 12;

// $XDG_CONFIG_HOME/portwerk/ports, or ~/.config/portwerk/ports when XDG_CONFIG_HOME is unset or
// not absolute. Empty when neither it nor a home directory can be found.
std::filesystem::path PortDirectory();

// "COM3" for 3: the name of the entry in the port directory.
inline std::string ComPortName(int comNumber) {
    return "COM" + std::to_string(comNumber);
}

enum class ComPortSource {
    Mapped,        // an entry in the port directory names an existing device
    MappedMissing, // an entry exists, but its target is missing or not a device: do not open
    SystemPort,    // no entry; the n-th serial port of the system
    None,          // no entry, and the system has fewer than n serial ports (or n is out of range)
};

struct ComPortResolution {
    ComPortSource source = ComPortSource::None;
    std::string device; // what to open (symbolic links resolved); only for Mapped and SystemPort
    std::string entry;  // the port directory entry, when there is one
    // For MappedMissing: what the entry names (its link text, or the entry itself when it is no
    // link), and whether that exists (and is then no device).
    std::string mappedTo;
    bool mappedToExists = false;
    std::string explanation; // one line for people, e.g. "COM1 is /dev/ttyACM0, system serial port 1 of 2"

    bool Openable() const { return source == ComPortSource::Mapped || source == ComPortSource::SystemPort; }
};

// Resolves COMn with the given port directory (may be empty: no mappings) and the system's serial
// ports as device paths in any order. Touches nothing but the port directory entry and the
// filesystem status of the devices it names, so tests can hand in a made-up list.
ComPortResolution ResolveComPort(int comNumber, const std::filesystem::path &portDirectory,
                                 std::vector<std::string> systemPorts);

// Resolves COMn with PortDirectory() and SystemSerialPorts().
ComPortResolution ResolveComPort(int comNumber);

// Puts device paths into COM order: ttyACM*, ttyUSB*, then the rest; within each group by name,
// runs of digits compared as numbers (ttyUSB2 before ttyUSB10).
void SortSystemPorts(std::vector<std::string> &devices);

// The serial ports this machine has, in COM order, as paths below devDirectory. A port is a tty in
// sysClassTty with a "device" entry (backed by hardware), whose "type" is not 0 (a UART slot with
// no UART behind it), and which is not the active system console.
std::vector<std::string> SystemSerialPorts(const std::filesystem::path &sysClassTty,
                                           const std::filesystem::path &devDirectory);
// The same for the running system (/sys/class/tty and /dev).
std::vector<std::string> SystemSerialPorts();

} // namespace portwerk
