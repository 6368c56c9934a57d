#include "sim/rig/vcd_writer.h"

#include "sim/set_error.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace portwerk::sim {

namespace {

using wiring::kBusLineCount;
using wiring::kPinMap;

struct Unit {
    std::string_view name;
    double femtoseconds;
};
// The units a VCD timescale may name, largest first.
constexpr std::array<Unit, 12> kUnits{{{"100 us", 1e11},
                                       {"10 us", 1e10},
                                       {"1 us", 1e9},
                                       {"100 ns", 1e8},
                                       {"10 ns", 1e7},
                                       {"1 ns", 1e6},
                                       {"100 ps", 1e5},
                                       {"10 ps", 1e4},
                                       {"1 ps", 1e3},
                                       {"100 fs", 1e2},
                                       {"10 fs", 1e1},
                                       {"1 fs", 1e0}}};

// Identifier codes are printable characters from '!' on: one each for the bus lines, then chip 1's
// and chip 2's port pins.
constexpr int kSignalCount = kBusLineCount + 2 * kPinsPerChip;
static_assert(kSignalCount <= '~' - '!' + 1, "one printable identifier code per signal");

// The order a viewer lists them in: selects and strobes first, as a bus cycle reads.
constexpr std::array<wiring::BusLine, kBusLineCount> kShownOrder{
    wiring::BusLine::Cs1, wiring::BusLine::Cs2, wiring::BusLine::Rd,   wiring::BusLine::Wr,
    wiring::BusLine::A0,  wiring::BusLine::A1,  wiring::BusLine::D0,   wiring::BusLine::D1,
    wiring::BusLine::D2,  wiring::BusLine::D3,  wiring::BusLine::D4,   wiring::BusLine::D5,
    wiring::BusLine::D6,  wiring::BusLine::D7,  wiring::BusLine::Reset};

char CodeOfBusLine(int line) {
    return static_cast<char>('!' + line);
}
char CodeOfPortPin(int chip, int pin) {
    return static_cast<char>('!' + kBusLineCount + chip * kPinsPerChip + pin);
}

// "/CS1" for an active-low line, "D0", "A1", "RESET" for the others.
std::string BusLineName(int line) {
    const auto &pin = kPinMap[static_cast<std::size_t>(line)];
    return (pin.name.starts_with('/') ? "/" : "") + std::string(pin.busName);
}

std::string PortPinName(int pin) {
    return std::string("P") + static_cast<char>('A' + pin / 8) + static_cast<char>('0' + pin % 8);
}

} // namespace

VcdTimescale VcdTimescaleFor(double clockHz) {
    const double cycleFs = 1e15 / clockHz;
    for (const Unit &unit : kUnits) {
        const double units = cycleFs / unit.femtoseconds;
        if (units >= 1.0 && std::fabs(units - std::round(units)) < 1e-9 * units)
            return {unit.name, static_cast<std::uint64_t>(std::llround(units))};
    }
    return {kUnits.back().name, static_cast<std::uint64_t>(std::max(1ll, std::llround(cycleFs)))};
}

VcdWriter::VcdWriter(OutputFile file, std::string_view producer, double clockHz, std::FILE *log)
    : file_(std::move(file)), log_(log), program_(producer.substr(0, producer.find(' '))) {
    const VcdTimescale timescale = VcdTimescaleFor(clockHz);
    timescale_ = timescale.unit;
    unitsPerCycle_ = timescale.unitsPerCycle;
    std::setvbuf(file_.get(), nullptr, _IOFBF, 1 << 16);
    WriteHeader(producer, clockHz);
}

VcdWriter::~VcdWriter() {
    if (file_)
        Finish(pendingAt_, nullptr);
}

void VcdWriter::WriteHeader(std::string_view producer, double clockHz) {
    char clock[160];
    std::snprintf(clock, sizeof clock,
                  "  Emulated time: the AVR's clock runs at %.0f Hz, one cycle is %llu units of %s.\n",
                  clockHz, static_cast<unsigned long long>(unitsPerCycle_), std::string(timescale_).c_str());
    std::string text = "$version " + std::string(producer) +
                       " $end\n$comment\n  The bus as the 8255 chips see it and the chips' port pins.\n" +
                       clock +
                       "  z: nothing drives or holds the line; x: drivers fight on it.\n$end\n$timescale " +
                       std::string(timescale_) + " $end\n";
    for (const wiring::BusLine shown : kShownOrder) {
        const int line = static_cast<int>(shown);
        text += std::string("$var wire 1 ") + CodeOfBusLine(line) + " " + BusLineName(line) + " $end\n";
    }
    for (int chip = 0; chip < 2; ++chip) {
        text += "$scope module chip" + std::to_string(chip + 1) + " $end\n";
        for (int pin = 0; pin < kPinsPerChip; ++pin)
            text +=
                std::string("$var wire 1 ") + CodeOfPortPin(chip, pin) + " " + PortPinName(pin) + " $end\n";
        text += "$upscope $end\n";
    }
    text += "$enddefinitions $end\n";
    Write(text);
}

void VcdWriter::Record(Cycle t, const LineLevels &levels) {
    if (started_ && t > pendingAt_)
        Flush();
    started_ = true;
    pendingAt_ = std::max(t, pendingAt_);
    pending_ = levels;
}

void VcdWriter::Quiet(Cycle now) {
    // The pending levels are final once now has passed their cycle; until then a change in the
    // same cycle may still come, and its stamp would be written twice.
    if (started_ && now > pendingAt_)
        Flush();
    if (file_ && failure_.empty() && std::fflush(file_.get()) != 0)
        Fail();
}

void VcdWriter::Flush() {
    if (!failure_.empty() || (dumped_ && pending_ == written_))
        return;
    const std::string stamp = "#" + std::to_string(pendingAt_ * unitsPerCycle_) + "\n";
    std::string text = dumped_ ? stamp : stamp + "$dumpvars\n";
    const auto put = [&](LineLevel now, LineLevel before, char code) {
        if (!dumped_ || now != before) {
            text += now;
            text += code;
            text += '\n';
        }
    };
    for (int line = 0; line < kBusLineCount; ++line)
        put(pending_.bus[line], written_.bus[line], CodeOfBusLine(line));
    for (int chip = 0; chip < 2; ++chip)
        for (int pin = 0; pin < kPinsPerChip; ++pin)
            put(pending_.ports[chip][pin], written_.ports[chip][pin], CodeOfPortPin(chip, pin));
    if (!dumped_)
        text += "$end\n";
    Write(text);
    dumped_ = true;
    written_ = pending_;
    lastTime_ = pendingAt_;
}

void VcdWriter::Write(const std::string &text) {
    if (!failure_.empty() || !file_)
        return;
    if (std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size())
        Fail();
}

void VcdWriter::Fail() {
    failure_ = std::strerror(errno);
    if (log_)
        std::fprintf(log_, "%s: writing the bus trace failed (%s): it ends at cycle %llu\n", program_.c_str(),
                     failure_.c_str(), static_cast<unsigned long long>(lastTime_));
}

bool VcdWriter::Finish(Cycle t, std::string *error) {
    if (!file_)
        return failure_.empty();
    if (started_)
        Flush();
    if (t > lastTime_)
        Write("#" + std::to_string(t * unitsPerCycle_) + "\n");
    if (std::fclose(file_.release()) != 0 && failure_.empty())
        failure_ = std::strerror(errno);
    if (failure_.empty())
        return true;
    SetError(error, "the bus trace is incomplete: " + failure_);
    return false;
}

} // namespace portwerk::sim
