#include "app/idle_line_watch.h"

#include "serial/serial_port_library.h"

#include <QSocketNotifier>
#include <QTimer>

namespace portwerk {

IdleLineWatch::IdleLineWatch(SerialPortLibrary &serial, QObject *parent)
    : QObject(parent), serial_(serial), checkTimer_(new QTimer(this)) {
    connect(checkTimer_, &QTimer::timeout, this, [this] { serial_.TakeArrived(); });
    serial_.OnIdleDescriptorChanged([this](int descriptor) { Watch(descriptor); });
    Watch(serial_.IdleDescriptor());
}

IdleLineWatch::~IdleLineWatch() {
    serial_.OnIdleDescriptorChanged(nullptr);
}

void IdleLineWatch::Watch(int descriptor) {
    // The old notifier may be the one whose signal runs now (a port closed from TakeArrived): it is
    // switched off at once and deleted once Qt is done with it.
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    checkTimer_->stop();
    // A line without a descriptor (a COM port on Windows) is looked at on the timer alone.
    if (const auto interval = serial_.IdleCheckInterval(); interval.count() > 0)
        checkTimer_->start(interval);
    if (descriptor < 0)
        return;
    notifier_ = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { serial_.TakeArrived(); });
}

} // namespace portwerk
