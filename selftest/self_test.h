#pragma once
// The wiring self-test of a board in the loopback wiring (PA0-7 to PB0-7 and PC0-3 to PC4-7 on
// each chip, a series resistor in every wire). It drives patterns through every wire in both
// directions with nothing but write and read frames and names what it finds: a bus line, a
// chip select, or a loopback wire, each with its 8255 pin and, where the line goes to the
// Arduino, the Arduino pin.

#include "port_access/register_map.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace portwerk::selftest {

// What the self-test needs of a board: the write frame and the read frame.
class RegisterLink {
public:
    virtual ~RegisterLink() = default;
    virtual void Write(RegisterAddress address, std::uint8_t value) = 0;
    // No value: no reply came.
    virtual std::optional<std::uint8_t> Read(RegisterAddress address) = 0;
};

enum class FaultKind : std::uint8_t {
    NoAnswer,         // the port is silent, or not this firmware: wrong port or baud rate
    StoppedAnswering, // the board answered at first and then no more
    DataLineLow,      // a data line reads 0 in every register
    DataLineHigh,     // a data line reads 1 in every register: stuck, or open and pulled up
    AddressLines,     // registers answer in each other's place
    NoModeTaken,      // neither chip answers at all: no control word reaches them
    ChipSilent,       // one chip never answers: its chip select
    AnswersForOther,  // a chip answers when the other one is addressed
    StuckLow,         // a loopback wire reads 0 whatever either end drives
    StuckHighOrOpen,  // a loopback wire reads 1 whatever either end drives: stuck at 1, or open
                      // with pull-ups at both ends, which reads alike
    OpenHeld,         // nothing arrives over the wire; the far end keeps one level (hold, pull-up)
    OpenFloating,     // nothing arrives over the wire; the far end reads changing levels
    Short,            // two or more wires always read alike
    Swap,             // wires arrive at each other's pins
    NotFollowing,     // a wire misbehaves in a way none of the above explains
    Count
};

struct PinRef {
    std::string name;       // as on the 8255: PA3, D4, /CS
    int dipPin = 0;         // on the 8255's DIP-40 package
    std::string arduinoPin; // empty where the line does not go to the Arduino
    int chip = 0;           // the chip whose own pin it is (/CS); 0 for a line of both
    bool operator==(const PinRef &) const = default;
};

struct Finding {
    FaultKind kind;
    int chip = 0; // 1 or 2; 0 for the lines both chips share
    std::vector<PinRef> pins;
    std::string seen;
};

struct Report {
    std::vector<ChipIndex> chips;
    std::vector<Finding> findings;
    bool Passed() const { return findings.empty(); }
};

// Runs the whole test on the chips given, chip 1 before chip 2, and ends with every group of
// each of them set to In. The first frame is a read of a control register, which the firmware
// answers itself: without that answer nothing is written.
Report RunSelfTest(RegisterLink &link, std::span<const ChipIndex> chips);

} // namespace portwerk::selftest
