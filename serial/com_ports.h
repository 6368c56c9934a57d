#pragma once
// How a COM name (COM1..COM12) becomes a device to open. On POSIX systems, in this order:
//   1. an entry COMn in the port directory (a symbolic link to the device, or the device itself);
//      an entry whose target is missing means "COMn is mapped and not available";
//   2. otherwise the n-th serial port of the system: ttyACM*, then ttyUSB*, then the rest,
//      each in natural number order (so a single Arduino is COM1).
// A COM name never becomes a path in any other way. On Windows COMn is the system's COMn.
// An entry that is a small text file names a serial port on another machine instead, in one
// line "tcp://HOST:PORT" or "rfc2217://HOST:PORT" (network/network_address.h); the file is only read.
//
// A board that registers its pty as COMn (the simulated boards, a test's device) leaves a note
// beside the link, "COMn.board", naming its process and the pty. Once that process has ended the
// link is stale and never resolves: the pty it names may by then be somebody's terminal.

#include "serial/network/network_address.h"

#include <filesystem>
#include <optional>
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
    MappedMissing, // an entry exists, but its target is missing or not a serial port: do not open
    Network,       // an entry in the port directory is a file that names a network port
    BoardEnded,    // an entry made by a board whose process has ended: do not open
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
    std::optional<NetworkAddress> network; // only for Network
    std::string networkProblem;            // for MappedMissing: why an entry file names no network port
    std::string explanation; // one line for people, e.g. "COM1 is /dev/ttyACM0, system serial port 1 of 2"

    bool Openable() const {
        return source == ComPortSource::Mapped || source == ComPortSource::SystemPort ||
               source == ComPortSource::Network;
    }
};

// Whether path is a serial line: a character device that is a pty's terminal side or a tty of
// the system's hardware (not /dev/tty, the console or a virtual console). Judged from the device
// number and /sys, without opening it; where /sys cannot tell, the device is opened read-only,
// never for writing. When not, *why (if given) says what it is instead.
bool IsSerialTty(const std::filesystem::path &path, std::string *why = nullptr);

// The note a board leaves beside its COMn entry: ".../ports/COM3.board".
std::filesystem::path BoardNotePath(const std::filesystem::path &entry);
// The note's text for this process and the pty that its entry links to.
std::string BoardNoteText(const std::string &pty);

enum class BoardLink {
    NotABoardLink, // no note, or one about another pty than the entry links to: made by hand
    Running,       // the board that made it still runs
    Ended,         // the board that made it has ended (killed, crashed, the machine restarted)
};
// What the entry is, from its note. linkText is what the entry links to.
BoardLink CheckBoardLink(const std::filesystem::path &entry, const std::string &linkText,
                         long *boardPid = nullptr);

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
