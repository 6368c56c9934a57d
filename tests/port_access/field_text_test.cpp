// Numbers in text fields: the leading-number parse, the display form, rounding, the byte and
// 16-bit conversions and the two normalisations.

#include "port_access/field_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <locale>
#include <string>
#include <vector>

namespace portwerk {
namespace {

using namespace std::literals;

constexpr double kMax = DBL_MAX;
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string Printable(std::string_view text) {
    std::string out = "\"";
    for (unsigned char ch : text.substr(0, 40)) {
        if (ch >= 0x20 && ch < 0x7f) {
            out += static_cast<char>(ch);
        } else {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    if (text.size() > 40)
        out += "...\" (" + std::to_string(text.size()) + " bytes)";
    else
        out += "\"";
    return out;
}

// Texts that a user can type or paste; every parse and normalisation must stay defined on them.
std::vector<std::string> HostileTexts() {
    std::vector<std::string> texts = {
        "",
        " ",
        "\t",
        "-",
        "+",
        ".",
        "-.",
        "+.",
        "e",
        "1e",
        "1e+",
        "1e-",
        "e5",
        ".e1",
        "1e999",
        "-1e999",
        "1e-999",
        "-1e-999",
        "1e99999999999999999999",
        "-0",
        "-0.0",
        "0x1F",
        "inf",
        "-inf",
        "nan",
        "NaN(1)",
        "infinity",
        "1,5",
        "1 2",
        "- 5",
        "--3",
        "+-3",
        "1.2.3",
        "12abc",
        "abc",
        "\xc3\xa4",
        "\xff\xfe",
        "\xef\xbc\x91",
        "\xc2\xa0"
        "5",
        "255.5",
        "254.5",
        "15.5",
        "-0.5",
        "-0.4",
        "300",
        "1e3",
        "2.5",
    };
    texts.push_back("12\0 34"s);
    texts.push_back("\0"s
                    "12");
    texts.push_back(std::string(5000, '9'));
    texts.push_back(std::string("-").append(5000, '9'));
    texts.push_back(std::string("0.").append(5000, '0') + "1");
    texts.push_back(std::string(5000, '0') + "7");
    texts.push_back(std::string(5000, ' ') + "8");
    texts.push_back(std::string("1e-").append(5000, '9'));
    return texts;
}

struct ParseCase {
    std::string text;
    double number;
};

void ExpectParses(const std::vector<ParseCase> &cases) {
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(Printable(c.text));
        const double number = FieldTextToNumber(c.text);
        EXPECT_EQ(number, c.number);
        EXPECT_TRUE(std::isfinite(number));
        EXPECT_FALSE(std::signbit(number) && number == 0) << "never -0";
    }
}

TEST(FieldTextToNumber, LeadingNumberOfTheText) {
    ExpectParses({
        {"", 0},        {"129", 129},    {" 129", 129}, {"   7", 7},    {"\t12", 12},
        {" \t 12", 12}, {"129abc", 129}, {"1,5", 1},    {"1 2", 1},     {"12\t3", 12},
        {"2.5", 2.5},   {"-3", -3},      {"+4", 4},     {"0.1", 0.1},   {".5", 0.5},
        {"+.5", 0.5},   {"-.5", -0.5},   {"5.", 5},     {"1.2.3", 1.2}, {"007", 7},
    });
}

TEST(FieldTextToNumber, TextsWithoutANumberAndNegativeZerosGivePlusZero) {
    ExpectParses({
        {" ", 0},        {"-", 0},   {"+", 0},   {".", 0},    {"-.", 0},  {"+.", 0},  {"abc", 0},
        {"- 5", 0},      {"--3", 0}, {"+-3", 0}, {"e5", 0},   {".e1", 0}, {"inf", 0}, {"-inf", 0},
        {"infinity", 0}, {"nan", 0}, {"-0", 0},  {"-0.0", 0}, {"-.0", 0},
    });
}

TEST(FieldTextToNumber, NoOtherBases) {
    ExpectParses({{"0x1F", 0}, {"0b101", 0}, {"017", 17}, {"1_000", 1}});
}

TEST(FieldTextToNumber, Exponent) {
    ExpectParses({
        {"1e3", 1000},
        {"1E3", 1000},
        {"1e+3", 1000},
        {"1e-2", 0.01},
        {"1.5e2", 150},
        {"1e0003", 1000},
        {"1e3.5", 1000},
        {"1e", 1},
        {"1e+", 1},
        {"1e-", 1},
        {"1ex", 1},
        {"1e 3", 1},
        {"2E", 2},
        {"0e99999999999999999999", 0},
    });
}

TEST(FieldTextToNumber, BeyondTheDoubleRangeGivesTheLargestFiniteOfItsSign) {
    ExpectParses({
        {"1e999", kMax},
        {"-1e999", -kMax},
        {"1e308", 1e308},
        {"1.7976931348623157e308", kMax},
        {"1e99999999999999999999", kMax},
        {"-1e99999999999999999999", -kMax},
        {std::string(400, '9'), kMax},
        {std::string("-").append(5000, '9'), -kMax},
        {"1e-999", 0},
        {"-1e-999", 0},
        {"1e-99999999999999999999", 0},
        {"4.9406564584124654e-324", 4.9406564584124654e-324},
    });
}

// A pasted text can hold more digits than any exponent cap: the digits and the exponent
// together decide whether the number lies beyond the range or below it.
TEST(FieldTextToNumber, MegabyteMantissasWithAnExponent) {
    const std::string zeros(1'000'001, '0');
    ExpectParses({
        {"0." + zeros + "1e2000000", kMax}, // 10^999998
        {"-0." + zeros + "1e2000000", -kMax},
        {"1" + zeros + "e-2000000", 0}, // 10^-999999
        {"1" + zeros + "e-1000001", 1},
    });
}

TEST(FieldTextToNumber, LongDigitStringsAreReadExactly) {
    ExpectParses({
        {std::string(5000, '0') + "7", 7},
        {std::string("0.").append(5000, '0') + "1", 0},
        {std::string("0.1").append(5000, '0'), 0.1},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
        {"9007199254740993", 9007199254740992.0}, // a tie between two doubles goes to the even one
        {std::string("1").append(400, '0') + "e-400", 1},
        {std::string("0.").append(399, '0') + "1e400", 1},
        {std::string(5000, ' ') + "8", 8},
    });
}

TEST(FieldTextToNumber, NulAndNonAsciiBytesEndTheNumber) {
    ExpectParses({
        {"12\0 34"s, 12},
        {"\0"s
         "12",
         0},
        {"3\0"s, 3},
        {"\xc3\xa4", 0},
        {"12\xc3\xa4", 12},
        {"\xff"
         "5",
         0},
        {"5\xff", 5},
        {"\xef\xbc\x91", 0}, // a full-width digit is no digit
        {"\xc2\xa0"
         "5",
         0},             // a no-break space is no blank
        {"\xd9\xa3", 0}, // an Arabic-Indic digit is no digit
    });
}

// A locale whose numbers use "," and group thousands with ".": the field texts must not notice.
struct CommaNumbers : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(FieldTextToNumber, IndependentOfTheGlobalLocale) {
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
    const double half = FieldTextToNumber("2.5");
    const double comma = FieldTextToNumber("2,5");
    const std::string text = NumberToFieldText(1234567.5);
    std::locale::global(previous);
    EXPECT_EQ(half, 2.5);
    EXPECT_EQ(comma, 2);
    EXPECT_EQ(text, " 1234567.5");
}

TEST(FieldTextToNumber, EveryHostileTextGivesAFiniteNumber) {
    for (const std::string &text : HostileTexts()) {
        SCOPED_TRACE(Printable(text));
        const double number = FieldTextToNumber(text);
        EXPECT_TRUE(std::isfinite(number));
        EXPECT_FALSE(std::signbit(number) && number == 0);
    }
}

TEST(NumberToFieldText, BlankForTheSignThenShortestDigits) {
    struct Case {
        double number;
        const char *text;
    };
    const Case cases[] = {
        {155, " 155"},
        {0, " 0"},
        {-0.0, " 0"},
        {-3, "-3"},
        {2.5, " 2.5"},
        {0.5, " 0.5"},
        {-0.5, "-0.5"},
        {255, " 255"},
        {0.1, " 0.1"},
        {1e300, " 1e+300"},
        {15, " 15"},
        {65536, " 65536"},
        {-32768, "-32768"},
        {254.9, " 254.9"},
        // Whole numbers and everyday fractions keep plain digits; exponent form only far out.
        {-1000000, "-1000000"},
        {1e20, " 100000000000000000000"},
        {1e21, " 1e+21"},
        {0.0001, " 0.0001"},
        {1e-7, " 0.0000001"},
        {1e-8, " 1e-08"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.number);
        EXPECT_EQ(NumberToFieldText(c.number), c.text);
    }
}

TEST(NumberToFieldText, ReadsBackAsTheSameNumber) {
    std::vector<double> numbers = {0,
                                   1,
                                   255,
                                   -1,
                                   1.0 / 3,
                                   -2.0 / 3,
                                   0.1 + 0.2,
                                   1e-7,
                                   1e15,
                                   1e16,
                                   1e21,
                                   1e22,
                                   123456789.125,
                                   kMax,
                                   -kMax,
                                   DBL_MIN,
                                   4.9406564584124654e-324,
                                   -1e-300,
                                   9007199254740993.0};
    for (int i = -40000; i <= 40000; i += 7)
        numbers.push_back(i);
    for (double number : numbers) {
        SCOPED_TRACE(::testing::Message() << number);
        const std::string text = NumberToFieldText(number);
        ASSERT_FALSE(text.empty());
        EXPECT_TRUE(text[0] == ' ' || text[0] == '-') << text;
        EXPECT_EQ(text[0] == '-', number < 0) << text;
        EXPECT_EQ(FieldTextToNumber(text), number) << text;
    }
}

TEST(RoundHalfEven, ExactHalvesGoToTheEvenNeighbour) {
    struct Case {
        double number, rounded;
    };
    const Case cases[] = {
        {2.5, 2},
        {3.5, 4},
        {0.5, 0},
        {1.5, 2},
        {-0.5, 0},
        {-1.5, -2},
        {-2.5, -2},
        {2.4, 2},
        {2.6, 3},
        {17.5, 18},
        {16.5, 16},
        {254.5, 254},
        {255.5, 256},
        {-0.4, 0},
        {0.49999999999999994, 0},
        {4503599627370497.0, 4503599627370497.0},
        {1e300, 1e300},
        {kMax, kMax},
        {-kMax, -kMax},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.number);
        EXPECT_EQ(RoundHalfEven(c.number), c.rounded);
    }
}

TEST(ToByte, RoundsThenHoldsInZeroTo255) {
    struct Case {
        double number;
        int byte;
    };
    const Case cases[] = {
        {0, 0},     {255, 255}, {129, 129},   {17.5, 18},  {16.5, 16},  {254.5, 254},     {255.5, 255},
        {256, 255}, {300, 255}, {1e300, 255}, {kMax, 255}, {kInf, 255}, {-0.5, 0},        {-0.6, 0},
        {-1, 0},    {-300, 0},  {-1e300, 0},  {-kMax, 0},  {-kInf, 0},  {65536 + 5, 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.number);
        EXPECT_EQ(ToByte(c.number), c.byte);
    }
}

TEST(ToInt16, RoundsThenHoldsInTheSixteenBitRange) {
    struct Case {
        double number;
        int value;
    };
    const Case cases[] = {
        {0, 0},           {270, 270},       {2.5, 2},         {-2.5, -2},
        {32767, 32767},   {32766.5, 32766}, {32767.5, 32767}, {40000, 32767},
        {1e300, 32767},   {kMax, 32767},    {-32768, -32768}, {-32768.5, -32768},
        {-32769, -32768}, {-1e300, -32768}, {-kInf, -32768},  {65536 + 7, 32767},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.number);
        EXPECT_EQ(ToInt16(c.number), c.value);
    }
}

TEST(ToByte, NotANumberStillGivesAByte) {
    // Field texts never parse to NaN; the conversion must still have a defined outcome.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int byte = ToByte(nan);
    const int value = ToInt16(nan);
    EXPECT_GE(byte, 0);
    EXPECT_LE(byte, 255);
    EXPECT_GE(value, -32768);
}

TEST(NormaliseValueField, RoundsAndHoldsInZeroToTheLimit) {
    struct Case {
        int limit;
        std::string text;
        int value;
        const char *shown;
    };
    const std::vector<Case> cases = {
        {255, "300", 255, " 255"},
        {255, "20", 20, " 20"},
        {255, "5", 5, " 5"},
        {255, " 129", 129, " 129"},
        {255, "0", 0, " 0"},
        {255, "255", 255, " 255"},
        {255, "", 0, " 0"},
        {255, "abc", 0, " 0"},
        {255, "12abc", 12, " 12"},
        {255, "2.4", 2, " 2"},
        {255, "2.6", 3, " 3"},
        {255, "2.5", 2, " 2"},
        {255, "3.5", 4, " 4"},
        {255, "0.5", 0, " 0"},
        {255, "254.5", 254, " 254"},
        {255, "255.5", 255, " 255"},
        {255, "1e3", 255, " 255"},
        {255, "1e999", 255, " 255"},
        {255, std::string(400, '9'), 255, " 255"},
        {255, "-3", 0, " 0"},
        {255, "-0.4", 0, " 0"},
        {255, "-0.5", 0, " 0"},
        {255, "-1e999", 0, " 0"},
        {255, "-", 0, " 0"},
        {15, "20", 15, " 15"},
        {15, "300", 15, " 15"},
        {15, "9", 9, " 9"},
        {15, "15", 15, " 15"},
        {15, "14.5", 14, " 14"},
        {15, "15.5", 15, " 15"},
        {15, "1e999", 15, " 15"},
        {15, "-7", 0, " 0"},
        {15, "", 0, " 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "limit " << c.limit << " text " << Printable(c.text));
        const ValueFieldResult result = NormaliseValueField(c.text, static_cast<std::uint8_t>(c.limit));
        EXPECT_EQ(result.groupValue, c.value);
        EXPECT_EQ(result.text, c.shown);
    }
}

TEST(NormaliseCappedField, OnlyCapsAbove255) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"300", " 255"},     {"255.5", " 255"}, {"255", " 255"},   {"155", " 155"},
        {"254.9", " 254.9"}, {"2.5", " 2.5"},   {".5", " 0.5"},    {"-3", "-3"},
        {"-2.5", "-2.5"},    {"abc", " 0"},     {"", " 0"},        {"-0", " 0"},
        {"1", " 1"},         {"12", " 12"},     {"1e999", " 255"}, {"-1e999", NumberToFieldText(-kMax)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Printable(c.text));
        EXPECT_EQ(NormaliseCappedField(c.text), c.shown);
    }
}

TEST(Normalisation, ANormalFormStaysAsItIs) {
    for (const std::string &text : HostileTexts()) {
        SCOPED_TRACE(Printable(text));
        for (int limit : {15, 255}) {
            const ValueFieldResult once = NormaliseValueField(text, static_cast<std::uint8_t>(limit));
            const ValueFieldResult twice = NormaliseValueField(once.text, static_cast<std::uint8_t>(limit));
            EXPECT_LE(once.groupValue, limit);
            EXPECT_EQ(twice.text, once.text);
            EXPECT_EQ(twice.groupValue, once.groupValue);
        }
        const std::string capped = NormaliseCappedField(text);
        EXPECT_EQ(NormaliseCappedField(capped), capped);
        EXPECT_LE(FieldTextToNumber(capped), 255);
    }
}

} // namespace
} // namespace portwerk
