#pragma once
// Value change dumps (VCD), the files that logic-analyser viewers open: a header that declares the
// signals, then time stamps with the values that change at them. Signals are 1-bit wires, as a
// board's lines are. The writer makes the text; where it goes and when it is flushed is up to the
// program that writes the file.
//
//   Writer dump({{"D0", ""}, {"PA0", "chip1"}});
//   dump.WriteHeader({.version = "tool 1.0", .timescale = "1 us"});
//   dump.DumpVars(0, "0z");           // "#0", "$dumpvars", "0!", "z\"", "$end"
//   dump.Change(5, 1, '1');           // "#5", "1\""
//   dump.End(9);                      // "#9"
//   file << dump.TakeText();

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace portwerk::value_change_dump {

// A timescale: its unit ("100 ps") and how many of them one clock cycle lasts.
struct Timescale {
    std::string_view unit;
    std::uint64_t unitsPerCycle;
};
// The largest unit (1, 10 or 100 fs .. us) that one cycle at clockHz is a whole number of, so that
// every edge sits exactly on its cycle; 1 fs, rounded, past that.
Timescale TimescaleFor(double clockHz);

// The identifier code of the signal at index: printable characters '!' to '~', one for each of
// the first 94 signals and more after them.
std::string IdentifierCode(std::size_t index);

// A 1-bit wire; scope is the module it is declared in, empty for the top level.
struct Signal {
    std::string name;
    std::string scope;
};

struct Header {
    std::string date; // left out when empty
    std::string version;
    std::vector<std::string> comment; // one line goes on the $comment line, more as a block
    std::string_view timescale;       // "1 us"
};

// A value is '0', '1', 'z' (nothing drives the line) or 'x' (unknown, drivers fight). Times are in
// units of the timescale and never go back: an earlier one counts as the last one written.
class Writer {
public:
    // The signals in the order of their codes; a signal's index there is what DumpVars and Change
    // take.
    explicit Writer(std::vector<Signal> signals);

    // The declarations, up to $enddefinitions. listed: the order the viewer lists the signals in
    // (signal indexes; empty: index order); consecutive signals of one scope share its $scope.
    void WriteHeader(const Header &header, std::span<const std::size_t> listed = {});
    // Every signal's first value, values[i] for signal i, at time.
    void DumpVars(std::uint64_t time, std::string_view values);
    // Signal has value from time on; nothing is written when it has that value already, and a
    // time stamp only when the time has moved on.
    void Change(std::uint64_t time, std::size_t signal, char value);
    // The time the recording ends at, so that a viewer shows the last values up to it.
    void End(std::uint64_t time);

    // What has been written since the last call, for the file.
    std::string TakeText();

private:
    void Stamp(std::uint64_t time);

    std::vector<Signal> signals_;
    std::vector<std::string> codes_;
    std::string values_; // as last written, '\0' before the first
    std::string text_;
    bool stamped_ = false;
    std::uint64_t lastTime_ = 0;
};

} // namespace portwerk::value_change_dump
