// The edge monitor on a line whose board answers each read of a register with the next value of
// that register's list: which pins it watches, which edges it reports in which order, and each way
// it stops.
#include "instrument/edge_monitor.h"
#include "port_access/link.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <string>
#include <vector>

namespace portwerk::instrument {
namespace {

// Answers read frames: register r gives values[r] one after the other, then its last value for
// ever; an empty list gives no reply. Pauses take no time.
class ScriptedRegisters : public RSCOM {
public:
    std::array<std::deque<int>, LINK_ADDRESS_COUNT> values;
    std::vector<int> readsOf; // the registers read, in order

    std::int16_t OPENCOM(const char *) override { return 1; }
    std::int16_t CLOSECOM() override { return 0; }
    std::int16_t TIMEOUTS(int) override { return 0; }
    std::int16_t TIMEINIT() override { return 0; }
    std::int16_t DTR(int) override { return 0; }
    std::int16_t RTS(int) override { return 0; }
    std::int16_t DELAY(double) override { return 0; }
    std::int16_t SENDBYTE(std::int16_t value) override {
        if (readNext_) {
            readNext_ = false;
            readsOf.push_back(value);
            std::deque<int> &list = values.at(static_cast<std::size_t>(value));
            if (!list.empty()) {
                reply_ = list.front();
                if (list.size() > 1)
                    list.pop_front();
            }
        } else {
            readNext_ = value == static_cast<std::int16_t>(LinkCommand::Read);
        }
        return 0;
    }
    std::int16_t READBYTE() override { return static_cast<std::int16_t>(std::exchange(reply_, -1)); }

private:
    bool readNext_ = false;
    int reply_ = -1;
};

std::vector<MonitoredLine> Lines(std::initializer_list<std::string_view> names,
                                 ChipIndex chip = ChipIndex::One) {
    std::vector<MonitoredLine> lines;
    for (const std::string_view name : names)
        lines.push_back(*ParseMonitoredLine(chip, name));
    return lines;
}

std::string Describe(const EdgeEvent &edge) {
    return std::to_string(static_cast<int>(edge.chip)) + "." + PinName(edge.pin) + "=" +
           (edge.level ? "1" : "0");
}

std::vector<std::string> Edges(EdgeMonitor &monitor) {
    std::vector<std::string> seen;
    monitor.Run([&](const EdgeEvent &edge) { seen.push_back(Describe(edge)); });
    return seen;
}

TEST(EdgeMonitor, WatchesEachPinOnceInTheOrderNamed) {
    ScriptedRegisters serial;
    Board board(serial);
    EdgeMonitor monitor(board, Lines({"PC7", "c0-3", "PC1", "b", "PB3", "pa0"}));
    std::vector<std::string> names;
    for (const PinLevel &pin : monitor.Pins())
        names.push_back(PinName(pin.pin));
    const std::vector<std::string> expected{"PC7", "PC0", "PC1", "PC2", "PC3", "PB0", "PB1",
                                            "PB2", "PB3", "PB4", "PB5", "PB6", "PB7", "PA0"};
    EXPECT_EQ(names, expected);
    EXPECT_FALSE(ParseMonitoredLine(ChipIndex::One, "PD1"));
    EXPECT_FALSE(ParseMonitoredLine(ChipIndex::One, "PA8"));
    EXPECT_THROW(EdgeMonitor(board, {}), std::invalid_argument);
    EXPECT_THROW(EdgeMonitor(board, Lines({"A"}), {.count = 0}), std::invalid_argument);
}

TEST(EdgeMonitor, ReportsEachChangedPinOfTheWatchedBitsOnly) {
    ScriptedRegisters serial;
    serial.values[AddressOf(ChipIndex::Two, Register::PortC)] = {0x01, 0x03, 0x12, 0x12, 0x80, 0x81};
    Board board(serial);
    EdgeMonitor monitor(board, Lines({"C0-3", "PC7"}, ChipIndex::Two), {.count = 4});
    const std::vector<PinLevel> &start = monitor.Start();
    EXPECT_EQ(start.size(), 5u);
    EXPECT_TRUE(start[0].level); // PC0 was 1 at time 0
    // 0x03: PC1 up; 0x12: PC0 and PC1 down (PC4 is not watched); 0x80: PC7 up; 0x81: PC0 up.
    const std::vector<std::string> expected{"2.PC1=1", "2.PC0=0", "2.PC1=0", "2.PC7=1"};
    EXPECT_EQ(Edges(monitor), expected);
    EXPECT_EQ(monitor.Reason(), StopReason::Count);
    EXPECT_EQ(monitor.Rounds(), 5); // the round that saw the fourth edge was the last
}

TEST(EdgeMonitor, EdgesOfOneRoundComeInTheOrderTheirRegistersWereRead) {
    ScriptedRegisters serial;
    serial.values[AddressOf(ChipIndex::One, Register::PortA)] = {0x00, 0x18};
    serial.values[AddressOf(ChipIndex::One, Register::PortB)] = {0x00, 0x01};
    Board board(serial);
    EdgeMonitor monitor(board, Lines({"PA3", "B", "PA4"}), {.count = 3});
    const std::vector<std::string> expected{"1.PA3=1", "1.PA4=1", "1.PB0=1"};
    std::vector<std::int64_t> times;
    std::vector<std::string> seen;
    while (const auto edge = monitor.Next()) {
        seen.push_back(Describe(*edge));
        times.push_back(edge->timeUs);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_GE(times.front(), 0);
    // Each round reads A then B, once each.
    const std::vector<int> reads{0, 1, 0, 1};
    EXPECT_EQ(serial.readsOf, reads);
}

TEST(EdgeMonitor, StopsAtEachLimit) {
    using std::chrono::microseconds;
    struct Case {
        const char *name;
        StopCondition stop;
        StopReason reason;
    };
    int asked = 0;
    Case cases[] = {
        {"duration", {.duration = microseconds(2000)}, StopReason::Duration},
        {"idle", {.idleTimeout = microseconds(2000)}, StopReason::IdleTimeout},
        {"stop", {.stop = [&asked] { return ++asked > 3; }}, StopReason::Stopped},
    };
    for (Case &c : cases) {
        ScriptedRegisters serial;
        serial.values[AddressOf(ChipIndex::One, Register::PortB)] = {0x00}; // never changes
        Board board(serial);
        EdgeMonitor monitor(board, Lines({"B"}), std::move(c.stop));
        EXPECT_TRUE(Edges(monitor).empty()) << c.name;
        EXPECT_EQ(monitor.Reason(), c.reason) << c.name;
        if (c.reason != StopReason::Stopped) {
            EXPECT_GE(monitor.ElapsedUs(), 2000) << c.name;
        }
    }
    // The idle time runs from the last edge.
    ScriptedRegisters serial;
    serial.values[AddressOf(ChipIndex::One, Register::PortB)] = {0, 0, 0, 1};
    Board board(serial);
    EdgeMonitor monitor(board, Lines({"PB0"}), {.idleTimeout = std::chrono::microseconds(2000)});
    const std::optional<EdgeEvent> edge = monitor.Next();
    ASSERT_TRUE(edge);
    EXPECT_FALSE(monitor.Next());
    EXPECT_EQ(monitor.Reason(), StopReason::IdleTimeout);
    EXPECT_GE(monitor.ElapsedUs() - edge->timeUs, 2000);
}

TEST(EdgeMonitor, AReadWithoutReplyEndsItWithNoReply) {
    ScriptedRegisters serial;
    serial.values[AddressOf(ChipIndex::One, Register::PortA)] = {0x00};
    Board board(serial);
    EdgeMonitor monitor(board, Lines({"A", "B"})); // B never answers
    EXPECT_THROW(monitor.Start(), NoReply);
}

} // namespace
} // namespace portwerk::instrument
