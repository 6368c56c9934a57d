#pragma once
// The window's watch on its open port while it idles in Qt's event loop: what arrives between
// clicks is taken in (only the newest bytes stay), and a device that goes away closes the port at
// once instead of at the next click. A port that asks for it is also looked at on a timer, so that
// a far end that has fallen silent is asked whether it is still there, and a port without a
// descriptor (a COM port on Windows) whether its device has gone. The serial library itself knows
// no event loop.

#include <QObject>

#include <memory>

class QSocketNotifier;
class QTimer;

namespace portwerk {

class SerialPortLibrary;

class IdleLineWatch : public QObject {
public:
    // Watches every port that serial opens from now on, for as long as this object lives.
    explicit IdleLineWatch(SerialPortLibrary &serial, QObject *parent = nullptr);
    ~IdleLineWatch() override;
    IdleLineWatch(const IdleLineWatch &) = delete;
    IdleLineWatch &operator=(const IdleLineWatch &) = delete;

private:
    void Watch(int descriptor);

    SerialPortLibrary &serial_;
    QSocketNotifier *notifier_ = nullptr;
    QTimer *checkTimer_ = nullptr;
};

} // namespace portwerk
