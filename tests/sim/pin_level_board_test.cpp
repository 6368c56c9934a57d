// The pin-level 8255 model on its own: hand-made bus sequences, one fault each, must be caught
// as exactly that fault, and a clean cycle must reach the register model.
#include "sim/rig/pin_level_board.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace portwerk::sim {
namespace {

// Drives the bus lines by hand, time in cycles of 62.5 ns (16 MHz).
class Bus {
public:
    explicit Bus(ChipVariant variant = ChipVariant::Cmos82C55A) : board_(Wiring::Loopback, 16e6, variant) {
        lines_.addressDriven = true;
        lines_.reset = true;
        At(1000, [](BusLines &l) { l.reset = false; }); // a clean power-up reset
    }

    void At(Cycle dt, const std::function<void(BusLines &)> &change) {
        t_ += dt;
        change(lines_);
        board_.Update(lines_, t_);
    }
    void Sample(Cycle dt) {
        t_ += dt;
        board_.Sampled(0xFF, t_);
    }

    // A write cycle with the given phase lengths; the defaults meet every minimum.
    struct Write {
        std::uint8_t address = 0;
        std::uint8_t value = 0x5A;
        Cycle dataAfterAddress = 1;
        Cycle strobeAfterData = 1;
        Cycle strobe = 7;       // 437.5 ns >= 400
        Cycle addressHold = 1;  // 62.5 ns >= 20
        Cycle releaseAfter = 1; // data released after the address
        bool driveData = true;
    };
    void Run(const Write &w) {
        const int chip = (w.address >> 2) & 1;
        At(20, [&](BusLines &l) {
            l.address = w.address & 3;
            l.cs[chip] = false;
        });
        if (w.driveData)
            At(w.dataAfterAddress, [&](BusLines &l) {
                l.dataDriven = 0xFF;
                l.data = w.value;
            });
        At(w.strobeAfterData, [](BusLines &l) { l.wr = false; });
        At(w.strobe, [](BusLines &l) { l.wr = true; });
        At(w.addressHold, [&](BusLines &l) { l.cs[chip] = true; });
        At(w.releaseAfter, [](BusLines &l) { l.dataDriven = 0; });
    }

    struct Read {
        std::uint8_t address = 0;
        Cycle strobeAfterAddress = 1;
        Cycle sampleAfterStrobe = 6; // (6 - 1.5) x 62.5 = 281 ns >= 250
        Cycle strobeAfterSample = 2; // /RD low 8 cycles = 500 ns >= 300
        Cycle addressHold = 1;
        bool sample = true;
    };
    void Run(const Read &r) {
        const int chip = (r.address >> 2) & 1;
        At(20, [&](BusLines &l) {
            l.address = r.address & 3;
            l.cs[chip] = false;
        });
        At(r.strobeAfterAddress, [](BusLines &l) { l.rd = false; });
        if (r.sample)
            Sample(r.sampleAfterStrobe);
        else
            t_ += r.sampleAfterStrobe;
        At(r.strobeAfterSample, [](BusLines &l) { l.rd = true; });
        At(r.addressHold, [&](BusLines &l) { l.cs[chip] = true; });
    }

    PinLevelBoard &Board() { return board_; }

private:
    PinLevelBoard board_;
    BusLines lines_;
    Cycle t_ = 0;
};

TEST(PinLevelBoard, CleanCyclesReachTheRegistersWithoutViolations) {
    Bus bus;
    bus.Run(Bus::Write{.address = 7, .value = 0x82}); // chip 2: A out, B in
    bus.Run(Bus::Write{.address = 4, .value = 0xC3});
    bus.Board().RecordCycles(true);
    bus.Run(Bus::Read{.address = 5});
    EXPECT_EQ(bus.Board().Violations().Total(), 0) << bus.Board().Violations().Summary();
    EXPECT_EQ(bus.Board().Registers().Chip(1).ModeWord(), 0x82);
    EXPECT_EQ(bus.Board().Registers().Chip(1).Latch(Port::A), 0xC3);
    EXPECT_EQ(bus.Board().Registers().Chip(0).ModeWord(), 0x9B); // chip 1 untouched
    const auto cycles = bus.Board().TakeCycles();
    ASSERT_EQ(cycles.size(), 1u);
    EXPECT_EQ(cycles[0].value, 0xC3); // Port B reads Port A through the loopback
    EXPECT_EQ(cycles[0].address, 5);
    EXPECT_EQ(bus.Board().Drive().mask, 0); // and lets go of the bus afterwards
}

TEST(PinLevelBoard, ChipDrivesTheReadValueOnlyWhileSelectedAndReading) {
    Bus bus;
    bus.Run(Bus::Write{.address = 3, .value = 0x80}); // chip 1 all out
    bus.Run(Bus::Write{.address = 1, .value = 0x3C});
    bus.At(20, [](BusLines &l) {
        l.address = 1;
        l.cs[0] = false;
    });
    EXPECT_EQ(bus.Board().Drive().mask, 0);
    bus.At(1, [](BusLines &l) { l.rd = false; });
    EXPECT_EQ(bus.Board().Drive(), (DataDrive{0xFF, 0x3C}));
    bus.At(8, [](BusLines &l) { l.rd = true; });
    EXPECT_EQ(bus.Board().Drive().mask, 0);
}

struct Fault {
    const char *name;
    std::function<void(Bus &)> run;
    TimingRule expected;
};

void PrintTo(const Fault &f, std::ostream *os) {
    *os << f.name;
}

class PinLevelFaults : public ::testing::TestWithParam<Fault> {};

TEST_P(PinLevelFaults, IsCaughtAsItsRule) {
    Bus bus;
    GetParam().run(bus);
    const ViolationLog &log = bus.Board().Violations();
    EXPECT_GE(log.Count(GetParam().expected), 1) << log.Summary();
    EXPECT_EQ(log.Total(), log.Count(GetParam().expected)) << log.Summary();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PinLevelFaults,
    ::testing::Values(
        Fault{"short_write_pulse", [](Bus &b) { b.Run(Bus::Write{.strobe = 6}); }, TimingRule::WritePulse},
        Fault{"address_with_write_strobe",
              [](Bus &b) {
                  b.At(20, [](BusLines &l) { l.dataDriven = 0xFF; });
                  b.At(5, [](BusLines &l) {
                      l.cs[0] = false;
                      l.wr = false;
                  });
                  b.At(8, [](BusLines &l) { l.wr = true; });
                  b.At(1, [](BusLines &l) { l.cs[0] = true; });
              },
              TimingRule::AddressSetup},
        Fault{"late_write_data",
              [](Bus &b) {
                  b.At(20, [](BusLines &l) { l.cs[0] = false; });
                  b.At(1, [](BusLines &l) { l.wr = false; });
                  b.At(6, [](BusLines &l) { l.dataDriven = 0xFF; });
                  b.At(1, [](BusLines &l) { l.wr = true; }); // 62.5 ns < 100
                  b.At(1, [](BusLines &l) { l.cs[0] = true; });
                  b.At(1, [](BusLines &l) { l.dataDriven = 0; });
              },
              TimingRule::WriteDataSetup},
        Fault{"write_address_hold", [](Bus &b) { b.Run(Bus::Write{.addressHold = 0}); },
              TimingRule::WriteAddressHold},
        Fault{"write_data_hold",
              [](Bus &b) {
                  b.At(20, [](BusLines &l) {
                      l.cs[0] = false;
                      l.dataDriven = 0xFF;
                  });
                  b.At(1, [](BusLines &l) { l.wr = false; });
                  b.At(8, [](BusLines &l) {
                      l.wr = true;
                      l.data = 0x11; // data moves in the instruction that raises /WR
                  });
                  b.At(1, [](BusLines &l) { l.cs[0] = true; });
              },
              TimingRule::WriteDataHold},
        Fault{"write_of_floating_data", [](Bus &b) { b.Run(Bus::Write{.driveData = false}); },
              TimingRule::FloatingWrite},
        Fault{"cycles_too_close",
              [](Bus &b) {
                  b.Run(Bus::Write{});
                  // the next strobe 12 cycles (750 ns) after the last one ended
                  b.At(8, [](BusLines &l) { l.cs[0] = false; });
                  b.At(1, [](BusLines &l) { l.rd = false; });
                  b.Sample(6);
                  b.At(2, [](BusLines &l) { l.rd = true; });
                  b.At(1, [](BusLines &l) { l.cs[0] = true; });
              },
              TimingRule::Recovery},
        Fault{"early_sample",
              [](Bus &b) { b.Run(Bus::Read{.sampleAfterStrobe = 5, .strobeAfterSample = 3}); },
              TimingRule::ReadDataDelay},
        Fault{
            "short_read_pulse",
            [](Bus &b) { b.Run(Bus::Read{.sampleAfterStrobe = 4, .strobeAfterSample = 0, .sample = false}); },
            TimingRule::ReadPulse},
        Fault{"read_address_hold", [](Bus &b) { b.Run(Bus::Read{.addressHold = 0}); },
              TimingRule::ReadAddressHold},
        Fault{"address_moves_under_read",
              [](Bus &b) {
                  b.At(20, [](BusLines &l) { l.cs[0] = false; });
                  b.At(1, [](BusLines &l) { l.rd = false; });
                  b.At(3, [](BusLines &l) { l.address = 1; });
                  b.Sample(4);
                  b.At(2, [](BusLines &l) { l.rd = true; });
                  b.At(1, [](BusLines &l) { l.cs[0] = true; });
              },
              TimingRule::ReadAddressHold},
        Fault{"control_register_read", [](Bus &b) { b.Run(Bus::Read{.address = 3, .sample = false}); },
              TimingRule::ControlRead},
        // Mode 1 for group A, Port A out: taken as mode 0, and said so.
        Fault{"mode_1_word", [](Bus &b) { b.Run(Bus::Write{.address = 3, .value = 0xA0}); },
              TimingRule::UnmodelledMode},
        Fault{"mode_2_word", [](Bus &b) { b.Run(Bus::Write{.address = 7, .value = 0xC0}); },
              TimingRule::UnmodelledMode},
        Fault{"avr_drives_during_read",
              [](Bus &b) {
                  b.At(20, [](BusLines &l) { l.cs[0] = false; });
                  b.At(1, [](BusLines &l) { l.rd = false; });
                  b.At(3, [](BusLines &l) { l.dataDriven = 0x01; });
                  b.At(6, [](BusLines &l) { l.rd = true; });
                  b.At(1, [](BusLines &l) { l.cs[0] = true; });
              },
              TimingRule::BusContention},
        Fault{"both_chips_read",
              [](Bus &b) {
                  b.At(20, [](BusLines &l) { l.cs = {false, false}; });
                  b.At(1, [](BusLines &l) { l.rd = false; });
                  b.At(8, [](BusLines &l) { l.rd = true; });
                  b.At(1, [](BusLines &l) { l.cs = {true, true}; });
              },
              TimingRule::BusContention},
        Fault{"read_and_write_together",
              [](Bus &b) {
                  b.At(20, [](BusLines &l) {
                      l.cs[0] = false;
                      l.dataDriven = 0;
                  });
                  b.At(1, [](BusLines &l) { l.rd = false; });
                  b.At(2, [](BusLines &l) { l.wr = false; });
                  b.At(8, [](BusLines &l) { l.wr = true; });
                  b.At(1, [](BusLines &l) { l.rd = true; });
                  b.At(1, [](BusLines &l) { l.cs[0] = true; });
              },
              TimingRule::ReadWriteOverlap},
        Fault{"sample_of_idle_bus", [](Bus &b) { b.Sample(50); }, TimingRule::FloatingRead},
        Fault{"undriven_address",
              [](Bus &b) {
                  b.At(20, [](BusLines &l) {
                      l.addressDriven = false;
                      l.cs[1] = false;
                  });
                  b.At(1, [](BusLines &l) { l.rd = false; });
                  b.Sample(6);
                  b.At(2, [](BusLines &l) { l.rd = true; });
                  b.At(1, [](BusLines &l) { l.cs[1] = true; });
              },
              TimingRule::FloatingAddress},
        Fault{"short_reset",
              [](Bus &b) {
                  b.At(100, [](BusLines &l) { l.reset = true; });
                  b.At(700, [](BusLines &l) { l.reset = false; }); // 43.75 us < 50
              },
              TimingRule::ResetPulse},
        Fault{"strobe_in_reset",
              [](Bus &b) {
                  b.At(100, [](BusLines &l) { l.reset = true; });
                  b.At(20, [](BusLines &l) { l.cs[0] = false; });
                  b.At(1, [](BusLines &l) { l.wr = false; });
                  b.At(8, [](BusLines &l) { l.wr = true; });
                  b.At(1, [](BusLines &l) { l.cs[0] = true; });
                  b.At(1000, [](BusLines &l) { l.reset = false; });
              },
              TimingRule::CycleInReset}),
    [](const auto &info) { return std::string(info.param.name); });

// What a trace of the lines is handed, change by change.
struct RecordedTrace : BusTrace {
    void Record(Cycle, const LineLevels &levels) override { last = levels; }
    LineLevels last;
    std::string Bus(std::initializer_list<wiring::BusLine> lines) const {
        std::string text;
        for (const auto line : lines)
            text += last.bus[static_cast<int>(line)];
        return text;
    }
    std::string Port(int chip, Port port) const {
        return std::string(&last.ports[chip][static_cast<int>(port) * 8], 8); // PX0 first
    }
};

TEST(PinLevelBoard, TraceTellsUndrivenAndFoughtLinesFromLevels) {
    using enum wiring::BusLine;
    Bus bus(ChipVariant::Nmos8255A); // whose undriven port inputs float
    RecordedTrace trace;
    bus.Board().SetTrace(&trace, 0);
    EXPECT_EQ(trace.Bus({D0, D7, A0, Cs1, Rd, Wr, Reset}), "zz01110");
    EXPECT_EQ(trace.Port(0, Port::A), "zzzzzzzz");

    bus.Run(Bus::Write{.address = 3, .value = 0x80}); // chip 1 all out
    bus.Run(Bus::Write{.address = 0, .value = 0x3C});
    EXPECT_EQ(trace.Port(0, Port::A), "00111100");
    EXPECT_EQ(trace.Port(0, Port::C), "00000000");
    EXPECT_EQ(trace.Port(1, Port::B), "zzzzzzzz"); // chip 2 still all in

    // A read while the AVR still drives 0x00: the lines where the chip drives 1 are fought over.
    bus.At(20, [](BusLines &l) {
        l.address = 0;
        l.cs[0] = false;
        l.dataDriven = 0xFF;
        l.data = 0x00;
    });
    bus.At(1, [](BusLines &l) { l.rd = false; });
    EXPECT_EQ(trace.Bus({D0, D1, D2, D3, D4, D5, D6, D7}), "00xxxx00");
    bus.At(8, [](BusLines &l) {
        l.rd = true;
        l.dataDriven = 0;
        l.dataPulled = 0x0F;
        l.addressDriven = false;
    });
    EXPECT_EQ(trace.Bus({D0, D3, D4, D7, A0, A1}), "11zzzz");
}

// The rig's chips read port pins through the same model: a read of a wire that two 82C55A
// outputs fight over is reported beside the fight, with the pins that read it, and the trace
// shows the wire as x.
TEST(PinLevelBoard, ReadOfAFightIsReportedAsUndefined) {
    Bus bus;
    bus.Board().Registers().Short({0, Port::A, 0}, {0, Port::A, 1});
    RecordedTrace trace;
    bus.Board().SetTrace(&trace, 0);
    bus.Run(Bus::Write{.address = 3, .value = 0x8B}); // A out, B in
    bus.Run(Bus::Write{.address = 0, .value = 0x01}); // PA0 1 against PA1 0
    EXPECT_EQ(trace.Port(0, Port::A), "xx000000");
    EXPECT_EQ(trace.Port(0, Port::B), "xx000000");
    bus.Run(Bus::Read{.address = 1});
    const ViolationLog &log = bus.Board().Violations();
    EXPECT_EQ(log.Count(TimingRule::PortContention), 1) << log.Summary();
    EXPECT_EQ(log.Count(TimingRule::UndefinedPortRead), 1) << log.Summary();
    EXPECT_EQ(log.Total(), 2) << log.Summary();
    ASSERT_EQ(log.First().size(), 2u);
    EXPECT_EQ(log.First()[1].detail, "chip 1 PB0 PB1");
}

// A Port B pin that its own output once drove low has lost its pull-up: cut off from its wire,
// it floats once it is an input again.
TEST(PinLevelBoard, PullUpIsOffOnceThePinDroveLow) {
    Bus bus;
    bus.Board().Registers().Open({0, Port::B, 0});
    bus.Run(Bus::Write{.address = 3, .value = 0x99}); // B out: every latch 0
    bus.Run(Bus::Write{.address = 3, .value = 0x9B}); // all in
    bus.Run(Bus::Read{.address = 1});
    const ViolationLog &log = bus.Board().Violations();
    EXPECT_EQ(log.Count(TimingRule::FloatingPortRead), 1) << log.Summary();
    EXPECT_EQ(log.Total(), 1) << log.Summary();
    ASSERT_FALSE(log.First().empty());
    EXPECT_EQ(log.First()[0].detail, "chip 1 PB0");
}

TEST(PinLevelBoard, ResetReturnsBothChipsToInput) {
    Bus bus;
    bus.Run(Bus::Write{.address = 3, .value = 0x80});
    bus.Run(Bus::Write{.address = 7, .value = 0x80});
    bus.At(100, [](BusLines &l) { l.reset = true; });
    bus.At(1000, [](BusLines &l) { l.reset = false; });
    EXPECT_EQ(bus.Board().Registers().Chip(0).ModeWord(), 0x9B);
    EXPECT_EQ(bus.Board().Registers().Chip(1).ModeWord(), 0x9B);
    EXPECT_EQ(bus.Board().ResetPulses().size(), 2u);
    EXPECT_EQ(bus.Board().Violations().Total(), 0) << bus.Board().Violations().Summary();
}

} // namespace
} // namespace portwerk::sim
