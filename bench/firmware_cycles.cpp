// The firmware's own timing in emulated clock cycles (16 MHz): the turnaround of a read, from
// the stop bit of the request's address byte to the start bit of the reply, and the length of
// the bus cycles it performs. Runs the real firmware in the emulator, no wall-clock pacing.
// Every reply is checked against what the loopback wiring gives back; a missing reply or a wrong
// value makes the run fail (status 4).
//
//   portwerk_firmware_cycles [--json FILE] [--fault FAULT]... [--firmware FILE]
//
// --fault puts a wiring fault on the board, as the rig's option does (for the benchmarks' own test).
#include "bench/bench_options.h"
#include "bench/frame_values.h"
#include "bench/statistics.h"
#include "sim/faults/wiring_fault.h"
#include "sim/rig/emulated_board.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using portwerk::sim::BusCycleKind;
using portwerk::sim::BusCycleRecord;
using portwerk::sim::Cycle;

std::string Stats(const std::vector<double> &values) {
    std::ostringstream out;
    out << "{\"n\": " << values.size() << ", \"min\": " << portwerk::bench::Minimum(values)
        << ", \"median\": " << portwerk::bench::Median(values)
        << ", \"max\": " << portwerk::bench::Maximum(values) << "}";
    return out.str();
}

} // namespace

int main(int argc, char **argv) {
    namespace po = portwerk::program_options;
    std::string elf = PORTWERK_FIRMWARE_ELF;
    std::string jsonPath;
    std::vector<portwerk::sim::Fault> faults;
    const auto options =
        po::MakeApp("portwerk_firmware_cycles",
                    "The firmware's read turnaround and bus cycles in emulated clock cycles, every\n"
                    "reply checked against the loopback wiring.",
                    portwerk::bench::kBenchStatuses);
    options->add_option("--json", jsonPath, "write the figures to this file");
    options
        ->add_option_function<std::vector<std::string>>(
            "--fault",
            [&faults](const std::vector<std::string> &values) {
                for (const std::string &value : values) {
                    std::string error;
                    auto fault = portwerk::sim::ParseFault(value, &error);
                    if (!fault)
                        throw CLI::ValidationError("--fault", error);
                    faults.push_back(std::move(*fault));
                }
            },
            "a wiring fault on the board, as portwerk-rig takes it (repeatable)")
        ->type_name("FAULT")
        ->allow_extra_args(false);
    options->add_option("--firmware", elf, "the firmware ELF file (default: the one built)");
    if (const auto status = po::Parse(*options, argc, argv, std::cout, std::cerr))
        return *status;

    std::string error;
    auto board = portwerk::sim::EmulatedBoard::Create(elf, portwerk::sim::Wiring::Loopback, &error);
    if (!board) {
        std::fprintf(stderr, "portwerk_firmware_cycles: %s\n", error.c_str());
        return po::kFailed;
    }
    for (const portwerk::sim::Fault &fault : faults)
        board->Inject(fault);
    // Power-up: the RESET pulse and the UART set-up.
    board->RunFor(board->CyclesFromSeconds(0.05));
    board->Pins().RecordCycles(true);
    const Cycle settle = board->CyclesFromSeconds(0.002);

    // On both chips Port A and Port C's low half out (control word 138), then writes of both and
    // reads of every port, as the window's buttons send them. The loopback wiring brings Port A
    // back on Port B and Port C's low half on its high half; an output reads back its latch.
    const std::uint8_t setup[][3] = {{1, 3, 138}, {1, 7, 138}};
    for (const auto &frame : setup)
        board->Exchange(frame, settle);
    const std::size_t turnaroundsBefore = board->Line().Turnarounds().size();
    int replies = 0, reads = 0, missing = 0, wrong = 0;
    for (int round = 0; round < 25; ++round) {
        for (const std::uint8_t chip : {0, 4}) {
            const auto a =
                static_cast<std::uint8_t>(portwerk::bench::FrameValue(std::size_t(round) * 2 + chip));
            const auto c = static_cast<std::uint8_t>(a ^ 0x5A);
            const std::uint8_t writes[][3] = {{1, chip, a}, {1, static_cast<std::uint8_t>(chip + 2), c}};
            for (const auto &write : writes)
                board->Exchange(write, settle);
            const std::pair<std::uint8_t, std::uint8_t> expected[] = {
                {chip, a},
                {chip + 1, a},
                {chip + 2, static_cast<std::uint8_t>((c & 0x0F) | (c & 0x0F) << 4)}};
            for (const auto &[address, value] : expected) {
                const std::uint8_t read[2] = {2, address};
                const std::vector<std::uint8_t> reply = board->Exchange(read, settle);
                ++reads;
                replies += static_cast<int>(reply.size());
                missing += reply.empty();
                wrong += !reply.empty() && (reply.size() != 1 || reply[0] != value);
            }
        }
    }
    if (!board->Stopped().empty()) {
        std::fprintf(stderr, "portwerk_firmware_cycles: the emulated core stopped: %s\n",
                     board->Stopped().c_str());
        return po::kFailed;
    }

    const std::vector<Cycle> &all = board->Line().Turnarounds();
    std::vector<double> turnaround;
    for (std::size_t i = turnaroundsBefore; i < all.size(); ++i)
        turnaround.push_back(static_cast<double>(all[i]));
    std::vector<double> readStrobe, readLength, writeStrobe, writeLength;
    for (const BusCycleRecord &c : board->Pins().TakeCycles()) {
        const bool isRead = c.kind == BusCycleKind::Read;
        (isRead ? readStrobe : writeStrobe).push_back(static_cast<double>(c.strobe));
        (isRead ? readLength : writeLength).push_back(static_cast<double>(c.addressSetup + c.strobe));
    }
    const int violations = board->Violations().Total();

    std::printf("firmware in the emulator, %d reads (%d replies), cycles at 16 MHz: min / median / max\n",
                reads, replies);
    std::printf("  turnaround (address stop bit -> reply start bit) %6.0f %6.0f %6.0f\n",
                portwerk::bench::Minimum(turnaround), portwerk::bench::Median(turnaround),
                portwerk::bench::Maximum(turnaround));
    std::printf("  read cycle: /RD low %4.0f..%-4.0f  address set-up + /RD low %4.0f..%-4.0f\n",
                portwerk::bench::Minimum(readStrobe), portwerk::bench::Maximum(readStrobe),
                portwerk::bench::Minimum(readLength), portwerk::bench::Maximum(readLength));
    std::printf("  write cycle: /WR low %4.0f..%-4.0f  address set-up + /WR low %4.0f..%-4.0f\n",
                portwerk::bench::Minimum(writeStrobe), portwerk::bench::Maximum(writeStrobe),
                portwerk::bench::Minimum(writeLength), portwerk::bench::Maximum(writeLength));
    std::printf("  timing violations %d\n", violations);
    if (missing || wrong)
        std::printf("  FAILED: missing replies %d, wrong values %d\n", missing, wrong);
    if (!jsonPath.empty()) {
        std::ofstream(jsonPath) << "{\"reads\": " << reads << ", \"replies\": " << replies
                                << ", \"missing_replies\": " << missing << ", \"wrong_values\": " << wrong
                                << ", \"turnaround\": " << Stats(turnaround)
                                << ", \"read_strobe\": " << Stats(readStrobe)
                                << ", \"read_cycle\": " << Stats(readLength)
                                << ", \"write_strobe\": " << Stats(writeStrobe)
                                << ", \"write_cycle\": " << Stats(writeLength)
                                << ", \"violations\": " << violations << "}\n";
    }
    return missing == 0 && wrong == 0 && violations == 0 ? po::kDone : po::kFaultsFound;
}
