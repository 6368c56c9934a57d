#include "serial/serial_port_library.h"

#include "serial/network/network_line.h"
#include "serial/port_locks.h"
#include "serial/serial_connection.h"
#include "serial/settings_text.h"

#include <QAbstractEventDispatcher>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QString>

#include <sys/prctl.h>
#ifndef _WIN32
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <thread>

namespace portwerk {
namespace {

using Clock = std::chrono::steady_clock;

// How long SENDBYTE lets Qt hand a byte to the device before it leaves it queued.
constexpr int kWriteWaitMs = 500;
// DELAY sleeps until this close to the end and spins the rest: a sleep may end late, never
// early. With the small slack below most sleeps end 15..70 us late, beyond the margin, so the
// spin is short or none.
constexpr auto kSpinMargin = std::chrono::microseconds(30);
// The timer slack DELAY sleeps with: how much later than asked the kernel may end the sleep to
// bunch wake-ups together (50 us by default). The thread's own slack is back in place afterwards.
constexpr unsigned long kSleepSlackNs = 1000;
// Qt's event loop takes in what arrives while nothing reads (the window idles), and from a device
// that floods the line its buffer would grow without end. Only the newest kKeptUnreadBytes
// (network/network_line.h, the same for a network port) are kept, as few as a read drains well within
// its bound; the last byte wins anyway.
// Longer waits are cut to this (an hour), so that no value can overflow the clock.
constexpr double kLongestDelayMs = 3'600'000.0;

// One turn of DELAY's spin. It keeps the CPU: a thread yield would hand it to any other
// runnable task for a whole scheduler slice, which on a busy machine makes a 10 ms pause
// last 13 ms or more.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

QSerialPort::Parity ToQt(Parity parity) {
    switch (parity) {
    case Parity::Even:
        return QSerialPort::EvenParity;
    case Parity::Odd:
        return QSerialPort::OddParity;
    case Parity::None:
        break;
    }
    return QSerialPort::NoParity;
}

// Clears HUPCL on the device, through a descriptor of its own: the port then keeps DTR when it is
// closed, and Qt, which puts back on close the settings it found on open, finds HUPCL cleared.
// A device that cannot be opened here is left to QSerialPort::open to report.
void ClearHangUpOnClose([[maybe_unused]] const std::string &device) {
#ifndef _WIN32
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    termios settings{};
    if (::tcgetattr(fd, &settings) == 0 && (settings.c_cflag & HUPCL) != 0) {
        settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        ::tcsetattr(fd, TCSANOW, &settings);
    }
    ::close(fd);
#endif
}

} // namespace

struct SerialPortLibrary::Impl {
    explicit Impl(PortResolver r) : resolver(std::move(r)) {
        QObject::connect(&port, &QSerialPort::readyRead, [this] { DropOldest(); });
        QObject::connect(&networkWatch, &QSocketNotifier::activated, [this] {
            if (network) {
                network->TakeArrived();
                CheckNetworkGone();
            }
        });
        // While the program idles in its event loop, Qt watches the open port by itself. A device
        // that goes away then makes every turn of the loop fail a read, a whole core's worth, until
        // the next call of this library: close the port as soon as the loop reports it. Queued, so
        // that the port is never closed inside one of Qt's own calls; by the time the slot runs
        // the port may have been closed (or another one opened), which CheckGone sees from the
        // error that is left.
        QObject::connect(
            &port, &QSerialPort::errorOccurred, &port,
            [this] {
                if (port.isOpen())
                    CheckGone();
            },
            Qt::QueuedConnection);
    }

    void DropOldest() {
        if (const qint64 extra = port.bytesAvailable() - qint64(kKeptUnreadBytes); extra > 0)
            port.skip(extra);
    }

    // A network port is watched by the event loop as Qt watches a local one: what arrives while
    // nothing reads is taken in (telnet answered), and a connection that drops closes the port at
    // once, so the idle program neither spins nor holds a dead port.
    void OpenNetwork(std::unique_ptr<NetworkLine> line) {
        network = std::move(line);
        if (QAbstractEventDispatcher::instance()) {
            networkWatch.setSocket(network->Descriptor());
            networkWatch.setEnabled(true);
        }
    }
    void CloseNetwork() {
        networkWatch.setEnabled(false);
        network.reset();
    }
    // After a network call: the port closes by itself once the connection is gone.
    void CheckNetworkGone() {
        if (network && network->Gone()) {
            message = "the connection went away: " + network->GoneReason();
            CloseNetwork();
        }
    }

    // Closes the port after the device went away. Qt leaves the port "open" after a failed read
    // or write, and every later wait would fail at once. A pty whose other end closed reads
    // end-of-file, which Qt reports as a read error; an unplugged USB device gives a resource error.
    bool CheckGone() {
        const QSerialPort::SerialPortError error = port.error();
        if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError &&
            error != QSerialPort::WriteError)
            return false;
        message = "the device went away: " + port.errorString().toStdString();
        port.close();
        port.clearError();
        return true;
    }

    // DTR and RTS. A pty has no modem lines ("Inappropriate ioctl for device"): the call fails
    // and the port itself stays usable.
    std::int16_t SetModemLine(bool (QSerialPort::*set)(bool), int on) {
        if (!port.isOpen())
            return 0;
        if ((port.*set)(on != 0))
            return 1;
        Recover();
        return 0;
    }

    // After a failed call: close the port if the device went away, otherwise clear the error
    // so that the next call starts clean.
    void Recover() {
        if (!CheckGone())
            port.clearError();
    }

    PortResolver resolver;
    QSerialPort port;
    std::unique_ptr<NetworkLine> network; // instead of port, when the COM name is a network port
    QSocketNotifier networkWatch{QSocketNotifier::Read};
    int timeoutMs = kReceiveTimeoutMs; // until TIMEOUTS sets one: the tool's own value
    bool keepModemLines = false;
    std::string message;
};

SerialPortLibrary::SerialPortLibrary() : SerialPortLibrary([](int n) { return ResolveComPort(n); }) {}

SerialPortLibrary::SerialPortLibrary(PortResolver resolver)
    : impl_(std::make_unique<Impl>(std::move(resolver))) {}

SerialPortLibrary::~SerialPortLibrary() {
    CLOSECOM();
}

std::int16_t SerialPortLibrary::OPENCOM(const char *settings) {
    QSerialPort &port = impl_->port;
    CLOSECOM(); // one port at a time, and no descriptor left behind

    const auto line = ParseSettingsText(settings ? settings : "");
    if (!line) {
        impl_->message = std::string("not a settings text such as \"COM1:9600,N,8,1\": \"") +
                         (settings ? settings : "") + "\"";
        return 0;
    }
    const ComPortResolution where = impl_->resolver(line->comNumber);
    impl_->message = where.explanation;
    if (!where.Openable())
        return 0;
    if (where.source == ComPortSource::Network) {
        std::string reason;
        auto network = NetworkLine::Open(*where.network, *line, &reason);
        if (!network) {
            impl_->message = where.explanation + ": " + reason;
            return 0;
        }
        impl_->OpenNetwork(std::move(network));
        return 1;
    }

#ifndef _WIN32
    // Qt opens for reading and writing whatever it is given: nothing that is not a serial line is
    // ever opened (the resolver refuses mapped ones already; this holds for every source).
    if (std::string what; !IsSerialTty(where.device, &what)) {
        impl_->message = where.explanation + ": " + where.device + " is " + what + ", not a serial port";
        return 0;
    }
    // Qt honours only lock files in its own form; the line may be held by a program that writes
    // the common one, also under the by-id name it was given. Nothing is opened while a live process holds
    // the device, and its lock file is left as it is; a stale one goes, so that Qt can put its own in its
    // place.
    const PortLockState locks = CheckPortLocks(DevicePaths(where));
    if (locks.heldBy) {
        impl_->message = where.explanation + ": " + locks.Describe();
        return 0;
    }
    for (const std::filesystem::path &stale : locks.stale) {
        std::error_code ignored; // a lock that cannot go is Qt's to judge
        std::filesystem::remove(stale, ignored);
    }
#endif

    // The resolved path has its links resolved: the lock file is named after the path that is
    // opened, so two links to one device must not give two names.
    if (impl_->keepModemLines)
        ClearHangUpOnClose(where.device);
    port.setPortName(QString::fromStdString(where.device));
    port.setBaudRate(line->baudRate);
    port.setParity(ToQt(line->parity));
    port.setDataBits(static_cast<QSerialPort::DataBits>(line->dataBits));
    port.setStopBits(line->stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    if (!port.open(QIODevice::ReadWrite)) {
        impl_->message = where.explanation + ": " + port.errorString().toStdString();
        port.clearError();
        return 0;
    }
    return 1;
}

std::int16_t SerialPortLibrary::CLOSECOM() {
    if (impl_->network) {
        impl_->CloseNetwork();
        return 1;
    }
    if (!impl_->port.isOpen())
        return 0;
    impl_->port.close();
    impl_->port.clearError();
    return 1;
}

std::int16_t SerialPortLibrary::TIMEOUTS(int milliseconds) {
    impl_->timeoutMs = milliseconds < 0 ? 0 : milliseconds;
    return 0;
}

std::int16_t SerialPortLibrary::TIMEINIT() {
    return 0; // no operation of this library keeps time between calls
}

std::int16_t SerialPortLibrary::DTR(int on) {
    if (impl_->network) {
        const bool set = impl_->network->SetDtr(on != 0);
        impl_->CheckNetworkGone();
        return set ? 1 : 0;
    }
    return impl_->SetModemLine(&QSerialPort::setDataTerminalReady, on);
}

std::int16_t SerialPortLibrary::RTS(int on) {
    if (impl_->network) {
        const bool set = impl_->network->SetRts(on != 0);
        impl_->CheckNetworkGone();
        return set ? 1 : 0;
    }
    return impl_->SetModemLine(&QSerialPort::setRequestToSend, on);
}

std::int16_t SerialPortLibrary::SENDBYTE(std::int16_t value) {
    if (impl_->network) {
        const bool sent = impl_->network->SendByte(static_cast<std::uint8_t>(value & 0xFF));
        impl_->CheckNetworkGone();
        return sent ? 1 : 0;
    }
    QSerialPort &port = impl_->port;
    if (!port.isOpen())
        return 0;
    const char byte = static_cast<char>(value & 0xFF);
    if (port.write(&byte, 1) != 1) {
        impl_->Recover();
        return 0;
    }
    // Without an event loop only a wait hands Qt's buffer to the device.
    const bool written = port.waitForBytesWritten(kWriteWaitMs) || port.bytesToWrite() == 0;
    impl_->Recover();
    return written && port.isOpen() ? 1 : 0;
}

std::int16_t SerialPortLibrary::READBYTE() {
    if (impl_->network) {
        const int byte = impl_->network->ReadByte(impl_->timeoutMs);
        impl_->CheckNetworkGone();
        return static_cast<std::int16_t>(byte);
    }
    QSerialPort &port = impl_->port;
    if (!port.isOpen())
        return -1;
    // waitForReadyRead waits for new data only: a byte that an earlier wait already took into
    // Qt's buffer would otherwise sit there for a whole time-out.
    if (port.bytesAvailable() == 0 && !port.waitForReadyRead(impl_->timeoutMs)) {
        impl_->Recover();
        if (!port.isOpen() || port.bytesAvailable() == 0)
            return -1;
    }
    char byte = 0;
    if (!port.getChar(&byte)) {
        impl_->Recover();
        return -1;
    }
    return static_cast<std::int16_t>(static_cast<unsigned char>(byte));
}

std::int16_t SerialPortLibrary::DELAY(double milliseconds) {
    if (!(milliseconds > 0) || !std::isfinite(milliseconds))
        return 0;
    const auto start = Clock::now();
    const auto length = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(std::min(milliseconds, kLongestDelayMs)));
    // Round the end up so that rounding to the clock's tick never makes the wait shorter.
    const auto deadline = start + length + Clock::duration(1);
    if (length > kSpinMargin) {
        const int slack = prctl(PR_GET_TIMERSLACK);
        prctl(PR_SET_TIMERSLACK, kSleepSlackNs);
        std::this_thread::sleep_until(deadline - kSpinMargin);
        if (slack >= 0)
            prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack));
    }
    while (Clock::now() < deadline)
        SpinPause();
    return 0;
}

void SerialPortLibrary::KeepModemLinesOnClose(bool keep) {
    impl_->keepModemLines = keep;
}

std::string SerialPortLibrary::OpenFailureReason() const {
    return impl_->message;
}

bool SerialPortLibrary::IsOpen() const {
    return impl_->network || impl_->port.isOpen();
}

const std::string &SerialPortLibrary::LastMessage() const {
    return impl_->message;
}

} // namespace portwerk
