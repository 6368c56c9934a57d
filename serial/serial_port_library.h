#pragma once
// The serial library: the nine operations on one line at a time (line.h), a port of this machine
// (local_line.h) or, when the COM name names a port on another machine (com_ports.h), a network line
// (network/network_line.h). Blocking calls on the calling thread, no event loop; usable from any
// thread that holds it. COM names are resolved as com_ports.h tells; the port is opened for
// exclusive use. Every operation may be called at any time: without an open port SENDBYTE does
// nothing and READBYTE returns -1 at once. A device that goes away (unplugged, the other end of a
// pty closed, a connection dropped) closes the port, so a read always ends. Of the bytes received
// and not yet read only the newest 512 are kept, so a device that floods the line cannot fill
// memory. A program that idles in an event loop watches IdleDescriptor() and calls TakeArrived(),
// so that a device that goes away meanwhile closes the port at once.

#include "serial/com_ports.h"
#include "serial/line_failure.h"
#include "serial/rscom.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace portwerk {

class SerialPortLibrary : public RSCOM {
public:
    // Turns a COM number into the device to open.
    using PortResolver = std::function<ComPortResolution(int comNumber)>;

    // Resolves through the port directory and the system's serial ports.
    SerialPortLibrary();
    // Resolves with the given function (tests hand in one that knows no system ports).
    explicit SerialPortLibrary(PortResolver resolver);
    ~SerialPortLibrary() override;
    SerialPortLibrary(const SerialPortLibrary &) = delete;
    SerialPortLibrary &operator=(const SerialPortLibrary &) = delete;

    // Closes an open port first, then opens the port that the settings text names (1 when open,
    // 0 when not: a text that does not parse, a COM name that resolves to nothing openable, a port
    // in use (also one whose lock file, in the common form or in Qt's, names a live process: that
    // file is left untouched; a stale one is replaced), a line setting the device refuses).
    std::int16_t OPENCOM(const char *settings) override;
    std::int16_t CLOSECOM() override;
    // Negative values count as 0: READBYTE then only takes bytes that are already there.
    std::int16_t TIMEOUTS(int milliseconds) override;
    std::int16_t TIMEINIT() override;
    // 1 when the line was switched; 0 when there is no port or the device has no such line
    // (a pty), which leaves the port as usable as before.
    std::int16_t DTR(int on) override;
    std::int16_t RTS(int on) override;
    // Sends the low 8 bits of the value; 1 when the byte went to the device.
    std::int16_t SENDBYTE(std::int16_t value) override;
    std::int16_t READBYTE() override;
    // Waits on a monotonic clock, never less than asked and with sub-millisecond accuracy.
    // Negative or non-finite values return at once; waits beyond an hour are cut to an hour.
    std::int16_t DELAY(double milliseconds) override;

    // Off by default. When on, OPENCOM clears the device's hang-up-on-close flag (HUPCL) before
    // it opens it, so closing the port leaves DTR as it was: an Arduino that resets on a rising DTR
    // then resets only when its port is first opened, not on every open of a script that runs
    // again and again. The flag stays cleared on the device after the port is closed.
    void KeepModemLinesOnClose(bool keep);

    // LastMessage() after a failed OPENCOM.
    std::string OpenFailureReason() const override;

    // Whether a port is open now.
    bool IsOpen() const;
    // Why the last OPENCOM failed or how it resolved the name; why the port was closed by itself.
    const std::string &LastMessage() const;
    // Why the last OPENCOM failed or why the port closed by itself, as a code and its text; no
    // failure after an open that succeeded.
    const LineFailure &LastFailure() const;

    // The descriptor to watch for readability while idle; -1 while no port is open.
    int IdleDescriptor() const;
    // Takes in what has arrived, without waiting, and closes the port when the device has gone.
    void TakeArrived();
    // How often to call TakeArrived while idle even when the descriptor stays quiet: a network
    // port asks its server whether it still answers; zero when no port is open or it need not.
    std::chrono::milliseconds IdleCheckInterval() const;
    // Called with the new IdleDescriptor() each time it changes: a port opened, closed, or gone.
    void OnIdleDescriptorChanged(std::function<void(int descriptor)> changed);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace portwerk
