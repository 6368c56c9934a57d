#include "port_access/field_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace portwerk {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t SkipDigits(std::string_view text, std::size_t i) {
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    return i;
}

// Decimal exponent of the leading significant digit of a mantissa such as "000123.45"
// (2 here), or of "0.00012" (-4). Only called for mantissas with a non-zero digit.
long LeadingDigitExponent(std::string_view mantissa) {
    const std::size_t point = mantissa.find('.');
    const std::size_t intEnd = point == std::string_view::npos ? mantissa.size() : point;
    std::size_t firstNonZero = 0;
    while (firstNonZero < mantissa.size() && (mantissa[firstNonZero] == '0' || mantissa[firstNonZero] == '.'))
        ++firstNonZero;
    if (firstNonZero < intEnd)
        return static_cast<long>(intEnd - firstNonZero) - 1;
    return -static_cast<long>(firstNonZero - intEnd);
}

} // namespace

double FieldTextToNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    const std::size_t mantissaStart = i;
    i = SkipDigits(text, i);
    std::size_t digits = i - mantissaStart;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fractionEnd = SkipDigits(text, i + 1);
        digits += fractionEnd - (i + 1);
        if (digits > 0)
            i = fractionEnd;
    }
    if (digits == 0)
        return 0.0;
    const std::string_view mantissa = text.substr(mantissaStart, i - mantissaStart);

    // An exponent counts only when at least one digit follows the "e" and its sign.
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        bool exponentNegative = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            exponentNegative = text[j] == '-';
            ++j;
        }
        const std::size_t exponentEnd = SkipDigits(text, j);
        if (exponentEnd > j) {
            // Capped far past any double and past the digit count of any text, so that the
            // digits and the exponent together still tell overflow from underflow.
            constexpr long long kExponentCap = 100'000'000'000'000'000LL;
            for (std::size_t k = j; k < exponentEnd && exponent < kExponentCap; ++k)
                exponent = std::min(exponent * 10 + (text[k] - '0'), kExponentCap);
            if (exponentNegative)
                exponent = -exponent;
            i = exponentEnd;
        }
    }

    double magnitude = 0.0;
    const std::string_view number = text.substr(mantissaStart, i - mantissaStart);
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), magnitude);
    if (error == std::errc::result_out_of_range) {
        const bool overflow = LeadingDigitExponent(mantissa) + exponent > 0;
        magnitude = overflow ? std::numeric_limits<double>::max() : 0.0;
    } else if (error != std::errc() || end != number.data() + number.size()) {
        magnitude = 0.0; // cannot happen for the text scanned above; keep a defined result anyway
    }
    if (!std::isfinite(magnitude))
        magnitude = std::numeric_limits<double>::max();
    if (magnitude == 0.0)
        return 0.0;
    return negative ? -magnitude : magnitude;
}

std::string NumberToFieldText(double number) {
    if (std::isnan(number) || number == 0.0)
        number = 0.0;
    else if (std::isinf(number))
        number = std::copysign(std::numeric_limits<double>::max(), number);

    // Plain decimal digits for every magnitude a bench user types; exponent form only far
    // outside that, where plain digits would run to hundreds of characters.
    const double magnitude = std::fabs(number);
    const bool plain = magnitude == 0.0 || (magnitude >= 1e-7 && magnitude < 1e21);
    char digits[400];
    const auto result = std::to_chars(digits, digits + sizeof digits, magnitude,
                                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(1, number < 0 ? '-' : ' ');
    text.append(digits, result.ptr);
    return text;
}

double RoundHalfEven(double number) {
    const double nearest = std::round(number); // halves away from zero
    if (std::fabs(nearest - number) == 0.5)
        return 2.0 * std::round(number / 2.0);
    return nearest;
}

std::uint8_t ToByte(double number) {
    const double rounded = RoundHalfEven(number);
    if (!(rounded > 0.0))
        return 0; // negatives and NaN
    return rounded >= 255.0 ? 255 : static_cast<std::uint8_t>(rounded);
}

std::int16_t ToInt16(double number) {
    const double rounded = RoundHalfEven(number);
    if (std::isnan(rounded))
        return 0;
    if (rounded <= -32768.0)
        return -32768;
    return rounded >= 32767.0 ? 32767 : static_cast<std::int16_t>(rounded);
}

ValueFieldResult NormaliseValueField(std::string_view text, std::uint8_t upperLimit) {
    const std::uint8_t value = std::min(ToByte(FieldTextToNumber(text)), upperLimit);
    return {value, NumberToFieldText(value)};
}

std::string NormaliseCappedField(std::string_view text) {
    const double number = FieldTextToNumber(text);
    return NumberToFieldText(number > 255.0 ? 255.0 : number);
}

} // namespace portwerk
