// Field numbers on arbitrary bytes: the parse agrees with strtod on the number that the text
// begins with, every result is finite and in its field's range, a normal form normalises to
// itself, and the display form of any finite double reads back as that double.

#include "fuzz/fuzz_check.h"
#include "port_access/field_text.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace portwerk;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The number a field text begins with, found by its own small scan: blanks and tabs, an
// optional sign, digits with at most one ".", at least one digit, then an exponent only when
// a digit follows the "e" and its sign.
std::string_view LeadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    const std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t digits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i)
        ++digits;
    if (i < text.size() && text[i] == '.') {
        std::size_t j = i + 1;
        for (; j < text.size() && IsDigit(text[j]); ++j)
            ++digits;
        if (digits > 0)
            i = j;
    }
    if (digits == 0)
        return {};
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        if (j < text.size() && IsDigit(text[j])) {
            while (j < text.size() && IsDigit(text[j]))
                ++j;
            i = j;
        }
    }
    return text.substr(start, i - start);
}

// strtod in the "C" locale (the fuzzer never sets another) reads exactly that grammar.
double Reference(std::string_view number) {
    if (number.empty())
        return 0.0;
    const std::string copy(number);
    double value = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(value))
        value = std::copysign(DBL_MAX, value);
    return value == 0.0 ? 0.0 : value;
}

void CheckReadsBack(double number) {
    const std::string text = NumberToFieldText(number);
    PORTWERK_FUZZ_CHECK(!text.empty() && (text[0] == ' ' || text[0] == '-'));
    PORTWERK_FUZZ_CHECK((text[0] == '-') == (number < 0));
    PORTWERK_FUZZ_CHECK(FieldTextToNumber(text) == number);
}

void CheckConversions(double number) {
    const double rounded = RoundHalfEven(number);
    PORTWERK_FUZZ_CHECK(rounded == std::nearbyint(number)); // the default rounding: ties to even
    const double byte = std::clamp(rounded, 0.0, 255.0);
    PORTWERK_FUZZ_CHECK(ToByte(number) == byte);
    const double int16 = std::clamp(rounded, -32768.0, 32767.0);
    PORTWERK_FUZZ_CHECK(ToInt16(number) == int16);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    const double number = FieldTextToNumber(text);
    PORTWERK_FUZZ_CHECK(std::isfinite(number));
    PORTWERK_FUZZ_CHECK(!(number == 0.0 && std::signbit(number)));
    PORTWERK_FUZZ_CHECK(number == Reference(LeadingNumber(text)));
    CheckReadsBack(number);
    CheckConversions(number);

    // The value fields: C0-3 (15) and the others (255).
    for (const std::uint8_t limit : {std::uint8_t{15}, std::uint8_t{255}}) {
        const ValueFieldResult result = NormaliseValueField(text, limit);
        PORTWERK_FUZZ_CHECK(result.groupValue == std::min(ToByte(number), limit));
        PORTWERK_FUZZ_CHECK(result.text == NumberToFieldText(result.groupValue));
        const ValueFieldResult again = NormaliseValueField(result.text, limit);
        PORTWERK_FUZZ_CHECK(again.text == result.text && again.groupValue == result.groupValue);
    }

    // The control-word field and the COM field: capped above, nothing else.
    const std::string capped = NormaliseCappedField(text);
    const double cappedNumber = FieldTextToNumber(capped);
    PORTWERK_FUZZ_CHECK(std::isfinite(cappedNumber) && cappedNumber <= 255.0);
    PORTWERK_FUZZ_CHECK(cappedNumber == std::min(number, 255.0));
    PORTWERK_FUZZ_CHECK(NormaliseCappedField(capped) == capped);

    // The raw bytes as a double and as a whole number.
    if (size >= sizeof(double)) {
        double raw;
        std::memcpy(&raw, data, sizeof raw);
        if (std::isfinite(raw)) {
            CheckReadsBack(raw);
            CheckConversions(raw);
        }
        std::int64_t whole;
        std::memcpy(&whole, data, sizeof whole);
        CheckReadsBack(static_cast<double>(whole));
        CheckReadsBack(static_cast<double>(static_cast<std::int32_t>(whole)));
    }
    return 0;
}
