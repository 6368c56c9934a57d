// Soak: a long run of random well-formed frames through the real firmware in the emulator, flat
// out, each byte at the pace a PC might send it. After every frame the registers that the
// firmware's bus cycles left in the pin-level chips must equal the register model's, every read
// must be answered with the model's byte, and no bus cycle may break the 8255A timing.
//
//   firmware_soak_test [--frames=N] [--seed=N] [--firmware=ELF] [gtest flags]
//   (default 10000 frames, seed 1, the build's firmware)

#include "sim/rig/emulated_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace portwerk::sim {
namespace {

int gFrames = 10000;
unsigned gSeed = 1;
std::string gFirmware = PORTWERK_FIRMWARE_ELF;

using Bytes = std::vector<std::uint8_t>;

constexpr Cycle kMs = 16'000;
// After each byte: room for the reply's start (the turnaround) and the bus cycle.
constexpr Cycle kSettle = 2'000;
// The turnaround the firmware must meet, and how late a received byte may be taken: the same
// limits as the firmware's own tests.
constexpr Cycle kTurnaroundLimit = 320;
constexpr Cycle kReceiveLagLimit = 4;
// Pauses inside a frame stay below the firmware's 100 ms frame time-out with room for its 1 ms tick.
constexpr Cycle kLongestPauseInFrame = 90 * kMs;

struct Frame {
    Bytes bytes;
    bool read;
};

// One random frame of the kinds the tool sends (mode-0 mode words, port writes, reads of any
// register) plus bit set/reset words, which the tool never sends but the firmware must pass on.
Frame RandomFrame(std::mt19937 &random) {
    auto below = [&](unsigned n) { return static_cast<std::uint8_t>(random() % n); };
    const std::uint8_t address = below(8);
    switch (below(6)) {
    case 0: {
        const auto word =
            static_cast<std::uint8_t>(0x80 | (below(2) << 4) | (below(2) << 3) | (below(2) << 1) | below(2));
        return {{1, static_cast<std::uint8_t>(address | 3), word}, false};
    }
    case 1:
        return {{1, static_cast<std::uint8_t>(address | 3), below(16)}, false};
    case 2:
    case 3:
        return {{1, address, below(256)}, false};
    default:
        return {{2, address}, true};
    }
}

// The pause before each byte after the first: as the tool sends (10 ms and a little), back to
// back at line rate, or anything up to just under the frame time-out.
Cycle PauseInFrame(std::mt19937 &random, int style) {
    switch (style) {
    case 0:
        return 10 * kMs + random() % (2 * kMs);
    case 1:
        return 0;
    default:
        return random() % kLongestPauseInFrame;
    }
}

// Silence before a frame: none, a user's click later, or long enough for the firmware's
// millisecond count to move on by up to a second (it wraps every 65.5 s).
Cycle PauseBeforeFrame(std::mt19937 &random) {
    switch (random() % 4) {
    case 0:
        return 0;
    case 1:
        return random() % kMs; // any phase of the 1 ms tick
    case 2:
        return random() % (150 * kMs);
    default:
        return random() % (1000 * kMs);
    }
}

std::string RegistersOf(const Board &board) {
    std::ostringstream text;
    for (int chip = 0; chip < 2; ++chip) {
        const Ppi8255 &c = board.Chip(chip);
        text << "chip " << chip + 1 << ": mode " << int(c.ModeWord()) << " A " << int(c.Latch(Port::A))
             << " B " << int(c.Latch(Port::B)) << " C " << int(c.Latch(Port::C)) << "; ";
    }
    return text.str();
}

bool SameRegisters(const Board &a, const Board &b) {
    for (int chip = 0; chip < 2; ++chip) {
        if (a.Chip(chip).ModeWord() != b.Chip(chip).ModeWord())
            return false;
        for (Port port : {Port::A, Port::B, Port::C})
            if (a.Chip(chip).Latch(port) != b.Chip(chip).Latch(port))
                return false;
    }
    return true;
}

std::string Describe(const Bytes &bytes) {
    std::string text;
    for (std::uint8_t b : bytes)
        text.append(text.empty() ? "" : ",").append(std::to_string(b));
    return text;
}

TEST(FirmwareSoak, RandomFramesMatchTheRegisterModel) {
    std::string error;
    auto board = EmulatedBoard::Create(gFirmware, Wiring::Loopback, &error);
    ASSERT_TRUE(board) << error;
    ASSERT_TRUE(board->RunFor(5 * kMs)) << board->Stopped();
    Board model(Wiring::Loopback);
    std::mt19937 random(gSeed);

    const auto wallStart = std::chrono::steady_clock::now();
    const Cycle emulatedStart = board->Now();
    int mismatches = 0, reads = 0, busCycles = 0;
    for (int i = 0; i < gFrames; ++i) {
        const Frame frame = RandomFrame(random);
        const int style = static_cast<int>(random() % 3);
        Bytes replies;
        Cycle pause = PauseBeforeFrame(random);
        for (std::uint8_t byte : frame.bytes) {
            const Bytes got = board->Exchange(Bytes{byte}, kSettle, pause);
            replies.insert(replies.end(), got.begin(), got.end());
            pause = PauseInFrame(random, style);
        }
        ASSERT_TRUE(board->Stopped().empty()) << board->Stopped();

        Bytes expected;
        const std::uint8_t address = frame.bytes[1];
        if (frame.read) {
            expected.push_back(model.Read(address));
            ++reads;
            busCycles += (address & 3) != 3; // the control register is answered without a cycle
        } else {
            model.Write(address, frame.bytes[2]);
            ++busCycles;
        }
        const Board &registers = board->Pins().Registers();
        if (replies != expected || !SameRegisters(registers, model)) {
            if (++mismatches <= 10)
                ADD_FAILURE() << "frame " << i << " (" << Describe(frame.bytes) << "): replies {"
                              << Describe(replies) << "}, expected {" << Describe(expected)
                              << "}\n  firmware " << RegistersOf(registers) << "\n  model    "
                              << RegistersOf(model);
        }
    }

    const double wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double emulatedSeconds = static_cast<double>(board->Now() - emulatedStart) / board->ClockHz();
    const ViolationLog &violations = board->Violations();
    const auto &turnarounds = board->Line().Turnarounds();
    const Cycle longestTurnaround = turnarounds.empty() ? 0 : *std::ranges::max_element(turnarounds);

    EXPECT_EQ(mismatches, 0);
    // Random mode words put outputs against each other on the loopback wires and leave Port C
    // inputs floating once their pull-ups are off, and random control words set modes 1 and 2,
    // which the models take as mode 0: reported, and nothing else may be.
    const int contention = violations.Count(TimingRule::PortContention);
    const int floating = violations.Count(TimingRule::FloatingPortRead);
    const int timing =
        violations.Total() - contention - floating - violations.Count(TimingRule::UnmodelledMode);
    EXPECT_EQ(timing, 0) << violations.Summary();
    EXPECT_EQ(board->Pins().CycleCount(), busCycles) << "one bus cycle per frame, none for a control read";
    EXPECT_EQ(static_cast<int>(turnarounds.size()), reads);
    EXPECT_LE(longestTurnaround, kTurnaroundLimit);
    EXPECT_LE(board->Line().MaxReceiveLag(), kReceiveLagLimit);

    std::cout << "soak: " << gFrames << " frames (" << reads << " reads, " << busCycles
              << " bus cycles), seed " << gSeed << ", " << emulatedSeconds << " s emulated in " << wallSeconds
              << " s, " << mismatches << " mismatches, " << timing << " timing violations (" << contention
              << " wires with fighting outputs, " << floating
              << " reads of floating inputs), longest turnaround " << longestTurnaround
              << " cycles, receive lag " << board->Line().MaxReceiveLag() << " cycles\n";
    RecordProperty("frames", gFrames);
    RecordProperty("mismatches", mismatches);
    RecordProperty("violations", timing);
    RecordProperty("port_contention", contention);
    RecordProperty("floating_port_reads", floating);
    RecordProperty("wall_ms", static_cast<int>(wallSeconds * 1000));
}

} // namespace
} // namespace portwerk::sim

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--frames="))
            portwerk::sim::gFrames = std::atoi(argv[i] + 9);
        else if (arg.starts_with("--seed="))
            portwerk::sim::gSeed = static_cast<unsigned>(std::strtoul(argv[i] + 7, nullptr, 10));
        else if (arg.starts_with("--firmware="))
            portwerk::sim::gFirmware = argv[i] + 11;
        else {
            std::cerr << "unknown argument " << arg << "\nusage: " << argv[0]
                      << " [--frames=N] [--seed=N] [--firmware=ELF] [gtest flags]\n";
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
