// The local line on Windows: the comm API on a handle of our own to \\.\COMn.
//
// Windows opens a COM port for one handle at a time, but wine does not, and nothing stops a second
// PORTWERK program from opening the port beside the first there: a named mutex per COM number,
// held while the port is open, keeps every second PORTWERK open out on both.

#include "serial/local_line.h"

#include "serial/com_ports.h"

#include <windows.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>

namespace portwerk {
namespace {

// How long a send may wait for the device to take the byte before it counts as lost.
constexpr DWORD kWriteWaitMs = 500;
// The most one call takes in from the device: a flood ends the call all the same, and only the
// newest kKeptUnreadBytes of it stay.
constexpr std::size_t kMostTakenPerCall = 64 * 1024;

std::string SystemMessage(DWORD error) {
    char *text = nullptr;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string message = length ? std::string(text, length) : "error " + std::to_string(error);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message + " (error " + std::to_string(error) + ")";
}

// The COM number of "\\.\COM3" or "COM3"; nothing else names a port this line may open.
std::optional<int> ComNumberOf(const std::string &device) {
    std::string_view name = device;
    if (name.starts_with("\\\\.\\"))
        name.remove_prefix(4);
    if (name.size() < 4 || name.size() > 6 || !(name.substr(0, 3) == "COM" || name.substr(0, 3) == "com"))
        return std::nullopt;
    int number = 0;
    for (const char c : name.substr(3)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 255 || name[3] == '0')
        return std::nullopt;
    return number;
}

LineFailureCode OpenFailureCode(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return LineFailureCode::Missing;
    case ERROR_ACCESS_DENIED: // the port is open in another program
    case ERROR_SHARING_VIOLATION:
        return LineFailureCode::Busy;
    default:
        return LineFailureCode::Failed;
    }
}

BYTE ParityOf(Parity parity) {
    switch (parity) {
    case Parity::Even:
        return EVENPARITY;
    case Parity::Odd:
        return ODDPARITY;
    case Parity::None:
        break;
    }
    return NOPARITY;
}

// Raw bytes at the settings' rate and frame, no flow control, DTR and RTS raised as an open raises
// them on other systems.
void ApplySettings(DCB &dcb, const LineSettings &settings) {
    dcb.BaudRate = static_cast<DWORD>(settings.baudRate);
    dcb.ByteSize = static_cast<BYTE>(settings.dataBits);
    dcb.Parity = ParityOf(settings.parity);
    dcb.StopBits = settings.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = settings.parity != Parity::None;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
}

enum class ReadWait { None, ForFirstByte };

class Win32Line : public Line {
public:
    Win32Line(HANDLE port, HANDLE portMutex, DCB original)
        : port_(port), portMutex_(portMutex), original_(original) {}
    ~Win32Line() override {
        if (port_ != INVALID_HANDLE_VALUE)
            SetCommState(port_, &original_);
        Release();
    }
    Win32Line(const Win32Line &) = delete;
    Win32Line &operator=(const Win32Line &) = delete;

    bool SendByte(std::uint8_t byte) override {
        if (port_ == INVALID_HANDLE_VALUE)
            return false;
        DWORD written = 0;
        if (!WriteFile(port_, &byte, 1, &written, nullptr)) {
            // The device went away (unplugged; under wine, the other end of its pty closed).
            Drop(GetLastError());
            return false;
        }
        return written == 1; // nothing took it within kWriteWaitMs: lost, the line may recover
    }

    int ReadByte(int timeoutMs) override {
        if (received_.empty())
            Take(timeoutMs > 0 ? ReadWait::ForFirstByte : ReadWait::None, timeoutMs);
        if (received_.empty())
            return -1;
        const int byte = received_.front();
        received_.pop_front();
        return byte;
    }

    // EscapeCommFunction fails on a port without modem lines (ERROR_INVALID_FUNCTION); the port
    // stays usable.
    bool SetDtr(bool on) override { return SetModemLine(on ? SETDTR : CLRDTR); }
    bool SetRts(bool on) override { return SetModemLine(on ? SETRTS : CLRRTS); }

    void TakeArrived() override {
        // A device that went away shows here even when nothing is to be read: a USB adapter
        // pulled out on Windows, the other end of its pty closed under wine, where a read then
        // only returns no bytes.
        DWORD errors = 0;
        if (port_ != INVALID_HANDLE_VALUE && !ClearCommError(port_, &errors, nullptr)) {
            Drop(GetLastError());
            return;
        }
        Take(ReadWait::None, 0);
    }

    bool Gone() const override { return port_ == INVALID_HANDLE_VALUE; }
    const std::string &GoneReason() const override { return goneReason_; }
    // A comm handle is no descriptor: a program that idles calls TakeArrived on a timer instead.
    int Descriptor() const override { return -1; }
    std::chrono::milliseconds IdleCheckInterval() const override { return std::chrono::milliseconds(100); }

private:
    bool SetModemLine(DWORD function) {
        return port_ != INVALID_HANDLE_VALUE && EscapeCommFunction(port_, function);
    }

    bool SetReadWait(ReadWait wait, int timeoutMs) {
        const DWORD constant = wait == ReadWait::ForFirstByte ? static_cast<DWORD>(timeoutMs) : 0;
        if (timeoutsSet_ && wait == wait_ && constant == waitMs_)
            return true;
        // MAXDWORD, 0, 0: return at once with what has arrived. 0, 0, n: wait up to n ms for as
        // many bytes as asked for, here one. (Windows' MAXDWORD, MAXDWORD, n would do both in one
        // read, but under wine such a read now and then never returns.)
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = wait == ReadWait::ForFirstByte ? 0 : MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = constant;
        timeouts.WriteTotalTimeoutConstant = kWriteWaitMs;
        if (!SetCommTimeouts(port_, &timeouts)) {
            Drop(GetLastError());
            return false;
        }
        timeoutsSet_ = true;
        wait_ = wait;
        waitMs_ = constant;
        return true;
    }

    void Take(ReadWait wait, int timeoutMs) {
        std::uint8_t buffer[4096];
        std::size_t taken = 0;
        while (port_ != INVALID_HANDLE_VALUE && taken < kMostTakenPerCall) {
            const ReadWait thisWait = taken == 0 ? wait : ReadWait::None;
            if (!SetReadWait(thisWait, timeoutMs))
                return;
            DWORD n = 0;
            const DWORD wanted = thisWait == ReadWait::ForFirstByte ? 1 : sizeof buffer;
            if (!ReadFile(port_, buffer, wanted, &n, nullptr)) {
                Drop(GetLastError());
                return;
            }
            if (n == 0)
                return;
            KeepNewest(received_, std::span(buffer, n));
            taken += n;
        }
    }

    // The device went away: the handle and the port's mutex go at once, so that others may open it.
    void Drop(DWORD error) {
        goneReason_ = "the device went away: " + SystemMessage(error);
        Release();
    }

    void Release() {
        if (port_ != INVALID_HANDLE_VALUE)
            CloseHandle(port_);
        port_ = INVALID_HANDLE_VALUE;
        if (portMutex_)
            CloseHandle(portMutex_);
        portMutex_ = nullptr;
    }

    HANDLE port_;
    HANDLE portMutex_;
    DCB original_;
    bool timeoutsSet_ = false;
    ReadWait wait_ = ReadWait::None;
    DWORD waitMs_ = 0;
    std::deque<std::uint8_t> received_;
    std::string goneReason_;
};

} // namespace

// Windows' serial drivers lower DTR when the port closes, whatever the port's settings:
// LocalLineOptions::keepModemLinesOnClose has nothing to switch here.
std::unique_ptr<Line> OpenLocalLine(const std::vector<std::string> &namesOfTheDevice,
                                    const LineSettings &settings, const LocalLineOptions &,
                                    LineFailure *failure) {
    *failure = {};
    if (namesOfTheDevice.empty()) {
        *failure = {LineFailureCode::Missing, "no device named"};
        return nullptr;
    }
    const std::string &device = namesOfTheDevice.front();
    // Nothing but a COM port is ever opened for reading and writing.
    const std::optional<int> comNumber = ComNumberOf(device);
    if (!comNumber) {
        *failure = {LineFailureCode::NotSerial, device + " is no COM port (\\\\.\\COMn)"};
        return nullptr;
    }
    const std::string comName = ComPortName(*comNumber);

    // Its handle is kept while the port is open: the mutex exists exactly as long as some program
    // holds it (it is never waited on), so a program that ended without closing leaves nothing
    // behind. Global: programs of other sessions on the machine see it too.
    const std::string mutexName = "Global\\PORTWERK-" + comName;
    HANDLE portMutex = CreateMutexA(nullptr, FALSE, mutexName.c_str());
    if (!portMutex) {
        *failure = {LineFailureCode::Failed,
                    "cannot mark " + comName + " as in use: " + SystemMessage(GetLastError())};
        return nullptr;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(portMutex);
        *failure = {LineFailureCode::Busy,
                    "held by another PORTWERK program (" + comName + " is open there)"};
        return nullptr;
    }
    auto refuse = [&](LineFailureCode code, std::string text, HANDLE port) -> std::unique_ptr<Line> {
        if (port != INVALID_HANDLE_VALUE)
            CloseHandle(port);
        CloseHandle(portMutex);
        *failure = {code, std::move(text)};
        return nullptr;
    };

    const std::string path = "\\\\.\\" + comName;
    HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return refuse(OpenFailureCode(error), "cannot open " + comName + ": " + SystemMessage(error),
                      INVALID_HANDLE_VALUE);
    }
    DCB original{};
    original.DCBlength = sizeof original;
    if (GetFileType(port) != FILE_TYPE_CHAR || !GetCommState(port, &original))
        return refuse(LineFailureCode::NotSerial, comName + " is not a serial line", port);
    DCB line = original;
    ApplySettings(line, settings);
    if (!SetCommState(port, &line))
        return refuse(LineFailureCode::BadSettings,
                      comName + " refuses the line settings: " + SystemMessage(GetLastError()), port);
    return std::make_unique<Win32Line>(port, portMutex, original);
}

} // namespace portwerk
