#pragma once
// Serves the emulated board on the master side of a pty in wall-clock time: bytes from the PC
// side go onto the AVR's receive line as they arrive, bytes the firmware sends go back to the pty
// when their stop bit has ended, and the emulator is kept level with the wall clock in between.

#include "sim/rig/emulated_board.h"
#include "sim/rig/wall_clock_pacer.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace portwerk::sim {

struct RigOptions {
    bool failOnViolation = false; // end Run at the first violation
    int violationsShown = 20;     // violations reported one by one; later ones are only counted
    // When set, one line per byte on the emulated wire (see LogByte); the caller opens and closes it.
    std::FILE *byteLog = nullptr;
};

class RigServer {
public:
    // Violations and notes go to `log` (may be null).
    RigServer(int masterFd, EmulatedBoard &board, RigOptions options, std::FILE *log);
    ~RigServer();
    RigServer(const RigServer &) = delete;
    RigServer &operator=(const RigServer &) = delete;

    // Serves until stopFd becomes readable: true then. False with *error when the emulated AVR
    // stops, the pty fails, or (with failOnViolation) the bus timing is broken.
    bool Run(int stopFd, std::string *error);

private:
    // Takes what the PC has sent onto the line; false when the emulated AVR stopped meanwhile.
    bool ReadFromPc(const WallClockPacer &pacer);
    void WriteToPc();
    void LogByte(const char *direction, std::uint8_t value, Cycle cycle, std::int64_t wallNs);

    int masterFd_;
    EmulatedBoard &board_;
    RigOptions options_;
    std::FILE *log_;
    std::string toPc_;
    bool peerGone_ = false;
    bool violated_ = false;
    std::string firstViolation_;
};

} // namespace portwerk::sim
