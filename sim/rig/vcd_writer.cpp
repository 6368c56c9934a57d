#include "sim/rig/vcd_writer.h"

#include "sim/set_error.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace portwerk::sim {

namespace {

using wiring::kBusLineCount;
using wiring::kPinMap;

// Signals in the order of their identifier codes: the bus lines, then chip 1's and chip 2's port
// pins.
constexpr int kSignalCount = kBusLineCount + 2 * kPinsPerChip;

// The order a viewer lists them in: selects and strobes first, as a bus cycle reads.
constexpr std::array<wiring::BusLine, kBusLineCount> kShownOrder{
    wiring::BusLine::Cs1, wiring::BusLine::Cs2, wiring::BusLine::Rd,   wiring::BusLine::Wr,
    wiring::BusLine::A0,  wiring::BusLine::A1,  wiring::BusLine::D0,   wiring::BusLine::D1,
    wiring::BusLine::D2,  wiring::BusLine::D3,  wiring::BusLine::D4,   wiring::BusLine::D5,
    wiring::BusLine::D6,  wiring::BusLine::D7,  wiring::BusLine::Reset};

// "/CS1" for an active-low line, "D0", "A1", "RESET" for the others.
std::string BusLineName(int line) {
    const auto &pin = kPinMap[static_cast<std::size_t>(line)];
    return (pin.name.starts_with('/') ? "/" : "") + std::string(pin.busName);
}

std::string PortPinName(int pin) {
    return std::string("P") + static_cast<char>('A' + pin / 8) + static_cast<char>('0' + pin % 8);
}

std::vector<value_change_dump::Signal> Signals() {
    std::vector<value_change_dump::Signal> signals;
    for (int line = 0; line < kBusLineCount; ++line)
        signals.push_back({BusLineName(line), ""});
    for (int chip = 0; chip < 2; ++chip)
        for (int pin = 0; pin < kPinsPerChip; ++pin)
            signals.push_back({PortPinName(pin), "chip" + std::to_string(chip + 1)});
    return signals;
}

// The levels in signal order.
std::string Values(const LineLevels &levels) {
    std::string values(levels.bus.begin(), levels.bus.end());
    for (const auto &chip : levels.ports)
        values.append(chip.begin(), chip.end());
    return values;
}

} // namespace

VcdWriter::VcdWriter(OutputFile file, std::string_view producer, double clockHz, std::FILE *log)
    : file_(std::move(file)), log_(log), program_(producer.substr(0, producer.find(' '))),
      timescale_(value_change_dump::TimescaleFor(clockHz)), dump_(Signals()) {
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
                  "Emulated time: the AVR's clock runs at %.0f Hz, one cycle is %llu units of %s.", clockHz,
                  static_cast<unsigned long long>(timescale_.unitsPerCycle),
                  std::string(timescale_.unit).c_str());
    std::vector<std::size_t> listed;
    for (const wiring::BusLine shown : kShownOrder)
        listed.push_back(static_cast<std::size_t>(shown));
    for (int signal = kBusLineCount; signal < kSignalCount; ++signal)
        listed.push_back(static_cast<std::size_t>(signal));
    value_change_dump::Header header;
    header.version = producer;
    header.comment = {"The bus as the 8255 chips see it and the chips' port pins.", clock,
                      "z: nothing drives or holds the line; x: drivers fight on it."};
    header.timescale = timescale_.unit;
    dump_.WriteHeader(header, listed);
    Write();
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
    if (!failure_.empty())
        return;
    const std::uint64_t time = pendingAt_ * timescale_.unitsPerCycle;
    const std::string values = Values(pending_);
    if (!dumped_) {
        dump_.DumpVars(time, values);
        dumped_ = true;
    } else {
        for (std::size_t signal = 0; signal < values.size(); ++signal)
            dump_.Change(time, signal, values[signal]);
    }
    if (Write())
        lastTime_ = pendingAt_;
}

bool VcdWriter::Write() {
    const std::string text = dump_.TakeText();
    if (text.empty() || !failure_.empty() || !file_)
        return false;
    if (std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size())
        Fail();
    return true;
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
    dump_.End(t * timescale_.unitsPerCycle);
    Write();
    if (std::fclose(file_.release()) != 0 && failure_.empty())
        failure_ = std::strerror(errno);
    if (failure_.empty())
        return true;
    SetError(error, "the bus trace is incomplete: " + failure_);
    return false;
}

} // namespace portwerk::sim
