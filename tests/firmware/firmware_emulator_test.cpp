// The real firmware (its AVR ELF file) in the emulator, on two pin-level 8255 chips, fed
// through its UART at the line's timing. Time is emulated, the emulator runs flat out.
#include "sim/board/frame_decoder.h"
#include "sim/rig/emulated_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace portwerk::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr Cycle kMs = 16'000;
// After a frame's last byte: room for the reply's start (the turnaround) and the bus cycle.
constexpr Cycle kSettle = 2'000;
// The turnaround the firmware must meet: last stop bit in to first start bit out.
constexpr Cycle kTurnaroundLimit = 320;
// Bytes reach the receiver between instructions, so up to one instruction late.
constexpr Cycle kInstructionCycles = 4;

std::string Report(const ViolationLog &log) {
    std::string text = log.Summary();
    for (const Violation &v : log.First())
        text += Describe(v) + "\n";
    return text;
}

class Firmware : public ::testing::Test {
protected:
    void Boot(Wiring wiring = Wiring::Loopback, ChipVariant chip = ChipVariant::Cmos82C55A) {
        std::string error;
        board_ = EmulatedBoard::Create(PORTWERK_FIRMWARE_ELF, wiring, &error, chip);
        ASSERT_TRUE(board_) << error;
        ASSERT_TRUE(board_->RunFor(5 * kMs)) << board_->Stopped();
    }
    void SetUp() override { Boot(); }
    // Violations of these rules are what the test is about, or do not matter to it.
    void Allow(TimingRule rule) { allowed_.push_back(rule); }
    void TearDown() override {
        if (board_) {
            int unexpected = board_->Violations().Total();
            for (TimingRule rule : allowed_)
                unexpected -= board_->Violations().Count(rule);
            EXPECT_EQ(unexpected, 0) << Report(board_->Violations());
        }
    }

    Bytes Send(const Bytes &bytes) { return board_->Exchange(bytes, kSettle); }
    void Write(std::uint8_t address, std::uint8_t value) { EXPECT_EQ(Send({1, address, value}), Bytes{}); }
    std::optional<std::uint8_t> Read(std::uint8_t address) {
        const Bytes reply = Send({2, address});
        if (reply.size() != 1)
            return std::nullopt;
        return reply[0];
    }
    void Quiet(Cycle cycles) { ASSERT_TRUE(board_->RunFor(cycles)); }
    const Ppi8255 &Chip(int chip) const { return board_->Pins().Registers().Chip(chip); }

    std::unique_ptr<EmulatedBoard> board_;
    std::vector<TimingRule> allowed_;
};

TEST_F(Firmware, PowerUpResetsBothChipsAndLeavesTheBusIdle) {
    const auto &pulses = board_->Pins().ResetPulses();
    ASSERT_EQ(pulses.size(), 1u);
    EXPECT_GE(static_cast<double>(pulses[0]) * board_->Pins().CycleNs(), 50'000.0);
    const BusLines &lines = board_->Pins().Lines();
    EXPECT_FALSE(lines.reset);
    EXPECT_TRUE(lines.cs[0] && lines.cs[1] && lines.rd && lines.wr);
    EXPECT_TRUE(lines.addressDriven);
    EXPECT_EQ(lines.dataDriven, 0);    // released,
    EXPECT_EQ(lines.dataPulled, 0xFF); // with the AVR's pull-ups on
    EXPECT_EQ(Chip(0).ModeWord(), 0x9B);
    EXPECT_EQ(Chip(1).ModeWord(), 0x9B);
}

TEST(FirmwareStart, ClearsTheResetCauseAndKeepsTheWatchdogOff) {
    constexpr std::uint16_t kMcusr = 0x54, kWdtcsr = 0x60;
    constexpr std::uint8_t kWdrf = 0x08, kWde = 0x08;
    std::string error;
    auto board = EmulatedBoard::Create(PORTWERK_FIRMWARE_ELF, Wiring::Loopback, &error);
    ASSERT_TRUE(board) << error;
    // As after a watchdog reset: the cause flag set, and with it the watchdog on.
    board->DataByte(kMcusr) = kWdrf;
    board->DataByte(kWdtcsr) = kWde;
    ASSERT_TRUE(board->RunFor(5 * kMs));
    EXPECT_EQ(board->DataByte(kMcusr), 0);
    EXPECT_EQ(board->DataByte(kWdtcsr) & kWde, 0);
    EXPECT_EQ(board->Exchange(Bytes{2, 0}, kSettle), Bytes{0xFF});
}

// Every group out on the loopback wiring: the latches read back, and every wire whose two outputs
// differ is reported once, with its pins and levels.
TEST_F(Firmware, WritesAndReadsBackEveryPortOfBothChips) {
    Allow(TimingRule::PortContention);
    for (int chip = 0; chip < 2; ++chip) {
        SCOPED_TRACE(chip + 1);
        const auto base = static_cast<std::uint8_t>(4 * chip);
        const std::uint8_t values[3] = {static_cast<std::uint8_t>(0xA5 ^ chip), 0x0F, 0xF0};
        Write(base + 3, 0x80); // all ports out
        for (std::uint8_t reg = 0; reg < 3; ++reg)
            Write(base + reg, values[reg]);
        for (std::uint8_t reg = 0; reg < 3; ++reg)
            EXPECT_EQ(Read(base + reg), values[reg]); // output ports read back their latches
        EXPECT_EQ(Chip(chip).ModeWord(), 0x80);
        EXPECT_EQ(Chip(chip).Latch(Port::A), values[0]);
        EXPECT_EQ(Chip(chip).Latch(Port::B), values[1]);
        EXPECT_EQ(Chip(chip).Latch(Port::C), values[2]);
    }
    EXPECT_EQ(board_->Pins().CycleCount(), 2 * (4 + 3));
    // Chip 1: A 0xA5 against B 0, then B 0x0F, then C 0xF0 (low half 0 against high half 1);
    // chip 2 likewise with A 0xA4: 4 + 2 + 4 and 3 + 3 + 4 wires.
    EXPECT_EQ(board_->Violations().Count(TimingRule::PortContention), 20);
    ASSERT_FALSE(board_->Violations().First().empty());
    EXPECT_EQ(
        Describe(board_->Violations().First()[0]).substr(Describe(board_->Violations().First()[0]).find(':')),
        ": two outputs on one port wire: chip 1 PA0 out 1 against chip 1 PB0 out 0");
}

// One end of each wire out, the other in: nothing to report.
TEST_F(Firmware, PatternsThatDoNotFightAreNotReported) {
    for (std::uint8_t base : {0, 4}) {
        Write(base + 3, 0x8A); // A and C0-3 out, B and C4-7 in
        Write(base + 0, 0xA5);
        Write(base + 2, 0x0C);
        EXPECT_EQ(Read(base + 1), 0xA5);
        EXPECT_EQ(Read(base + 2), 0xCC);
        Write(base + 3, 0x91); // the other way round
        Write(base + 1, 0x5A);
        Write(base + 2, 0x30);
        EXPECT_EQ(Read(base + 0), 0x5A);
        EXPECT_EQ(Read(base + 2), 0x33);
    }
}

TEST_F(Firmware, TouchesOnlyTheAddressedChip) {
    Write(7, 0x82);
    Write(4, 0x77);
    EXPECT_EQ(Chip(0).ModeWord(), 0x9B);
    EXPECT_EQ(Chip(0).Latch(Port::A), 0);
    EXPECT_EQ(Read(0), 0xFF); // chip 1 Port A still input, its loopback partner too
}

struct Loop {
    std::uint8_t mode;
    std::uint8_t writeReg;
    std::uint8_t value;
    std::uint8_t readReg;
    std::uint8_t expected;
};

void PrintTo(const Loop &c, std::ostream *os) {
    *os << "mode " << int(c.mode) << ", write " << int(c.value) << " to " << int(c.writeReg) << ", read "
        << int(c.readReg);
}

class FirmwareLoopback : public Firmware, public ::testing::WithParamInterface<Loop> {};

// Input ports read the pins, which the loopback wiring ties to the partner port.
TEST_P(FirmwareLoopback, InputReadsThePartnerPort) {
    const Loop &c = GetParam();
    for (std::uint8_t base : {0, 4}) {
        SCOPED_TRACE(base);
        Write(base + 3, c.mode);
        Write(base + c.writeReg, c.value);
        EXPECT_EQ(Read(base + c.readReg), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(ModeWords, FirmwareLoopback,
                         ::testing::Values(Loop{0x82, 0, 0x96, 1, 0x96},  // A out, B in
                                           Loop{0x90, 1, 0x3C, 0, 0x3C},  // B out, A in
                                           Loop{0x88, 2, 0x05, 2, 0x55},  // C low out, C high in
                                           Loop{0x81, 2, 0xA0, 2, 0xAA},  // C high out, C low in
                                           Loop{0x9B, 0, 0x12, 0, 0xFF},  // all in: nothing drives
                                           Loop{0x80, 0, 0x00, 0, 0x00}), // an output of 0 reads 0
                         [](const auto &info) { return "mode_" + std::to_string(info.param.mode); });

TEST_F(Firmware, OpenInputsReadHigh) {
    Boot(Wiring::Open);
    Write(3, 0x82);
    Write(0, 0x00);
    EXPECT_EQ(Read(1), 0xFF);
    EXPECT_EQ(Read(0), 0x00);
    EXPECT_EQ(Read(6), 0xFF); // chip 2 untouched: all input
}

TEST_F(Firmware, BitSetResetOnPortC) {
    Boot(Wiring::Open); // both halves out
    Write(7, 0x80);
    for (std::uint8_t word : {0x0F, 0x01, 0x07, 0x0E}) // set PC7, PC0, PC3, reset PC7
        Write(7, word);
    EXPECT_EQ(Read(6), 0x09);
    EXPECT_EQ(Chip(1).ModeWord(), 0x80); // a bit word is no mode word
}

TEST_F(Firmware, ModeWordClearsTheOutputs) {
    Write(3, 0x82);
    Write(0, 0xFF);
    Write(3, 0x82);
    EXPECT_EQ(Read(0), 0x00);
}

TEST_F(Firmware, ControlRegisterReadsAnswerFFWithoutABusCycle) {
    const int before = board_->Pins().CycleCount();
    EXPECT_EQ(Read(3), 0xFF);
    EXPECT_EQ(Read(7), 0xFF);
    EXPECT_EQ(board_->Pins().CycleCount(), before);
}

TEST_F(Firmware, TruncatedFrameIsAbandonedAfterSilence) {
    Write(3, 0x82);
    EXPECT_EQ(Send({1, 0}), Bytes{}); // a write that lost its value
    Quiet(110 * kMs);
    EXPECT_EQ(Read(0), 0x00); // "2" was a command again, not the missing value
    EXPECT_EQ(Chip(0).Latch(Port::A), 0x00);
}

TEST_F(Firmware, SlowFrameWithinTheTimeOutStillCounts) {
    Write(3, 0x82);
    EXPECT_EQ(Send({1, 0}), Bytes{});
    Quiet(90 * kMs);
    EXPECT_EQ(Send({0x33}), Bytes{});
    EXPECT_EQ(Chip(0).Latch(Port::A), 0x33);
}

TEST_F(Firmware, GarbageIsSkipped) {
    Write(3, 0x82);
    Write(0, 0x42);
    EXPECT_EQ(Send({0x00, 0xFF, 0x80, 0x03, 0x9B, 0x10}), Bytes{});
    EXPECT_EQ(Read(0), 0x42);
    // A stray command byte swallows what follows until its frame ends or times out.
    EXPECT_EQ(Send({0x55, 0x02}), Bytes{});
    Quiet(110 * kMs);
    Write(0, 0xAA);
    EXPECT_EQ(Read(0), 0xAA);
}

TEST_F(Firmware, FrameForAnAddressAboveSevenIsIgnored) {
    Write(3, 0x82);
    EXPECT_EQ(Send({1, 8, 2}), Bytes{}); // the 2 is its value, no command
    EXPECT_EQ(Read(0), 0x00);
    EXPECT_EQ(Send({2, 0xFF}), Bytes{});
    EXPECT_EQ(board_->Pins().CycleCount(), 2);
}

TEST_F(Firmware, DamagedByteAbandonsTheFrame) {
    board_->Line().Send(Bytes{2}, board_->Now());
    board_->Line().SendBroken(1, board_->Now()); // would have been the address
    // Its low stop bit would swallow a start bit right behind it: the line idles for a byte time.
    Quiet(board_->Line().SendEnd() + board_->Line().LineByteCycles() - board_->Now());
    EXPECT_EQ(Send({6}), Bytes{}); // not taken as the address either
    EXPECT_EQ(Read(1), 0xFF);
}

TEST_F(Firmware, BackToBackFramesAtFullLineRate) {
    Bytes stream;
    Bytes expected;
    stream.insert(stream.end(), {1, 3, 0x82, 1, 7, 0x90});
    for (int i = 0; i < 40; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 37);
        stream.insert(stream.end(), {1, 0, v, 2, 1, 1, 5, v, 2, 4});
        expected.insert(expected.end(), {v, v});
    }
    const Bytes replies = Send(stream);
    EXPECT_EQ(replies.size(), expected.size());
    for (std::size_t i = 0; i < std::min(replies.size(), expected.size()); ++i)
        EXPECT_EQ(replies[i], expected[i]) << "reply " << i;
    EXPECT_LE(board_->Line().MaxReceiveLag(), kInstructionCycles);
    EXPECT_LE(*std::max_element(board_->Line().Turnarounds().begin(), board_->Line().Turnarounds().end()),
              kTurnaroundLimit);
}

TEST(FirmwareTiming, TooShortStrobesAreCaught) {
    std::string error;
    auto board = EmulatedBoard::Create(PORTWERK_SHORT_STROBES_ELF, Wiring::Loopback, &error);
    ASSERT_TRUE(board) << error;
    ASSERT_TRUE(board->RunFor(5 * kMs));
    EXPECT_EQ(board->Exchange(Bytes{1, 3, 0x82, 1, 0, 0x42, 2, 1}, kSettle), Bytes{0x42});
    EXPECT_EQ(board->Violations().Count(TimingRule::WritePulse), 2);
    EXPECT_EQ(board->Violations().Count(TimingRule::ReadDataDelay), 2); // both data port reads
    EXPECT_EQ(board->Violations().Total(), 4) << Report(board->Violations());
}

// Firmwares whose USART the line cannot talk to: the rig names the set-up, and the bytes come
// through as garbled as on a real line.
struct LineSetUp {
    const char *name;
    const char *elf;
    const char *named;
};

void PrintTo(const LineSetUp &c, std::ostream *os) {
    *os << c.name;
}

class FirmwareLineSetUp : public ::testing::TestWithParam<LineSetUp> {};

TEST_P(FirmwareLineSetUp, IsReportedAndGarblesTheBytes) {
    std::string error;
    auto board = EmulatedBoard::Create(GetParam().elf, Wiring::Loopback, &error);
    ASSERT_TRUE(board) << error;
    ASSERT_TRUE(board->RunFor(5 * kMs));
    EXPECT_NE(board->Exchange(Bytes{1, 3, 0x82, 1, 0, 0x42, 2, 1}, kSettle), Bytes{0x42});
    EXPECT_EQ(board->Violations().Count(TimingRule::LineFormat), 1) << Report(board->Violations());
    ASSERT_FALSE(board->Violations().First().empty());
    EXPECT_NE(Describe(board->Violations().First()[0]).find(GetParam().named), std::string::npos)
        << Report(board->Violations());
}

INSTANTIATE_TEST_SUITE_P(Mutants, FirmwareLineSetUp,
                         ::testing::Values(LineSetUp{"baud_19200", PORTWERK_19200_BAUD_ELF, "19231 baud 8N1"},
                                           LineSetUp{"framing_7n1", PORTWERK_7N1_ELF, "9615 baud 7N1"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Wiring faults on the board: the firmware meets each as it would meet the bad joint, and the
// same frames bring other answers (and, where the bus itself is bad, violations).
struct BadJoint {
    const char *name;
    std::vector<const char *> faults;
    Bytes frames;
    Bytes healthy; // the replies without the fault
    Bytes replies; // with it
    std::optional<TimingRule> reported;
};

void PrintTo(const BadJoint &c, std::ostream *os) {
    *os << c.name;
}

class FirmwareBadJoint : public ::testing::TestWithParam<BadJoint> {};

TEST_P(FirmwareBadJoint, ChangesTheAnswers) {
    const BadJoint &c = GetParam();
    for (const bool faulty : {false, true}) {
        SCOPED_TRACE(faulty ? "with the fault" : "healthy");
        std::string error;
        auto board = EmulatedBoard::Create(PORTWERK_FIRMWARE_ELF, Wiring::Loopback, &error);
        ASSERT_TRUE(board) << error;
        for (const char *given : faulty ? c.faults : std::vector<const char *>{}) {
            const auto fault = ParseFault(given, &error);
            ASSERT_TRUE(fault) << error;
            board->Inject(*fault);
        }
        ASSERT_TRUE(board->RunFor(5 * kMs));
        EXPECT_EQ(board->Exchange(c.frames, kSettle), faulty ? c.replies : c.healthy);
        if (faulty && c.reported) {
            EXPECT_GT(board->Violations().Count(*c.reported), 0) << Report(board->Violations());
        } else {
            EXPECT_EQ(board->Violations().Total(), 0) << Report(board->Violations());
        }
    }
}

// Chip 1 with Port A out and B in (0x82) unless told otherwise.
INSTANTIATE_TEST_SUITE_P(
    Faults, FirmwareBadJoint,
    ::testing::Values(
        BadJoint{"pin_stuck0", {"chip1.PA3=stuck0"}, {1, 3, 0x82, 1, 0, 0xFF, 2, 1}, {0xFF}, {0xF7}, {}},
        BadJoint{"pin_stuck1", {"chip2.PB7=stuck1"}, {1, 7, 0x82, 1, 4, 0x00, 2, 5}, {0x00}, {0x80}, {}},
        // C0-3 out, C4-7 in: PC5 no longer hears PC1 and reads the pull-up
        BadJoint{"pin_open", {"chip1.PC5=open"}, {1, 3, 0x88, 1, 2, 0x00, 2, 2}, {0x00}, {0x20}, {}},
        // PA2 drives 1 against PA3's 0 through the short: the low side wins on both wires
        BadJoint{"pins_shorted",
                 {"chip1.PA2~chip1.PA3=short"},
                 {1, 3, 0x82, 1, 0, 0x04, 2, 1},
                 {0x04},
                 {0x00},
                 TimingRule::PortContention},
        BadJoint{"wires_swapped",
                 {"chip1.PB0~chip1.PB1=swap"},
                 {1, 3, 0x82, 1, 0, 0x01, 2, 1},
                 {0x01},
                 {0x02},
                 {}},
        // every byte the chips take and every byte the AVR reads loses bit 4
        BadJoint{"data_line_stuck0",
                 {"bus.D4=stuck0"},
                 {1, 3, 0x82, 1, 0, 0xFF, 2, 1},
                 {0xFF},
                 {0xEF},
                 TimingRule::BusContention},
        // the mode word arrives as 0x92 (A in), and bit 4 reads 1 whatever the chip drives
        BadJoint{"data_line_stuck1",
                 {"bus.D4=stuck1"},
                 {1, 3, 0x82, 1, 0, 0x00, 2, 1},
                 {0x00},
                 {0xFF},
                 TimingRule::BusContention},
        // the chips take bit 4 from a floating line, the AVR reads its own pull-up there
        BadJoint{"data_line_open",
                 {"bus.D4=open"},
                 {1, 3, 0x82, 1, 0, 0x00, 2, 1},
                 {0x00},
                 {0x10},
                 TimingRule::FloatingWrite},
        // A0 held low: the control word lands in Port C, Port B reads Port A's input pins
        BadJoint{
            "address_line_stuck0", {"bus.A0=stuck0"}, {1, 3, 0x82, 1, 0, 0x55, 2, 1}, {0x55}, {0xFF}, {}},
        // chip 2 never selected: its read finds only the AVR's pull-ups on the bus
        BadJoint{"chip_select_open", {"bus.CS2=open"}, {1, 7, 0x82, 1, 4, 0x00, 2, 5}, {0x00}, {0xFF}, {}},
        BadJoint{"two_faults",
                 {"chip1.PA3=stuck0", "chip1.PB0~chip1.PB1=swap"},
                 {1, 3, 0x82, 1, 0, 0x09, 2, 1},
                 {0x09},
                 {0x02},
                 {}}),
    [](const auto &info) { return std::string(info.param.name); });

// The firmware and the simulated board (portwerk-board's frame decoder on the same register
// model), fed the same random byte stream, must answer byte for byte alike and end in the same
// register state. The stream is mostly valid frames, with stray bytes and frames for addresses
// above 7 mixed in.
struct Differential {
    Wiring wiring;
    ChipVariant chip;
    unsigned seed;
};

std::string Name(const Differential &d) {
    return std::string(d.wiring == Wiring::Open ? "open" : "loopback") +
           (d.chip == ChipVariant::Nmos8255A ? "_8255a_" : "_82c55a_") + std::to_string(d.seed);
}

void PrintTo(const Differential &d, std::ostream *os) {
    *os << Name(d);
}

class FirmwareDifferential : public Firmware, public ::testing::WithParamInterface<Differential> {};

Bytes RandomStream(unsigned seed, int frames) {
    std::mt19937 random(seed);
    auto below = [&](unsigned n) { return static_cast<std::uint8_t>(random() % n); };
    auto address = [&] { return below(20) == 0 ? static_cast<std::uint8_t>(8 + below(248)) : below(8); };
    Bytes stream;
    for (int i = 0; i < frames; ++i) {
        switch (below(10)) {
        case 0: { // a stray byte where a frame starts: anything but a command
            const std::uint8_t stray = below(254);
            stream.push_back(stray < 1 ? stray : static_cast<std::uint8_t>(stray + 2));
            break;
        }
        case 1:
        case 2: { // a control word: mode word or bit set/reset
            const auto word = static_cast<std::uint8_t>(
                below(2) ? (0x80 | (below(2) << 4) | (below(2) << 3) | (below(2) << 1) | below(2))
                         : below(16));
            stream.insert(stream.end(), {1, static_cast<std::uint8_t>(below(8) | 3), word});
            break;
        }
        case 3:
        case 4:
        case 5:
            // values 1 and 2 often, which must not pass for commands
            stream.insert(stream.end(), {1, address(), below(4) == 0 ? below(3) : below(256)});
            break;
        default:
            stream.insert(stream.end(), {2, address()});
            break;
        }
    }
    return stream;
}

TEST_P(FirmwareDifferential, AnswersLikeTheSimulatedBoard) {
    Boot(GetParam().wiring, GetParam().chip);
    // Random mode words put outputs against each other on the loopback wires, and on the NMOS
    // chip leave inputs floating: both boards see the same, and the rig reports it.
    Allow(TimingRule::PortContention);
    Allow(TimingRule::FloatingPortRead);
    // Random writes to a control register set modes 1 and 2 too, which both models take as mode 0.
    Allow(TimingRule::UnmodelledMode);
    const Bytes stream = RandomStream(GetParam().seed, 1500);

    Board model(GetParam().wiring, GetParam().chip);
    FrameDecoder decoder;
    std::vector<FrameEvent> events;
    const auto at = FrameDecoder::Clock::now(); // back to back: no frame times out
    for (std::uint8_t byte : stream)
        decoder.Feed(byte, at, &events);
    Bytes expected;
    for (const FrameEvent &e : events) {
        if (e.kind == FrameEvent::Kind::Write)
            model.Write(e.address, e.value);
        else if (e.kind == FrameEvent::Kind::Read)
            expected.push_back(model.Read(e.address));
    }

    const Bytes replies = Send(stream);
    ASSERT_EQ(replies.size(), expected.size());
    const auto mismatch = std::mismatch(replies.begin(), replies.end(), expected.begin());
    EXPECT_TRUE(mismatch.first == replies.end())
        << "first difference at reply " << (mismatch.first - replies.begin());
    for (int chip = 0; chip < 2; ++chip) {
        EXPECT_EQ(Chip(chip).ModeWord(), model.Chip(chip).ModeWord());
        for (Port port : {Port::A, Port::B, Port::C})
            EXPECT_EQ(Chip(chip).Latch(port), model.Chip(chip).Latch(port));
    }
    EXPECT_LE(board_->Line().MaxReceiveLag(), kInstructionCycles);
}

INSTANTIATE_TEST_SUITE_P(Seeds, FirmwareDifferential,
                         ::testing::Values(Differential{Wiring::Loopback, ChipVariant::Cmos82C55A, 1},
                                           Differential{Wiring::Loopback, ChipVariant::Cmos82C55A, 2},
                                           Differential{Wiring::Open, ChipVariant::Cmos82C55A, 3},
                                           Differential{Wiring::Loopback, ChipVariant::Nmos8255A, 4},
                                           Differential{Wiring::Open, ChipVariant::Nmos8255A, 5}),
                         [](const auto &info) { return Name(info.param); });

// The figures of the firmware's bus cycles and reply time, checked against the minima and
// printed (and recorded in the test results) for the record.
TEST_F(Firmware, BusCycleAndTurnaroundFigures) {
    board_->Pins().RecordCycles(true);
    Write(3, 0x82);
    // Frames start at every phase of the firmware's 1 ms tick (in steps of 37 cycles), so the
    // figures include replies delayed by the tick's interrupt.
    for (int i = 0; i < 450; ++i) {
        const auto value = static_cast<std::uint8_t>(i);
        const Cycle phase = static_cast<Cycle>(i) * 37 % kMs;
        EXPECT_EQ(board_->Exchange(Bytes{1, 0, value, 2, 1}, kSettle, phase), Bytes{value});
    }
    struct Range {
        Cycle min = ~Cycle{0}, max = 0;
        void Add(Cycle v) { min = std::min(min, v), max = std::max(max, v); }
    } writeStrobe, writeSetup, writeData, readStrobe, readSetup, readSample, turnaround;
    for (const BusCycleRecord &c : board_->Pins().TakeCycles()) {
        if (c.kind == BusCycleKind::Write) {
            writeStrobe.Add(c.strobe), writeSetup.Add(c.addressSetup), writeData.Add(c.dataSetup);
        } else {
            readStrobe.Add(c.strobe), readSetup.Add(c.addressSetup), readSample.Add(c.sampleDelay);
        }
    }
    for (Cycle t : board_->Line().Turnarounds())
        turnaround.Add(t);
    EXPECT_LE(turnaround.max, kTurnaroundLimit);
    EXPECT_GE(static_cast<double>(writeStrobe.min) * board_->Pins().CycleNs(), 400.0);
    EXPECT_GE(static_cast<double>(readStrobe.min) * board_->Pins().CycleNs(), 300.0);

    auto show = [&](const char *name, const Range &r) {
        std::cout << "  " << name << ": " << r.min << ".." << r.max << " cycles\n";
        RecordProperty(name, std::to_string(r.min) + ".." + std::to_string(r.max));
    };
    std::cout << "Emulated cycles at 16 MHz (62.5 ns):\n";
    show("write_strobe", writeStrobe);
    show("write_address_setup", writeSetup);
    show("write_data_setup", writeData);
    show("read_strobe", readStrobe);
    show("read_address_setup", readSetup);
    show("read_first_sample", readSample);
    show("turnaround", turnaround);
}

} // namespace
} // namespace portwerk::sim
