// The writer's own rules, apart from the programs that write dumps: identifier codes stay distinct
// past the 94 one-character ones, a time stamp is written once and never goes back, undriven and
// unknown values pass as they are, and the timescale keeps a clock cycle whole.
#include "value_change_dump/value_change_dump.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace portwerk::value_change_dump {
namespace {

TEST(IdentifierCode, StaysDistinctAndPrintablePastOneCharacter) {
    EXPECT_EQ(IdentifierCode(0), "!");
    EXPECT_EQ(IdentifierCode(93), "~");
    EXPECT_EQ(IdentifierCode(94).size(), 2u);
    constexpr std::size_t kCount = 94 * 94 + 94; // into three characters
    std::set<std::string> seen;
    for (std::size_t i = 0; i < kCount; ++i) {
        const std::string code = IdentifierCode(i);
        for (const char c : code)
            ASSERT_TRUE(c >= '!' && c <= '~') << i;
        ASSERT_TRUE(seen.insert(code).second) << "code " << code << " of signal " << i << " is taken";
    }
    EXPECT_EQ(IdentifierCode(kCount - 1).size(), 3u);
}

std::vector<Signal> Wires(std::size_t count) {
    std::vector<Signal> signals;
    for (std::size_t i = 0; i < count; ++i)
        signals.push_back({"w" + std::to_string(i), ""});
    return signals;
}

TEST(Writer, DeclaresAndChangesSignalsPastTheOneCharacterCodes) {
    Writer dump(Wires(100));
    Header header;
    header.version = "test";
    header.timescale = "1 ns";
    dump.WriteHeader(header);
    dump.DumpVars(0, std::string(100, '0'));
    const std::string head = dump.TakeText();
    EXPECT_NE(head.find("$var wire 1 ~ w93 $end\n$var wire 1 !\" w94 $end\n"), std::string::npos) << head;
    dump.Change(1, 99, '1');
    EXPECT_EQ(dump.TakeText(), "#1\n1&\"\n");
}

TEST(Writer, StampsEachTimeOnceAndNeverGoesBack) {
    Writer dump(Wires(2));
    dump.DumpVars(3, "0z");
    EXPECT_EQ(dump.TakeText(), "#3\n$dumpvars\n0!\nz\"\n$end\n");
    struct Step {
        std::uint64_t time;
        std::size_t signal;
        char value;
        std::string_view text;
    };
    for (const Step &step : {Step{3, 1, '1', "1\"\n"},                              // at the dump's own time
                             Step{7, 0, '0', ""},                                   // no change, no stamp
                             Step{7, 0, 'x', "#7\nx!\n"}, Step{7, 1, 'z', "z\"\n"}, // the same time again
                             Step{5, 1, '0', "0\"\n"}}) { // earlier: at the last time
        dump.Change(step.time, step.signal, step.value);
        EXPECT_EQ(dump.TakeText(), step.text) << step.time << " " << step.value;
    }
    dump.End(7);
    EXPECT_EQ(dump.TakeText(), "");
    dump.End(12);
    EXPECT_EQ(dump.TakeText(), "#12\n");
}

TEST(Writer, ClosesEachScopeWhereTheListingLeavesIt) {
    Writer dump({{"a", ""}, {"b", "left"}, {"c", "left"}, {"d", "right"}, {"e", ""}});
    Header header;
    header.date = "today";
    header.version = "test 1";
    header.comment = {"one", "two"};
    header.timescale = "10 ps";
    const std::size_t listed[] = {4, 1, 2, 3, 0};
    dump.WriteHeader(header, listed);
    EXPECT_EQ(dump.TakeText(),
              "$date today $end\n$version test 1 $end\n$comment\n  one\n  two\n$end\n"
              "$timescale 10 ps $end\n"
              "$var wire 1 % e $end\n"
              "$scope module left $end\n$var wire 1 \" b $end\n$var wire 1 # c $end\n$upscope $end\n"
              "$scope module right $end\n$var wire 1 $ d $end\n$upscope $end\n"
              "$var wire 1 ! a $end\n"
              "$enddefinitions $end\n");
    header.comment = {"one line"};
    header.date.clear();
    Writer plain(Wires(1));
    plain.WriteHeader(header);
    EXPECT_TRUE(plain.TakeText().starts_with("$version test 1 $end\n$comment one line $end\n"));
}

TEST(TimescaleFor, KeepsOneClockCycleAWholeNumberOfUnits) {
    struct Case {
        double clockHz;
        std::string_view unit;
        std::uint64_t unitsPerCycle;
    };
    for (const Case &c : {Case{16e6, "100 ps", 625}, Case{8e6, "1 ns", 125}, Case{20e6, "10 ns", 5},
                          Case{1e6, "1 us", 1}, Case{3e6, "1 fs", 333'333'333}}) {
        const Timescale timescale = TimescaleFor(c.clockHz);
        EXPECT_EQ(timescale.unit, c.unit) << c.clockHz;
        EXPECT_EQ(timescale.unitsPerCycle, c.unitsPerCycle) << c.clockHz;
    }
}

} // namespace
} // namespace portwerk::value_change_dump
