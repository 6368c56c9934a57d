// The eighteen panel operations: what each sends, what it stores, what it shows.

#include "port_access/port_operations.h"
#include "tests/support/recording_rscom.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace portwerk {
namespace {

using portwerk::testing::RecordingRscom;
using enum ChipIndex;
using enum PortGroup;
using Bytes = std::vector<int>;
using namespace std::literals;

const PanelButton &Button(std::string_view name) {
    for (const PanelButton &row : kPanelButtons)
        if (row.button == name)
            return row;
    throw std::logic_error("no button " + std::string(name));
}

// The window's text fields as the operations see them; remembers which fields were read.
struct Fields {
    std::map<std::string, std::string, std::less<>> texts;
    std::set<std::string, std::less<>> asked;

    std::function<std::string(std::string_view)> Reader() {
        return [this](std::string_view field) {
            asked.emplace(field);
            const auto found = texts.find(field);
            return found == texts.end() ? std::string("garbage 99") : found->second;
        };
    }
};

class PanelTest : public ::testing::Test {
protected:
    RecordingRscom serial;
    PortState state;
    Fields fields;

    std::optional<std::string> Run(std::string_view button) {
        return RunPanelButton(serial, state, Button(button), fields.Reader());
    }
};

// Every member against one set-up: chip 1 Port A and chip 2 C4-7 switched to Out, the value
// fields as below, and every read answered with 167 (hex A7).
TEST_F(PanelTest, EveryButtonSendsItsFrameAndShowsItsResult) {
    struct Expected {
        const char *button;
        std::set<std::string, std::less<>> reads; // input fields the operation reads
        Bytes frame;
        const char *shownIn;
        std::optional<std::string> shown;
    };
    const std::vector<Expected> table = {
        {"Command13", {}, {1, 3, 139}, "Text4", " 139"},
        {"Command14", {"Text5"}, {1, 0, 129}, "", std::nullopt},
        {"Command16", {"Text7"}, {1, 1, 18}, "", std::nullopt},
        {"Command18", {"Text9", "Text11"}, {1, 2, 53}, "", std::nullopt},
        {"Command20", {"Text11", "Text9"}, {1, 2, 53}, "", std::nullopt},
        {"Command15", {}, {2, 0}, "Text6", " 167"},
        {"Command17", {}, {2, 1}, "Text8", " 167"},
        {"Command19", {}, {2, 2}, "Text10", " 7"},
        {"Command21", {}, {2, 2}, "Text12", " 10"},
        {"Command1", {}, {1, 7, 147}, "Text24", " 147"},
        {"Command34", {"Text25"}, {1, 4, 200}, "", std::nullopt},
        {"Command36", {"Text27"}, {1, 5, 16}, "", std::nullopt},
        {"Command38", {"Text29", "Text31"}, {1, 6, 255}, "", std::nullopt},
        {"Command40", {"Text31", "Text29"}, {1, 6, 255}, "", std::nullopt},
        {"Command35", {}, {2, 4}, "Text26", " 167"},
        {"Command37", {}, {2, 5}, "Text28", " 167"},
        {"Command39", {}, {2, 6}, "Text30", " 7"},
        {"Command41", {}, {2, 6}, "Text32", " 10"},
    };
    ASSERT_EQ(table.size(), kPanelButtons.size());
    state.Config(One).aIn = 0;
    state.Config(Two).c4_7In = 0;
    fields.texts = {{"Text5", " 129"},  {"Text7", "17.5"},  {"Text9", " 5"},   {"Text11", " 48"},
                    {"Text25", " 200"}, {"Text27", "16.5"}, {"Text29", " 15"}, {"Text31", " 240"},
                    {"Text4", " 77"},   {"Text24", " 66"}};
    for (const Expected &e : table) {
        SCOPED_TRACE(e.button);
        serial.Clear();
        serial.readScript = {167, -1};
        fields.asked.clear();
        const std::optional<std::string> shown = Run(e.button);
        EXPECT_EQ(serial.SentBytes(), e.frame);
        EXPECT_EQ(shown, e.shown);
        EXPECT_EQ(Button(e.button).shownIn, e.shownIn);
        for (const std::string &field : fields.asked)
            if (!field.empty()) {
                EXPECT_TRUE(e.reads.contains(field)) << "reads " << field;
            }
        for (const std::string &field : e.reads)
            EXPECT_TRUE(fields.asked.contains(field)) << "does not read " << field;
    }
    EXPECT_EQ(state.controlWord[0], 139);
    EXPECT_EQ(state.controlWord[1], 147);
    EXPECT_EQ(state.Value(One, A), 129);
    EXPECT_EQ(state.Value(One, B), 18);
    EXPECT_EQ(state.Value(One, C0_3), 5);
    EXPECT_EQ(state.Value(One, C4_7), 48);
    EXPECT_EQ(state.Value(Two, A), 200);
    EXPECT_EQ(state.Value(Two, B), 16);
    EXPECT_EQ(state.Value(Two, C0_3), 15);
    EXPECT_EQ(state.Value(Two, C4_7), 240);
}

TEST(PanelTable, ChipTwoRowsAreTheChipOneRowsFourRegistersUp) {
    std::set<std::string_view> names;
    for (const PanelButton &row : kPanelButtons)
        names.insert(row.button);
    EXPECT_EQ(names.size(), kPanelButtons.size());

    int twins = 0;
    for (const PanelButton &one : kPanelButtons) {
        if (one.chip != One)
            continue;
        for (const PanelButton &two : kPanelButtons) {
            if (two.chip != Two || two.operation != one.operation ||
                (one.operation != Operation::ControlRegisterWrite && two.group != one.group))
                continue;
            SCOPED_TRACE(std::string(one.button) + " / " + std::string(two.button));
            ++twins;
            EXPECT_EQ(two.address, one.address + 4);
            EXPECT_LE(two.address, 7);
        }
    }
    EXPECT_EQ(twins, 9);
}

// The row's register address is what reaches the wire: a row moved to another register sends
// there, one of each kind.
TEST_F(PanelTest, TheFrameGoesToTheRowsAddress) {
    struct Case {
        const char *button;
        Bytes frame;
    };
    const Case cases[] = {{"Command13", {1, 6, 155}}, {"Command14", {1, 6, 129}}, {"Command15", {2, 6}}};
    fields.texts = {{"Text5", " 129"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        serial.Clear();
        serial.readScript = {167, -1};
        PanelButton moved = Button(c.button);
        moved.address = 6;
        RunPanelButton(serial, state, moved, fields.Reader());
        EXPECT_EQ(serial.SentBytes(), c.frame);
    }
}

TEST_F(PanelTest, ControlWordComesFromTheFlagsOnlyWhenWritten) {
    EXPECT_EQ(state.controlWord[0], 155);
    EXPECT_EQ(state.controlWord[1], 155);
    state.Config(One).aIn = 0;
    EXPECT_EQ(state.controlWord[0], 155) << "a direction change alone does not recompute the word";
    EXPECT_TRUE(serial.calls.empty());

    EXPECT_EQ(WriteControlRegister(serial, state, One), " 139");
    EXPECT_EQ(serial.SentBytes(), (Bytes{1, 3, 139}));
    EXPECT_EQ(state.controlWord[1], 155) << "chip 2 keeps its word";

    serial.Clear();
    state.Config(Two).aIn = 0;
    EXPECT_EQ(WriteControlRegister(serial, state, Two), " 139");
    EXPECT_EQ(serial.SentBytes(), (Bytes{1, 7, 139}));
}

TEST_F(PanelTest, TextTypedIntoTheControlWordFieldIsNeverSent) {
    for (const char *typed : {"77", " 12", "300", "-3", "abc", ""}) {
        SCOPED_TRACE(typed);
        serial.Clear();
        fields.texts = {{"Text4", typed}, {"Text24", typed}};
        EXPECT_EQ(Run("Command13"), " 155");
        EXPECT_EQ(Run("Command1"), " 155");
        EXPECT_EQ(serial.SentBytes(), (Bytes{1, 3, 155, 1, 7, 155}));
    }
}

TEST_F(PanelTest, GroupWritesRoundHalvesToEven) {
    struct Case {
        const char *text;
        int byte;
    };
    const Case cases[] = {{"17.5", 18}, {"16.5", 16}, {"0.5", 0}, {"254.5", 254}, {"2.4", 2}, {"2.6", 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        serial.Clear();
        WriteGroup(serial, state, Two, B, c.text);
        EXPECT_EQ(serial.SentBytes(), (Bytes{1, 5, c.byte}));
        EXPECT_EQ(state.Value(Two, B), c.byte);
    }
}

TEST_F(PanelTest, PortCWriteSendsBothHalvesAndStoresOnlyItsOwn) {
    state.Value(One, C4_7) = 99;
    WriteGroup(serial, state, One, C0_3, " 5", " 48");
    EXPECT_EQ(serial.SentBytes(), (Bytes{1, 2, 53}));
    EXPECT_EQ(state.Value(One, C0_3), 5);
    EXPECT_EQ(state.Value(One, C4_7), 99) << "the other half's number is not stored";

    serial.Clear();
    WriteGroup(serial, state, One, C4_7, " 48", " 5");
    EXPECT_EQ(serial.SentBytes(), (Bytes{1, 2, 53}));
    EXPECT_EQ(state.Value(One, C4_7), 48);
    EXPECT_EQ(state.Value(One, C0_3), 5);
    EXPECT_EQ(state.Value(Two, C0_3), 0) << "chip 2 is untouched";
    EXPECT_EQ(state.Value(Two, C4_7), 0);
}

// Values that the fields can hold only when typed past their ranges, or through a fault:
// each write still sends one whole frame whose value is held in 0..255.
TEST_F(PanelTest, OutOfRangeValuesSaturateAndNeverWrap) {
    struct Case {
        ChipIndex chip;
        PortGroup group;
        const char *own;
        const char *other;
        int sent;
        int stored;
    };
    const Case cases[] = {
        {One, A, "300", "", 255, 255},
        {One, A, "256", "", 255, 255},
        {One, A, "255.5", "", 255, 255},
        {One, B, "-5", "", 0, 0},
        {One, B, "-0.4", "", 0, 0},
        {Two, A, "1e999", "", 255, 255},
        {Two, B, "-1e999", "", 0, 0},
        {Two, B, "65537", "", 255, 255},     // would wrap to 1 as a 16-bit value
        {One, C0_3, "15", "255", 255, 15},   // 270 would wrap to 14 on the wire
        {One, C4_7, "240", "16", 255, 240},  // 256 would wrap to 0
        {One, C0_3, "200", "240", 255, 200}, // the own field past its range
        {Two, C0_3, "5", "-50", 0, 5},
        {Two, C4_7, "0", "-1e999", 0, 0},
        {Two, C4_7, "16", "1e999", 255, 16},
        {Two, C0_3, "1", "65535", 255, 1}, // 65536 would wrap to 0 as a 16-bit value
        {One, C0_3, "0", "2.5", 2, 0},     // the sum is rounded half to even
        {One, C0_3, "5", "0.5", 6, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "own " << c.own << " other " << c.other);
        serial.Clear();
        WriteGroup(serial, state, c.chip, c.group, c.own, c.other);
        const Bytes sent = serial.SentBytes();
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[2], c.sent);
        EXPECT_EQ(state.Value(c.chip, c.group), c.stored);
    }
}

TEST_F(PanelTest, HostileFieldTextsNeverPutAWrongByteOnTheWire) {
    const std::vector<std::string> texts = {
        "",        "-",    "1e999", "-1e999", "nan",   "inf",   "1e-999", "99999999999999999999999",
        "12\0 3"s, "\xff", "0x7f",  "-32769", "32768", "65536", "-65536", "4294967296"};
    for (const PanelButton &row : kPanelButtons) {
        if (row.operation != Operation::GroupWrite)
            continue;
        for (const std::string &own : texts) {
            for (const std::string &other : texts) {
                SCOPED_TRACE(std::string(row.button) + " own " + own + " other " + other);
                serial.Clear();
                fields.texts = {{std::string(row.inputField), own}};
                if (!row.otherHalfField.empty())
                    fields.texts[std::string(row.otherHalfField)] = other;
                Run(row.button);
                const Bytes sent = serial.SentBytes();
                ASSERT_EQ(sent.size(), 3u);
                EXPECT_EQ(sent[0], 1);
                EXPECT_EQ(sent[1], row.address);
                EXPECT_GE(sent[2], 0);
                EXPECT_LE(sent[2], 255);
            }
        }
    }
}

TEST_F(PanelTest, ReadResultsAreSharedByBothChips) {
    serial.readScript = {23, -1};
    EXPECT_EQ(ReadGroup(serial, state, One, A), " 23");
    EXPECT_EQ(ReadGroup(serial, state, Two, A), " 23") << "no reply keeps the shared store";
    EXPECT_EQ(state.readResult[GroupSlot(A)], 23);

    serial.readScript = {42, -1};
    EXPECT_EQ(ReadGroup(serial, state, Two, A), " 42");
    EXPECT_EQ(ReadGroup(serial, state, One, A), " 42");
    EXPECT_EQ(serial.SentBytes(), (Bytes{2, 0, 2, 4, 2, 4, 2, 0}));
}

TEST_F(PanelTest, FirstReadWithoutReplyShowsZero) {
    EXPECT_EQ(Run("Command17"), " 0");
    EXPECT_EQ(Run("Command37"), " 0");
}

TEST_F(PanelTest, LastOfSeveralBytesWins) {
    serial.readScript = {12, 34, -1};
    EXPECT_EQ(Run("Command17"), " 34");
    EXPECT_EQ(state.readResult[GroupSlot(B)], 34);
}

TEST_F(PanelTest, PortCReadsFillOnlyTheirOwnHalfStore) {
    serial.readScript = {167, -1};
    EXPECT_EQ(ReadGroup(serial, state, Two, C4_7), " 10");
    EXPECT_EQ(state.readResult[GroupSlot(C4_7)], 10);
    EXPECT_EQ(state.readResult[GroupSlot(C0_3)], 0);

    serial.readScript = {167, -1};
    EXPECT_EQ(ReadGroup(serial, state, One, C0_3), " 7");
    EXPECT_EQ(state.readResult[GroupSlot(C0_3)], 7);
    EXPECT_EQ(state.readResult[GroupSlot(C4_7)], 10);

    serial.readScript = {48, -1};
    EXPECT_EQ(ReadGroup(serial, state, One, C4_7), " 3");
    EXPECT_EQ(state.readResult[GroupSlot(A)], 0);
    EXPECT_EQ(state.readResult[GroupSlot(B)], 0);
}

TEST_F(PanelTest, ReadsDoNotTouchGroupValuesOrControlWords) {
    state.Value(One, A) = 9;
    serial.readScript = {200, -1};
    ReadGroup(serial, state, One, A);
    EXPECT_EQ(state.Value(One, A), 9);
    EXPECT_EQ(state.controlWord[0], 155);
}

} // namespace
} // namespace portwerk
