#pragma once
// Numbers in text fields: the leading-number parse, the display form, the byte and
// 16-bit conversions, and the normalisations that number fields run on every change.

#include <cstdint>
#include <string>
#include <string_view>

namespace portwerk {

// Reads the number that a text begins with; a text with no number gives 0.
// Leading blanks and tabs are skipped; then an optional sign, digits with "." as the only
// decimal separator (".5", "5." and "+.5" are numbers), and an optional exponent
// ("e" or "E", optional sign, at least one digit). The number ends at the first character
// that cannot continue it, a blank included ("1 2" gives 1). No other bases. Numbers beyond
// the double range give the largest finite double of their sign; the result is always
// finite and never -0. Locale-independent, never throws.
double FieldTextToNumber(std::string_view text);

// One blank held for the sign (or "-"), then the shortest digits that read back as the
// same double: 155 -> " 155", 2.5 -> " 2.5", 0.5 -> " 0.5", -3 -> "-3", -1000000 -> "-1000000".
// Magnitudes from 1e-7 up to below 1e21 are written in plain digits; beyond them in exponent
// form (" 1e+300", " 1e-08"), which FieldTextToNumber reads back exactly.
std::string NumberToFieldText(double number);

// Round to the nearest integer, an exact half to the even neighbour (2.5 -> 2, 3.5 -> 4).
double RoundHalfEven(double number);

// Byte conversion with a defined outcome for every number: rounded, then held in 0..255.
std::uint8_t ToByte(double number);
// 16-bit conversion: rounded, then held in -32768..32767.
std::int16_t ToInt16(double number);

// Value-field normalisation: the number rounded, held in 0..upperLimit (a negative number
// is held as 0), stored as the group's value and written back in display form.
struct ValueFieldResult {
    std::uint8_t groupValue;
    std::string text;
};
ValueFieldResult NormaliseValueField(std::string_view text, std::uint8_t upperLimit);

// Normalisation of the control-word field and the COM field: the number is neither rounded
// nor limited below; above 255 it becomes 255.
std::string NormaliseCappedField(std::string_view text);

} // namespace portwerk
