// The firmware's own timing in emulated clock cycles (16 MHz): the turnaround of a read, from
// the stop bit of the request's address byte to the start bit of the reply, and the length of
// the bus cycles it performs. Runs the real firmware in the emulator, no wall-clock pacing.
//
//   portwerk_firmware_cycles [--json FILE] [FIRMWARE.elf]
#include "bench/statistics.h"
#include "sim/rig/emulated_board.h"

#include <cstdio>
#include <fstream>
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
    std::string elf = PORTWERK_FIRMWARE_ELF;
    std::string jsonPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json" && i + 1 < argc)
            jsonPath = argv[++i];
        else
            elf = arg;
    }

    std::string error;
    auto board = portwerk::sim::EmulatedBoard::Create(elf, portwerk::sim::Wiring::Loopback, &error);
    if (!board) {
        std::fprintf(stderr, "firmware cycles: %s\n", error.c_str());
        return 2;
    }
    // Power-up: the RESET pulse and the UART set-up.
    board->RunFor(board->CyclesFromSeconds(0.05));
    board->Pins().RecordCycles(true);
    const Cycle settle = board->CyclesFromSeconds(0.002);

    // Chip 1 Port A and chip 2 Port A out (control word 139), then writes and reads on every
    // register of both chips, as the window's buttons send them.
    const std::uint8_t setup[][3] = {{1, 3, 139}, {1, 7, 139}};
    for (const auto &frame : setup)
        board->Exchange(frame, settle);
    const std::size_t turnaroundsBefore = board->Line().Turnarounds().size();
    int replies = 0, reads = 0;
    for (int round = 0; round < 25; ++round) {
        for (std::uint8_t address = 0; address < 8; ++address) {
            if ((address & 3) == 3)
                continue; // the control register is written, never read
            const std::uint8_t write[3] = {1, address, static_cast<std::uint8_t>(round * 37 + address)};
            board->Exchange(write, settle);
            const std::uint8_t read[2] = {2, address};
            replies += static_cast<int>(board->Exchange(read, settle).size());
            ++reads;
        }
    }
    if (!board->Stopped().empty()) {
        std::fprintf(stderr, "firmware cycles: the emulated core stopped: %s\n", board->Stopped().c_str());
        return 2;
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
    if (!jsonPath.empty()) {
        std::ofstream(jsonPath) << "{\"reads\": " << reads << ", \"replies\": " << replies
                                << ", \"turnaround\": " << Stats(turnaround)
                                << ", \"read_strobe\": " << Stats(readStrobe)
                                << ", \"read_cycle\": " << Stats(readLength)
                                << ", \"write_strobe\": " << Stats(writeStrobe)
                                << ", \"write_cycle\": " << Stats(writeLength)
                                << ", \"violations\": " << violations << "}\n";
    }
    return replies == reads && violations == 0 ? 0 : 1;
}
