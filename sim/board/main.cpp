// portwerk-board: plays the Arduino controller with two 8255 chips on a pseudo-terminal, so that
// the tool can be tried without hardware. Runs until interrupted.

#include "sim/board/board_display.h"
#include "sim/board/board_options.h"
#include "sim/board/board_server.h"
#include "sim/board/pty_port.h"
#include "sim/board/window_session.h"
#include "sim/ppi8255.h"
#include "stop_signals/stop_signals.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv) {
    using namespace portwerk::sim;
    namespace po = portwerk::program_options;
    const char *program = "portwerk-board";

    BoardOptions options;
    bool window = false;
    const auto app = MakeBoardCommandLine(
        program,
        "Plays the Arduino board with two 8255 chips on a pseudo-terminal registered as a COM name,\n"
        "and shows their pins live. Runs until Ctrl+C.",
        options, false);
    app->add_flag("--window", window,
                  "start the PORTWERK window as well, both with a configuration\n"
                  "folder of their own; the board ends when the window does");
    if (const auto status = po::Parse(*app, argc, argv, std::cout, std::cerr))
        return *status;
    if (HasBusFault(options.faults))
        return po::ReportUsageError(program, "faults on bus lines need the pin-level board of portwerk-rig",
                                    std::cerr);

    std::string error;
    const int stopFd = portwerk::OpenStopSignalFd(&error);
    if (stopFd < 0) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return po::kFailed;
    }

    const std::optional<PrivateConfigHome> configHome =
        window ? PrivateConfigHome::Make(&error) : std::optional<PrivateConfigHome>();
    if (window && !configHome) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return po::kFailed;
    }

    auto port = PtyPort::Open(options.comNumber, &error);
    if (!port) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return po::kPort;
    }

    const std::uint64_t seed = RunSeed(options);
    Board board(options.wiring, options.chip);
    board.Seed(seed);
    for (const Fault &fault : options.faults)
        Apply(fault, board);
    BoardDisplay display(stdout, isatty(STDOUT_FILENO) == 1);
    display.Note(std::string(program) + ": COM" + std::to_string(options.comNumber) + " is " +
                 port->SlavePath() + " (" + port->LinkPath() + "), wiring " +
                 std::string(WiringName(options.wiring)) + ", chip " + std::string(ChipName(options.chip)) +
                 FaultList(options.faults) + ", seed " + std::to_string(seed) + ". Ctrl+C ends.");
    display.Show(board, "ready");

    std::optional<WindowProcess> windowProcess;
    if (window && !windowProcess.emplace().Start(&error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return po::kFailed;
    }

    BoardServer server(
        port->MasterFd(), board,
        [&](const FrameEvent &event, std::optional<std::uint8_t> reply, const Board &now) {
            display.Show(now, DescribeFrame(event, reply));
        },
        [&](std::string_view note) { display.Note(note); });
    const bool ok = server.Run(stopFd, &error);
    port.reset();
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return po::kFailed;
    }
    display.Note(std::string(program) + ": ended, COM" + std::to_string(options.comNumber) +
                 " unregistered.");
    return 0;
}
