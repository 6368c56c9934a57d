#pragma once
// The one COM port through which every link frame goes: the chosen number, the result of
// the last open, the texts that depend on the number, and the fixed line set-up.

#include "serial/com_ports.h"
#include "serial/rscom.h"

#include <cstdint>
#include <string>

namespace portwerk {

struct SerialConnection {
    std::uint8_t OpenResult = 0; // result of the last open attempt; 0 = not opened
    std::int16_t ComNumber = 1;  // 1..12, follows the COM scroll bar
};

inline constexpr int kReceiveTimeoutMs = 300;
inline constexpr const char *kLabelOpened = "   geöffnet";
inline constexpr const char *kLabelClosed = "geschlossen";

// "COM3:9600,N,8,1"
inline std::string SettingsText(std::int16_t comNumber) {
    return ComPortName(comNumber) + ":9600,N,8,1";
}

// "COM3 nicht verfügbar"
inline std::string NotAvailableMessage(std::int16_t comNumber) {
    return ComPortName(comNumber) + " nicht verfügbar";
}

// Opens the port of ComNumber and keeps the result; true when it opened.
inline bool OpenSelectedPort(RSCOM &serial, SerialConnection &connection) {
    connection.OpenResult =
        static_cast<std::uint8_t>(serial.OPENCOM(SettingsText(connection.ComNumber).c_str()));
    return connection.OpenResult != 0;
}

// The set-up that follows every open attempt, successful or not.
inline void SetUpLine(RSCOM &serial) {
    serial.TIMEOUTS(kReceiveTimeoutMs);
    serial.TIMEINIT();
    serial.DTR(1);
    serial.RTS(1);
}

} // namespace portwerk
