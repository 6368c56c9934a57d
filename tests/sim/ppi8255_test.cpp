#include "sim/ppi8255.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace portwerk::sim {
namespace {

constexpr std::uint8_t kA = 0, kB = 1, kC = 2, kControl = 3;
constexpr std::array<std::uint8_t, 3> kPulledUp{0xFF, 0xFF, 0xFF};

TEST(Ppi8255, ModeWordSetsTheFourDirections) {
    struct Case {
        std::uint8_t word;
        std::uint8_t a, b, c; // output masks
    };
    const Case cases[] = {
        {0x9B, 0x00, 0x00, 0x00}, // 155: all in (reset state)
        {0x80, 0xFF, 0xFF, 0xFF}, // 128: all out
        {0x8B, 0xFF, 0x00, 0x00}, // 139: A out
        {0x99, 0x00, 0xFF, 0x00}, // 153: B out
        {0x9A, 0x00, 0x00, 0x0F}, // 154: C0-3 out
        {0x93, 0x00, 0x00, 0xF0}, // 147: C4-7 out
        {0x92, 0x00, 0x00, 0xFF}, // 146: both C halves out
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.word));
        Ppi8255 chip;
        chip.Write(kControl, c.word);
        EXPECT_EQ(chip.ModeWord(), c.word);
        EXPECT_EQ(chip.OutputMask(Port::A), c.a);
        EXPECT_EQ(chip.OutputMask(Port::B), c.b);
        EXPECT_EQ(chip.OutputMask(Port::C), c.c);
    }
}

TEST(Ppi8255, StartsAndResetsAllInputWithLatchesClear) {
    Ppi8255 chip;
    for (auto port : {Port::A, Port::B, Port::C})
        EXPECT_EQ(chip.OutputMask(port), 0);
    chip.Write(kControl, 0x80);
    chip.Write(kA, 0x12);
    chip.Reset();
    EXPECT_EQ(chip.ModeWord(), 0x9B);
    EXPECT_EQ(chip.Latch(Port::A), 0);
    EXPECT_EQ(chip.Read(kA, {0x34, 0, 0}), 0x34);
}

TEST(Ppi8255, OutputPortsReadTheirLatchInputPortsThePins) {
    Ppi8255 chip;
    chip.Write(kControl, 0x9A); // C0-3 out, rest in
    chip.Write(kA, 0x55);       // input: latched, not visible
    chip.Write(kC, 0xA6);
    const std::array<std::uint8_t, 3> pins{0x0F, 0xF0, 0x3C};
    EXPECT_EQ(chip.Read(kA, pins), 0x0F);
    EXPECT_EQ(chip.Read(kB, pins), 0xF0);
    EXPECT_EQ(chip.Read(kC, pins), 0x36); // high half from the pins, low half from the latch

    chip.Write(kControl, 0x80); // all out: every latch cleared, pins no longer matter
    EXPECT_EQ(chip.Read(kA, pins), 0x00);
    chip.Write(kA, 0xC3);
    chip.Write(kB, 0x81);
    EXPECT_EQ(chip.Read(kA, pins), 0xC3);
    EXPECT_EQ(chip.Read(kB, pins), 0x81);
}

TEST(Ppi8255, ModeWordClearsEveryLatch) {
    Ppi8255 chip;
    chip.Write(kControl, 0x80);
    chip.Write(kA, 0xFF);
    chip.Write(kB, 0xFF);
    chip.Write(kC, 0xFF);
    chip.Write(kControl, 0x80);
    for (auto port : {Port::A, Port::B, Port::C})
        EXPECT_EQ(chip.Latch(port), 0);
}

TEST(Ppi8255, BitSetResetChangesOnePortCBitOnly) {
    Ppi8255 chip;
    chip.Write(kControl, 0x80);
    chip.Write(kC, 0x00);
    std::uint8_t expected = 0;
    for (int bit = 0; bit < 8; ++bit) {
        chip.Write(kControl, static_cast<std::uint8_t>(bit << 1 | 1));
        expected |= static_cast<std::uint8_t>(1 << bit);
        EXPECT_EQ(chip.Read(kC, kPulledUp), expected) << "set bit " << bit;
    }
    for (int bit = 7; bit >= 0; bit -= 2) {
        chip.Write(kControl, static_cast<std::uint8_t>(bit << 1));
        expected &= static_cast<std::uint8_t>(~(1 << bit));
        EXPECT_EQ(chip.Read(kC, kPulledUp), expected) << "reset bit " << bit;
    }
    EXPECT_EQ(chip.ModeWord(), 0x80); // the directions stay
    EXPECT_EQ(chip.Latch(Port::A), 0);
}

TEST(Board, OpenWiringInputsReadAllOnes) {
    Board board(Wiring::Open);
    for (std::uint8_t address : {0, 1, 2, 4, 5, 6})
        EXPECT_EQ(board.Read(address), 0xFF) << int(address);
    board.Write(3, 0x8B); // chip 1 A out
    board.Write(0, 0x00);
    EXPECT_EQ(board.Read(1), 0xFF); // nothing wired to B
    EXPECT_EQ(board.Read(0), 0x00);
    EXPECT_EQ(board.Pins(0, Port::A), 0x00);
    EXPECT_EQ(board.Pins(0, Port::B), 0xFF);
}

TEST(Board, LoopbackCarriesEachGroupToItsPartnerOnTheSameChip) {
    struct Case {
        const char *what;
        std::uint8_t control;
        std::uint8_t reg, value; // written
        std::uint8_t readReg, expected;
    };
    const Case cases[] = {
        {"A out to B", 0x8B, kA, 0x81, kB, 0x81},
        {"B out to A", 0x99, kB, 0x3C, kA, 0x3C},
        {"C0-3 out to C4-7", 0x9A, kC, 0x05, kC, 0x55},
        {"C4-7 out to C0-3", 0x93, kC, 0xA0, kC, 0xAA},
        {"input partner floats high", 0x8B, kA, 0x00, kC, 0xFF},
        {"both A and B out read their own latch", 0x89, kA, 0x0F, kA, 0x0F},
        {"write to an input port is not seen", 0x9B, kA, 0x00, kB, 0xFF},
    };
    for (const Case &c : cases) {
        for (int chip = 0; chip < 2; ++chip) {
            SCOPED_TRACE(std::string(c.what) + ", chip " + std::to_string(chip + 1));
            Board board(Wiring::Loopback);
            const std::uint8_t base = static_cast<std::uint8_t>(4 * chip);
            board.Write(base + kControl, c.control);
            board.Write(base + c.reg, c.value);
            EXPECT_EQ(board.Read(base + c.readReg), c.expected);
            // The other chip sees nothing of it.
            const std::uint8_t other = static_cast<std::uint8_t>(4 - base);
            EXPECT_EQ(board.Read(other + kA), 0xFF);
            EXPECT_EQ(board.Read(other + kB), 0xFF);
            EXPECT_EQ(board.Read(other + kC), 0xFF);
        }
    }
}

TEST(Board, PinsShowWhatIsOnTheWires) {
    Board board(Wiring::Loopback);
    board.Write(3, 0x8A); // A out, C0-3 out, B and C4-7 in
    board.Write(0, 0x81);
    board.Write(2, 0x06);
    EXPECT_EQ(board.Pins(0, Port::A), 0x81);
    EXPECT_EQ(board.Pins(0, Port::B), 0x81);
    EXPECT_EQ(board.Pins(0, Port::C), 0x66);
    EXPECT_EQ(board.Pins(1, Port::A), 0xFF);
}

// What an undriven input reads, per chip: the CMOS part's Port A keeps its last level, Ports B and
// C keep their pull-ups from reset until the pin is first low; the NMOS part's inputs float.
TEST(Board, UndrivenInputsFollowTheChipVariant) {
    std::uint8_t floating = 0;
    {
        SCOPED_TRACE("82C55A: at reset every pin is held at 1");
        Board board(Wiring::Loopback, ChipVariant::Cmos82C55A);
        for (std::uint8_t reg : {kA, kB, kC}) {
            EXPECT_EQ(board.Read(reg, &floating), 0xFF);
            EXPECT_EQ(floating, 0);
        }
    }
    {
        SCOPED_TRACE("82C55A: Port A holds the low it was driven to");
        Board board(Wiring::Loopback, ChipVariant::Cmos82C55A);
        board.Write(kControl, 0x8B); // A out, latch 0
        board.Write(kA, 0x0F);
        board.Write(kControl, 0x9B); // all in: A and its wires keep 0x0F
        EXPECT_EQ(board.Read(kA, &floating), 0x0F);
        EXPECT_EQ(floating, 0);
        EXPECT_EQ(board.Read(kB), 0x0F);
    }
    {
        SCOPED_TRACE("82C55A: Port C pull-ups stay off after a low until reset");
        Board board(Wiring::Loopback, ChipVariant::Cmos82C55A);
        board.Write(kControl, 0x9A); // C0-3 out 0: C4-7 read low
        board.Write(kControl, 0x93); // C4-7 out 0: C0-3 read low
        board.Write(kControl, 0x9B); // both halves in, nothing holds the wires
        EXPECT_EQ(board.Pins(0, Port::C), 0x00);
        board.Read(kC, &floating);
        EXPECT_EQ(floating, 0xFF);
        board.Reset();
        EXPECT_EQ(board.Read(kC, &floating), 0xFF);
        EXPECT_EQ(floating, 0);
    }
    {
        SCOPED_TRACE("82C55A: a Port B or C pull-up goes off at the first low, driven or read");
        // Nothing wired: each pin has only its own pull-up, and only the chip's own output can
        // take it low. A mode word clears the latches, so Port B out drives every B pin low.
        Board board(Wiring::Open, ChipVariant::Cmos82C55A);
        board.Write(kControl, 0x99); // B out at 0, C in
        board.Write(kB, 0xFF);
        board.Write(kControl, 0x9B); // all in again
        board.Read(kB, &floating);
        EXPECT_EQ(floating, 0xFF) << "B drove low once: its pull-ups are off";
        EXPECT_EQ(board.Read(kC, &floating), 0xFF);
        EXPECT_EQ(floating, 0) << "C never was low";
        board.Reset();
        EXPECT_EQ(board.Read(kB, &floating), 0xFF);
        EXPECT_EQ(floating, 0);
    }
    {
        SCOPED_TRACE("8255A: undriven inputs float and read changing levels");
        Board board(Wiring::Loopback, ChipVariant::Nmos8255A);
        board.Write(kControl, 0x8B); // A out, B in: B follows A
        board.Write(kA, 0x5A);
        EXPECT_EQ(board.Read(kB, &floating), 0x5A);
        EXPECT_EQ(floating, 0);
        board.Write(kControl, 0x9B);
        std::uint8_t seen = 0, first = board.Read(kB, &floating);
        EXPECT_EQ(floating, 0xFF);
        for (int i = 0; i < 8; ++i)
            seen = static_cast<std::uint8_t>(seen | (board.Read(kB) ^ first));
        EXPECT_NE(seen, 0) << "a floating input that always reads alike";
    }
}

using Levels = std::pair<std::uint8_t, std::uint8_t>;

// PA0 and PA1 touch and drive 1 against 0; PB0 and PB1 read that wire.
struct Fight {
    explicit Fight(ChipVariant variant, std::uint64_t seed = Board::kDefaultSeed)
        : board(Wiring::Loopback, variant) {
        board.Seed(seed);
        board.Short({0, Port::A, 0}, {0, Port::A, 1});
        board.Write(kControl, 0x8B); // A out, B in
        board.Write(kA, 0x01);
    }
    // Port B's bits 0 and 1, and those of them that read an undefined level.
    Levels ReadB() const {
        std::uint8_t floating = 0, undefined = 0;
        const std::uint8_t value = board.Read(kB, &floating, &undefined);
        EXPECT_EQ(floating, 0);
        return {static_cast<std::uint8_t>(value & 3), undefined};
    }
    Board board;
};

// Through the wires' resistors the NMOS part's weak high loses; two CMOS outputs leave the wire
// near mid-supply, which reads a level drawn from the seed after each change: the same on the
// whole wire, the same for every look until the next write, the same again with the same seed.
TEST(Board, FightingOutputsReadTheVariantsLevel) {
    EXPECT_EQ(Fight(ChipVariant::Nmos8255A).ReadB(), Levels(0, 0));
    EXPECT_EQ(Fight(ChipVariant::Nmos8255A).board.Read(kA), 0x01) << "outputs read their latch";

    std::set<std::uint8_t> levels;
    for (std::uint64_t seed = 0; seed < 32; ++seed) {
        SCOPED_TRACE(seed);
        Fight fight(ChipVariant::Cmos82C55A, seed);
        const auto [level, undefined] = fight.ReadB();
        EXPECT_EQ(undefined, 0x03);
        EXPECT_TRUE(level == 0 || level == 3) << int(level);
        EXPECT_EQ(fight.ReadB().first, level);
        EXPECT_EQ(Fight(ChipVariant::Cmos82C55A, seed).ReadB().first, level);
        levels.insert(level);
        fight.board.Write(kA, 0x03); // both high: no fight, a defined level
        EXPECT_EQ(fight.ReadB(), Levels(3, 0));
    }
    EXPECT_EQ(levels.size(), 2u) << "an undefined level that is always the same";
}

TEST(Board, ContentionIsReportedOncePerFightingWire) {
    Board board(Wiring::Loopback);
    ContentionWatch watch;
    board.Write(kControl, 0x89);               // A and B out, C0-3 in, C4-7 out
    EXPECT_TRUE(watch.Started(board).empty()); // both ends 0
    board.Write(kA, 0x81);
    const auto fights = watch.Started(board);
    ASSERT_EQ(fights.size(), 2u);
    EXPECT_EQ(Describe(fights[0]), "chip 1 PA0 out 1 against chip 1 PB0 out 0");
    EXPECT_EQ(Describe(fights[1]), "chip 1 PA7 out 1 against chip 1 PB7 out 0");
    board.Write(kA, 0x01); // PA0 still fights, PA7 stops
    EXPECT_TRUE(watch.Started(board).empty());
    board.Write(kA, 0x80); // PA7 starts again, PA0 stops
    const auto again = watch.Started(board);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(Describe(again[0]), "chip 1 PA7 out 1 against chip 1 PB7 out 0");
    EXPECT_EQ(board.Read(kB), 0x00); // output pins read their latch
}

} // namespace
} // namespace portwerk::sim
