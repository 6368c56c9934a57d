#pragma once
// The board's lines as a value change dump (VCD), the file that logic-analyser viewers open: the
// bus between the AVR and the chips (/CS1, /CS2, /RD, /WR, A0, A1, D0..D7, RESET, as the chips see
// them) and the port pins of both chips (chip1.PA0 .. chip2.PC7), at emulated time. The timescale
// is the largest VCD unit that one clock cycle is a whole number of (100 ps at 16 MHz: 625 units),
// so that every edge sits exactly on the cycle the timing checker names.

#include "sim/rig/bus_trace.h"
#include "sim/rig/output_file.h"
#include "value_change_dump/value_change_dump.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace portwerk::sim {

class VcdWriter : public BusTrace {
public:
    // Writes into file; producer (program and version) goes into the header. A failed write is
    // told once on log (may be null) and ends the recording, the rig goes on.
    VcdWriter(OutputFile file, std::string_view producer, double clockHz, std::FILE *log);
    // Finishes the file at the last recorded cycle, unless Finish did.
    ~VcdWriter() override;
    VcdWriter(const VcdWriter &) = delete;
    VcdWriter &operator=(const VcdWriter &) = delete;

    // Changes within one cycle count once, with the levels they end at.
    void Record(Cycle t, const LineLevels &levels) override;
    // Puts what is recorded up to now into the file, so that a viewer can reload it meanwhile.
    void Quiet(Cycle now) override;
    // Writes what is pending and the end time t, and closes the file; false with *error when a
    // write failed.
    bool Finish(Cycle t, std::string *error);

private:
    void WriteHeader(std::string_view producer, double clockHz);
    // Puts the pending levels into the file at their cycle.
    void Flush();
    // Puts what the dump has made since the last write into the file; false when there was
    // nothing to put there (or the recording has ended).
    bool Write();
    // Ends the recording at the first failed write, and says so on log.
    void Fail();

    OutputFile file_;
    std::FILE *log_;
    std::string program_; // for messages on log
    value_change_dump::Timescale timescale_;
    value_change_dump::Writer dump_;
    bool started_ = false; // a level has been recorded
    bool dumped_ = false;  // the first levels are in the file
    Cycle pendingAt_ = 0;
    LineLevels pending_;
    Cycle lastTime_ = 0; // of the last time stamp in the file
    std::string failure_;
};

} // namespace portwerk::sim
