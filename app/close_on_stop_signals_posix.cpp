#include "app/close_on_stop_signals.h"

#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace portwerk {

void CloseOnStopSignals(QWidget &window, int stopFd) {
    if (stopFd < 0)
        return;
    auto *notifier = new QSocketNotifier(stopFd, QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window, notifier, stopFd] {
        signalfd_siginfo info{};
        if (::read(stopFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            return;
        notifier->setEnabled(false);
        // This thread takes the next stop signal itself, with its default action.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&stopSignals, signal);
        pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
        CloseWindowAndItsBoxes(window);
    });
}

} // namespace portwerk
