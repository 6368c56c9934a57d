#pragma once
// The nine operations of the serial-port library that the tool calls. The library holds
// at most one open port; every operation but OPENCOM acts on that port and must be
// callable at any time: before the first open and after a close SENDBYTE does nothing
// and READBYTE returns -1, so that a read always ends.

#include <cstdint>
#include <string>

namespace portwerk {

class RSCOM {
public:
    virtual ~RSCOM() = default;

    // Opens the port named by a settings text such as "COM3:9600,N,8,1".
    // Returns 0 when the port was not opened, 1..255 when it was.
    virtual std::int16_t OPENCOM(const char *settings) = 0;
    // Closes the open port, if any.
    virtual std::int16_t CLOSECOM() = 0;
    // Sets how many milliseconds READBYTE waits for a byte.
    virtual std::int16_t TIMEOUTS(int milliseconds) = 0;
    // Restarts the library's own time base.
    virtual std::int16_t TIMEINIT() = 0;
    // Switches the DTR line on (1) or off (0).
    virtual std::int16_t DTR(int on) = 0;
    // Switches the RTS line on (1) or off (0).
    virtual std::int16_t RTS(int on) = 0;
    // Sends the value as one byte.
    virtual std::int16_t SENDBYTE(std::int16_t value) = 0;
    // The next received byte 0..255, or -1 when none arrives within the time-out.
    virtual std::int16_t READBYTE() = 0;
    // Returns after the given number of milliseconds.
    virtual std::int16_t DELAY(double milliseconds) = 0;

    // Beside the nine: why the last OPENCOM failed, as one line for people, or "" when the
    // library cannot tell. The window only passes it on to standard error.
    virtual std::string OpenFailureReason() const { return {}; }
};

} // namespace portwerk
