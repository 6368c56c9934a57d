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
//
// Whoever can write to the port directory decides where every COM name leads. So it is only used
// while it is a directory of its own (no symbolic link), owned by this user and writable by nobody
// else; otherwise no COM name resolves through it, nor falls back to a system port, and the
// reason says how to fix it. Its files are read as small_file.h reads what others can plant.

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

// Why the port directory must not be used, with the command that fixes it, e.g. "the port folder
// /home/anna/.config/portwerk/ports is writable by its group or by others, who could point any
// COM name at any device: chmod go-w /home/anna/.config/portwerk/ports"; empty when it may be used
// (also when it does not exist: then it maps nothing).
std::string PortDirectoryProblem(const std::filesystem::path &portDirectory);

// "COM3" for 3: the name of the entry in the port directory.
inline std::string ComPortName(int comNumber) {
    return "COM" + std::to_string(comNumber);
}

enum class ComPortSource {
    Mapped,        // an entry in the port directory names an existing device
    MappedMissing, // an entry exists, but its target is missing or not a serial port: do not open
    Network,       // an entry in the port directory is a file that names a network port
    BoardEnded,    // an entry made by a board whose process has ended: do not open
    Refused,       // the port directory or the entry's note cannot be trusted: do not open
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

// The paths other programs may know the resolved device by, for their lock files: the device, and
// what the COM entry links to when that is another path to it (a by-id name).
std::vector<std::string> DevicePaths(const ComPortResolution &resolution);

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
    BadNote,       // the note is no small regular file (a link, a FIFO, huge): the link is not used
};
// What the entry is, from its note. linkText is what the entry links to. For BadNote, *problem
// (when given) says what the note is instead.
BoardLink CheckBoardLink(const std::filesystem::path &entry, const std::string &linkText,
                         long *boardPid = nullptr, std::string *problem = nullptr);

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
