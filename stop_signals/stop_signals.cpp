#include "stop_signals/stop_signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/signalfd.h>

namespace portwerk {

int OpenStopSignalFd(std::string *error) {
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
            std::signal(signal, SIG_DFL); // an ignored signal is dropped even while blocked
    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (stopFd < 0 && error)
        *error = std::string("cannot watch for signals: ") + std::strerror(errno);
    std::signal(SIGPIPE, SIG_IGN);
    return stopFd;
}

} // namespace portwerk
