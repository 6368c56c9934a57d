#include "app/close_on_stop_signals.h"

#include "stop_signals/stop_signals.h"

#include <QWidget>
#include <QWinEventNotifier>

namespace portwerk {

void CloseOnStopSignals(QWidget &window, void *stopEvent) {
    if (!stopEvent)
        return;
    auto *notifier = new QWinEventNotifier(stopEvent, &window);
    QObject::connect(notifier, &QWinEventNotifier::activated, &window, [&window, notifier] {
        // The event stays set: one close is enough, and the next console event ends the program.
        notifier->setEnabled(false);
        CloseWindowAndItsBoxes(window);
        StopHandled(); // the port is closed: a closing console may end the program now
    });
}

} // namespace portwerk
