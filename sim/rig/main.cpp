// portwerk-rig: the Arduino board in an AVR emulator. Runs the real firmware (its ELF file) on an
// emulated ATmega328P with two pin-level 8255 chips, and offers its serial port as a pty
// registered as COMn, in real time at 9600 baud. Runs until interrupted.

#include "program_options/program_options.h"
#include "sim/board/board_options.h"
#include "sim/board/pty_port.h"
#include "sim/rig/emulated_board.h"
#include "sim/rig/output_file.h"
#include "sim/rig/rig_server.h"
#include "sim/rig/vcd_writer.h"
#include "stop_signals/stop_signals.h"
#include "value_change_dump/value_change_dump.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char *kProgram = "portwerk-rig";
// Emulated time the firmware gets to start before the port appears (it needs well under 1 ms).
constexpr double kFirmwareStartSeconds = 0.005;

// The build's own firmware; for an installed rig, the image installed beside it.
std::string DefaultFirmware() {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_regular_file(PORTWERK_DEFAULT_FIRMWARE, ec))
        return PORTWERK_DEFAULT_FIRMWARE;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path installed =
            program.parent_path().parent_path() / "lib" / "portwerk" / "firmware" / "portwerk-firmware.elf";
        if (fs::is_regular_file(installed, ec))
            return installed.string();
    }
    return PORTWERK_DEFAULT_FIRMWARE;
}

struct RigCommandLine {
    std::string firmware = DefaultFirmware();
    bool failOnViolation = false;
    std::string byteLog; // empty: none
    std::string vcd;     // empty: none
};

} // namespace

int main(int argc, char **argv) {
    using namespace portwerk::sim;
    namespace po = portwerk::program_options;

    BoardOptions options;
    RigCommandLine rig;
    const auto app = MakeBoardCommandLine(
        kProgram,
        "The Arduino board in an AVR emulator: runs the real firmware against two pin-level 8255\n"
        "chips that check the timing of every bus cycle, on a pseudo-terminal registered as a COM\n"
        "name, in real time at 9600 baud. Runs until Ctrl+C.",
        options, true);
    const auto needsFile = [](const std::string &file) {
        return file.empty() ? std::string("needs a file") : std::string();
    };
    app->add_option("--firmware", rig.firmware, "the firmware ELF file (default " + rig.firmware + ")")
        ->type_name("FILE")
        ->check(needsFile);
    app->add_flag("--fail-on-violation", rig.failOnViolation,
                  "end with status 4 at the first violation: of the bus timing, or a USART set\n"
                  "up unlike the line (9600 baud within 2 %, 8N1)");
    app->add_option("--byte-log", rig.byteLog,
                    "write a line per byte on the emulated wire: in|out, value, emulated cycle of\n"
                    "its stop bit end (in) or start bit begin (out), CLOCK_MONOTONIC ns at which\n"
                    "the rig handed it to (took it from) the emulated UART")
        ->type_name("FILE")
        ->check(needsFile);
    const auto timescale = portwerk::value_change_dump::TimescaleFor(kAvrClockHz);
    app->add_option("--vcd", rig.vcd,
                    "write the bus (/CS1, /CS2, /RD, /WR, A0, A1, D0-D7, RESET, as the chips see\n"
                    "it) and both chips' port pins (chip1.PA0 ...) as a value change dump at\n"
                    "emulated time, timescale " +
                        std::string(timescale.unit) + " (one AVR cycle is " +
                        std::to_string(timescale.unitsPerCycle) + " units); z: undriven")
        ->type_name("FILE")
        ->check(needsFile);
    if (const auto status = po::Parse(*app, argc, argv, std::cout, std::cerr))
        return *status;

    std::string error;
    const int stopFd = portwerk::OpenStopSignalFd(&error);
    if (stopFd < 0) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return po::kFailed;
    }

    auto board = EmulatedBoard::Create(rig.firmware, options.wiring, &error, options.chip);
    if (!board) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return po::kFailed;
    }
    const std::uint64_t seed = RunSeed(options);
    board->Pins().Registers().Seed(seed);
    for (const Fault &fault : options.faults)
        board->Inject(fault);
    // From the first cycle on, so that the firmware's start (its RESET pulse) is in the file.
    std::unique_ptr<VcdWriter> trace;
    if (!rig.vcd.empty()) {
        OutputFile file = CreateOutputFile(rig.vcd, "the bus trace", &error);
        if (!file) {
            std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
            return po::kFailed;
        }
        trace = std::make_unique<VcdWriter>(std::move(file),
                                            std::string(kProgram) + " " + std::string(po::PackageVersion()),
                                            board->ClockHz(), stderr);
        board->Pins().SetTrace(trace.get(), board->Now());
    }
    // Ends the trace at the rig's last cycle; false when the file could not be written whole.
    const auto finishTrace = [&] {
        if (!trace)
            return true;
        board->Pins().SetTrace(nullptr, 0);
        std::string traceError;
        const bool whole = trace->Finish(board->Now(), &traceError);
        if (!whole)
            std::fprintf(stderr, "%s: %s\n", kProgram, traceError.c_str());
        trace.reset();
        return whole;
    };
    // The firmware is up before the port appears. The rig has no bootloader delay, so a PC that
    // sends at once would otherwise meet a USART the firmware has not set up yet.
    if (!board->RunFor(board->CyclesFromSeconds(kFirmwareStartSeconds))) {
        std::fprintf(stderr, "%s: %s\n", kProgram, board->Stopped().c_str());
        finishTrace();
        return po::kFailed;
    }
    // What the firmware's first instructions broke (a RESET pulse too short, say) counts as much
    // as anything later: reported now, and with --fail-on-violation the rig ends before the port
    // appears.
    const ViolationLog &early = board->Violations();
    if (rig.failOnViolation && early.Total() > 0) {
        std::fprintf(stderr, "%s: violation, %s\n", kProgram, Describe(early.First().front()).c_str());
        finishTrace();
        return po::kFaultsFound;
    }
    for (const Violation &violation : early.First())
        std::fprintf(stderr, "violation, %s\n", Describe(violation).c_str());
    // Line-buffered: every line is in the file as soon as the byte is, whatever ends the rig.
    OutputFile byteLog(nullptr, &std::fclose);
    if (!rig.byteLog.empty()) {
        byteLog = CreateOutputFile(rig.byteLog, "the byte log", &error);
        if (!byteLog) {
            std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
            finishTrace();
            return po::kFailed;
        }
        std::setvbuf(byteLog.get(), nullptr, _IOLBF, 0);
    }
    auto port = PtyPort::Open(options.comNumber, &error);
    if (!port) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        finishTrace();
        return po::kPort;
    }
    std::printf("%s: COM%d is %s (%s), wiring %s, chip %s%s, seed %llu, firmware %s. Ctrl+C ends.\n",
                kProgram, options.comNumber, port->SlavePath().c_str(), port->LinkPath().c_str(),
                std::string(WiringName(options.wiring)).c_str(), std::string(ChipName(options.chip)).c_str(),
                FaultList(options.faults).c_str(), static_cast<unsigned long long>(seed),
                rig.firmware.c_str());
    std::fflush(stdout);

    RigServer server(port->MasterFd(), *board,
                     RigOptions{.failOnViolation = rig.failOnViolation, .byteLog = byteLog.get()}, stderr);
    const bool ok = server.Run(stopFd, &error);
    port.reset();
    const bool traced = finishTrace();

    const auto &turnarounds = board->Line().Turnarounds();
    const Cycle longest = turnarounds.empty() ? 0 : *std::max_element(turnarounds.begin(), turnarounds.end());
    std::printf("%s: ended, COM%d unregistered. %d bus cycles, %d violations, longest reply turnaround "
                "%llu cycles.\n",
                kProgram, options.comNumber, board->Pins().CycleCount(), board->Violations().Total(),
                static_cast<unsigned long long>(longest));
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return board->Violations().Total() > 0 && rig.failOnViolation ? po::kFaultsFound : po::kFailed;
    }
    return traced ? 0 : po::kFailed;
}
