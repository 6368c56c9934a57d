#pragma once
// The settings text that opens a port, "COM3:9600,N,8,1": COM number, baud rate, parity
// (N, E or O), data bits (5..8) and stop bits (1 or 2). Plain C++ so that it can be fuzzed.

#include <optional>
#include <string_view>

namespace portwerk {

enum class Parity : char { None = 'N', Even = 'E', Odd = 'O' };

struct LineSettings {
    int comNumber = 1;
    int baudRate = 9600;
    Parity parity = Parity::None;
    int dataBits = 8;
    int stopBits = 1;

    bool operator==(const LineSettings &) const = default;
};

// The baud rates that a settings text may name.
inline constexpr int kBaudRates[] = {110,   300,   600,   1200,   2400,   4800,   9600,
                                     19200, 38400, 57600, 115200, 230400, 460800, 921600};

// Parses "COMn:baud,parity,data,stop" with n 1..12. Letters may be in either case; nothing else
// may stand around or between the parts (no blanks, no leading zeros). Anything else: nullopt.
std::optional<LineSettings> ParseSettingsText(std::string_view text);

} // namespace portwerk
