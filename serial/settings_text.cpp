#include "serial/settings_text.h"

#include "serial/com_ports.h"

#include <algorithm>
#include <cctype>

namespace portwerk {
namespace {

// Reads a decimal number without sign or leading zero, at most maxDigits long.
std::optional<int> TakeNumber(std::string_view &text, std::size_t maxDigits) {
    std::size_t n = 0;
    while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n])))
        ++n;
    if (n == 0 || n > maxDigits || (n > 1 && text[0] == '0'))
        return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i)
        value = value * 10 + (text[i] - '0');
    text.remove_prefix(n);
    return value;
}

bool TakeChar(std::string_view &text, char wanted) {
    if (text.empty() || std::toupper(static_cast<unsigned char>(text.front())) != wanted)
        return false;
    text.remove_prefix(1);
    return true;
}

} // namespace

std::optional<LineSettings> ParseSettingsText(std::string_view text) {
    LineSettings settings;
    if (!TakeChar(text, 'C') || !TakeChar(text, 'O') || !TakeChar(text, 'M'))
        return std::nullopt;

    const auto com = TakeNumber(text, 2);
    if (!com || *com < kComPortFirst || *com > kComPortLast || !TakeChar(text, ':'))
        return std::nullopt;
    settings.comNumber = *com;

    const auto baud = TakeNumber(text, 7);
    if (!baud || std::find(std::begin(kBaudRates), std::end(kBaudRates), *baud) == std::end(kBaudRates) ||
        !TakeChar(text, ','))
        return std::nullopt;
    settings.baudRate = *baud;

    if (TakeChar(text, 'N'))
        settings.parity = Parity::None;
    else if (TakeChar(text, 'E'))
        settings.parity = Parity::Even;
    else if (TakeChar(text, 'O'))
        settings.parity = Parity::Odd;
    else
        return std::nullopt;
    if (!TakeChar(text, ','))
        return std::nullopt;

    const auto data = TakeNumber(text, 1);
    if (!data || *data < 5 || *data > 8 || !TakeChar(text, ','))
        return std::nullopt;
    settings.dataBits = *data;

    const auto stop = TakeNumber(text, 1);
    if (!stop || (*stop != 1 && *stop != 2) || !text.empty())
        return std::nullopt;
    settings.stopBits = *stop;
    return settings;
}

} // namespace portwerk
