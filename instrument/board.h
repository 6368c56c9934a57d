#pragma once
// A board driven from a program: the same frames as the window's buttons, with errors instead of
// kept values. Opens a board by COM number or device path, sets a chip's directions, writes and
// reads a group, sets and clears one output bit. No toolkit in this header.
//
// Reads come in two modes:
//   Window: the window's read: send the read frame, drain until the line has been silent for the
//           receive time-out (300 ms); the last byte wins.
//   Fast:   send the read frame, clearing what came in before its address byte goes out, and
//           return with the first byte after it (the reply), waiting at most 300 ms.
// In both modes a read that gets no reply throws NoReply: a script never sees a made-up value.

#include "port_access/register_map.h"
#include "serial/line_failure.h"
#include "serial/rscom.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace portwerk::instrument {

// The port cannot be opened (and why), or is no longer open; Code() says which kind of failure.
class PortError : public std::runtime_error {
public:
    explicit PortError(const std::string &message, LineFailureCode code = LineFailureCode::Failed)
        : std::runtime_error(message), code_(code) {}
    LineFailureCode Code() const { return code_; }

private:
    LineFailureCode code_;
};

// A read got no reply within the receive time-out.
class NoReply : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A waiting call was stopped because OpenOptions::interrupted said so; the port is closed.
class Interrupted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bad names and values (a group, pin, direction or number that does not fit) throw
// std::invalid_argument.

// The groups a script names: the window's four, and C for the whole Port C byte.
enum class Group : std::uint8_t { A, B, C0_3, C4_7, C };

enum class ReadMode : std::uint8_t { Fast, Window };

// How long opening waits for the board to answer (an Arduino that resets on open runs its
// bootloader first).
inline constexpr int kSettleLimitMs = 2500;
// The longest fixed settle a caller may ask for: a minute outlasts any bootloader.
inline constexpr int kSettleMaxMs = 60'000;
// How often a waiting call asks OpenOptions::interrupted whether to stop.
inline constexpr int kInterruptPollMs = 20;

// One output pin: PA0..PA7, PB0..PB7, PC0..PC7 (port is A, B or C).
struct Pin {
    Group port = Group::A;
    int bit = 0;
};

// A chip's four directions; groups not set stay In.
struct Directions {
    Direction a = Direction::In;
    Direction b = Direction::In;
    Direction c0_3 = Direction::In;
    Direction c4_7 = Direction::In;
};

// Names as scripts write them, case-insensitive: "A", "B", "C0-3", "C4-7", "C"; "PA3"; "in", "out";
// chips "1" and "2". Numbers: decimal, 0x.. or 0b...
std::optional<Group> ParseGroup(std::string_view text);
std::string_view GroupName(Group group);
std::optional<Pin> ParsePin(std::string_view text);
std::string PinName(Pin pin);
std::optional<Direction> ParseDirection(std::string_view text);
std::optional<ChipIndex> ParseChip(std::string_view text);
std::optional<long long> ParseNumber(std::string_view text);
std::optional<ReadMode> ParseReadMode(std::string_view text);
std::string_view ReadModeName(ReadMode mode);
// The largest value a group holds: 255 for A, B and C; 15 for either half of Port C.
int GroupMaximum(Group group);
// Sets the direction of a group in dirs; C sets both halves.
void SetDirection(Directions &dirs, Group group, Direction direction);

// Directions as a command names them: each group once, C counting as both halves of Port C.
class NamedDirections {
public:
    // Sets the group's direction; false, with nothing set, when the group or a half of it was
    // named before.
    bool Set(Group group, Direction direction);
    const Directions &Value() const { return dirs_; }

private:
    Directions dirs_;
    unsigned named_ = 0; // a bit for A, B, C0-3 and C4-7
};

// What to open: a COM number (resolved as the window resolves it) or a device path.
struct Target {
    int comNumber = 0;  // 1..12, when device is empty
    std::string device; // a device path such as /dev/ttyACM0, or a network port as a COM entry file names it

    static Target Com(int number) { return {number, {}}; }
    static Target Device(std::string path) { return {0, std::move(path)}; }
};

struct OpenOptions {
    // Wait this many milliseconds (0..kSettleMaxMs, else std::invalid_argument) after opening
    // before anything else. Unset: send read frames until the board answers, for at most
    // kSettleLimitMs; no answer throws NoReply.
    std::optional<int> settleMs{};
    ReadMode readMode = ReadMode::Fast; // for reads that name no mode, and for read-modify-writes
    // Asked at least every kInterruptPollMs while opening, a read, a write or a delay waits; true
    // closes the port and throws Interrupted. Called on the thread that waits.
    std::function<bool()> interrupted{};
};

// One board may be shared between threads: its operations are serialised, so a frame is never
// interleaved with another thread's frame.
class Board {
public:
    // Opens the port 9600 8N1 with the window's line set-up (DTR and RTS on), keeping DTR across
    // closes so that an auto-resetting Arduino is not reset by every run; then settles.
    // Throws PortError when the port cannot be opened, NoReply when the board does not answer.
    static Board Open(const Target &target, const OpenOptions &options = {});

    // Drives a serial library that the caller has opened and set up, and keeps no ownership.
    explicit Board(RSCOM &serial, ReadMode readMode = ReadMode::Fast);

    Board(Board &&) noexcept;
    Board &operator=(Board &&) noexcept;
    ~Board();

    // Sends the control word ComputeControlWord makes of the directions; returns it.
    ControlWord Mode(ChipIndex chip, const Directions &directions);
    // Writes a group: A, B and C take 0..255; a half of Port C takes 0..15 and keeps the other
    // half as it reads back (Port C is one register).
    void Write(ChipIndex chip, Group group, int value);
    // Reads a group: A, B and C give 0..255, a half of Port C 0..15.
    int Read(ChipIndex chip, Group group, std::optional<ReadMode> mode = std::nullopt);
    // Reads ports A, B and C of the chip, one after the other with no other thread's frame
    // between, as one number: A in bits 0..7, B in bits 8..15, C in bits 16..23.
    int ReadChip(ChipIndex chip, std::optional<ReadMode> mode = std::nullopt);
    // Writes the bits of value that mask selects (both in the group's range) and keeps the others as
    // the port reads back, with no other thread's frame between the read and the write. A mask of
    // a whole port writes without reading; an empty mask sends nothing.
    void WriteMasked(ChipIndex chip, Group group, int value, int mask);
    // Sets (true) or clears one output bit. Port C: the chip's bit set/reset word. Ports A and B:
    // a read of that port (an output port reads back its latch), then a write of the port.
    void Bit(ChipIndex chip, Pin pin, bool value);

    // One register write or read frame at a link address 0..7, for tools that work on registers
    // (the wiring self-test). A read with no reply gives no value here instead of throwing.
    void RawWrite(RegisterAddress address, std::uint8_t value);
    std::optional<std::uint8_t> RawRead(RegisterAddress address, std::optional<ReadMode> mode = std::nullopt);

    // Closes the port; later operations throw PortError.
    void Close();
    bool IsOpen() const;
    ReadMode DefaultReadMode() const;
    // How the target was resolved, e.g. "COM5 is /dev/pts/3, mapped by ...".
    const std::string &Description() const;

private:
    struct Impl;
    explicit Board(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace portwerk::instrument
