// portwerk-board: plays the Arduino controller with two 8255 chips on a pseudo-terminal, so that
// the tool can be tried without hardware. Runs until interrupted.

#include "sim/board/board_display.h"
#include "sim/board/board_options.h"
#include "sim/board/board_server.h"
#include "sim/board/pty_port.h"
#include "sim/ppi8255.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

int main(int argc, char **argv) {
    using namespace portwerk::sim;
    const char *program = "portwerk-board";

    std::string error;
    const auto options = ParseBoardOptions(argc, argv, &error);
    if (!options) {
        std::fprintf(stderr, "%s: %s\n%s", program, error.c_str(), BoardOptionsUsage(program).c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(BoardOptionsUsage(program).c_str(), stdout);
        return 0;
    }

    // Interrupts arrive as readable data, so the pty's link is removed on every way out but a kill.
    // SIGINT and SIGTERM always end the board (a shell starts background jobs with SIGINT
    // ignored); a SIGHUP that was ignored on purpose (nohup) stays ignored.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if (signal == SIGHUP && current.sa_handler == SIG_IGN)
            continue;
        sigaddset(&stopSignals, signal);
    }
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember(&stopSignals, signal))
            std::signal(signal, SIG_DFL); // blocked: the signal waits in the signalfd
    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (stopFd < 0) {
        std::fprintf(stderr, "%s: cannot watch for signals: %s\n", program, std::strerror(errno));
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN); // a closed output pipe must not leave the link behind

    auto port = PtyPort::Open(options->comNumber, &error);
    if (!port) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return 1;
    }

    Board board(options->wiring);
    BoardDisplay display(stdout, isatty(STDOUT_FILENO) == 1);
    display.Note(std::string(program) + ": COM" + std::to_string(options->comNumber) + " is " +
                 port->SlavePath() + " (" + port->LinkPath() + "), wiring " +
                 std::string(WiringName(options->wiring)) + ". Ctrl+C ends.");
    display.Show(board, "ready");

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
        return 1;
    }
    display.Note(std::string(program) + ": ended, COM" + std::to_string(options->comNumber) +
                 " unregistered.");
    return 0;
}
