/*
 * Pins down the decimal arithmetic behind invoice amounts: parsing, rounding, division, comparison
 * and exact sums. Most tests run a table of texts through Decimal and compare the printed result,
 * so trailing zeros and signs are checked along with the value. Two entry points are kept apart:
 * Decimal::parse accepts just the bare number syntax, while decimal_or_none also trims and refuses
 * more than 28 significant digits. Quantizing and division are held to 28 digits, whereas
 * addition, subtraction and multiplication are exact.
 */
#include "invoice_rules/decimal.h"
#include "invoice_rules/line_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vantora::invoice_rules {
namespace {

// Turns a refused text into nullopt and a number into its text, so one comparison covers both
// outcomes and a failure prints something readable.
std::optional<std::string> plain(const std::optional<Decimal>& value) {
    if (!value) return std::nullopt;
    return value->to_plain_text();
}

// For operands that have to be valid: a typing error in a table throws instead of passing as a
// refused value. It uses the bare parser, so operands may have more than 28 digits, which the
// division table relies on.
Decimal number(const char* text) {
    const auto value = Decimal::parse(text);
    if (!value) throw std::invalid_argument(text);
    return *value;
}

struct ParseCase {
    const char* text;
    std::optional<std::string> expected;  // positional text of the exact value, or not a number
};

TEST(DecimalParse, AcceptsExactlyTheNumberSyntax) {
    // Decimals keep their trailing zeros ("007.50" gives "7.50") while leading zeros go. Digits of
    // other scripts count as digits, but signs, point and exponent letter must be ASCII. The
    // exponent limit does not apply to zero: "0e99999" is 0, while "1e6145" is refused.
    const ParseCase cases[] = {
        {"5", "5"},
        {"-5", "-5"},
        {"+5", "5"},
        {".5", "0.5"},
        {"5.", "5"},
        {"-.5", "-0.5"},
        {"0010", "10"},  // not octal
        {"007.50", "7.50"},
        {"0.000", "0.000"},
        {"1e2", "100"},
        {"1E+2", "100"},
        {"1e-7", "0.0000001"},
        {"1.5e-07", "0.00000015"},
        {"2.5E1", "25"},
        {"1234567890123456789012345678901234567890", "1234567890123456789012345678901234567890"},
        {"１２３", "123"},  // full-width digits
        {"１２.５", "12.5"},
        {"١٢٣", "123"},   // Arabic-Indic
        {"۱۲", "12"},     // extended Arabic-Indic
        {"१२", "12"},     // Devanagari
        {"1e２", "100"},  // a full-width exponent digit
        {"𝟏𝟐", "12"},     // mathematical bold digits, outside the basic plane
        {"0e99999", "0"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"+", std::nullopt},
        {"-.", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1 2", std::nullopt},
        {" 5", std::nullopt},  // the parser itself does not trim
        {"1_000", std::nullopt},
        {"0x10", std::nullopt},
        {"1,5", std::nullopt},
        {"１．５", std::nullopt},  // a full-width point is not a point
        {"－5", std::nullopt},     // nor is a full-width minus a sign
        {"++5", std::nullopt},
        {"1e5.0", std::nullopt},
        {"NaN", std::nullopt},
        {"nan", std::nullopt},
        {"sNaN", std::nullopt},
        {"Infinity", std::nullopt},
        {"-Infinity", std::nullopt},
        {"inf", std::nullopt},
        {"abc", std::nullopt},
        {"5\xff", std::nullopt},   // malformed UTF-8
        {"1e6145", std::nullopt},  // beyond the supported range
        {"1e-6145", std::nullopt},
        {"1e99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plain(Decimal::parse(c.text)), c.expected) << "text: " << c.text;
    }
}

TEST(DecimalParse, RuleParserTrimsAndKeepsWithinTwentyEightDigits) {
    // The 28 digits are counted without leading and trailing zeros and regardless of size. "1e30"
    // prints 31 digits but has one significant digit, so it passes; 29 different digits fail on
    // either side of the point.
    const ParseCase cases[] = {
        {"\t 1.50 \n", "1.50"},
        {"\u3000５\u3000", "5"},  // ideographic spaces around a full-width digit
        {"\u00a07\u00a0", "7"},
        {"   ", std::nullopt},
        {"1234567890123456789012345678", "1234567890123456789012345678"},
        {"12345678901234567890123456789", std::nullopt},
        {"0.1234567890123456789012345678", "0.1234567890123456789012345678"},
        {"0.12345678901234567890123456789", std::nullopt},
        {"1.000000000000000000000000000000000",
         "1.000000000000000000000000000000000"},  // one digit once reduced
        {"1e30", "1000000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plain(decimal_or_none(c.text)), c.expected) << "text: " << c.text;
    }
}

// Texts from the cloud or a paste can be megabytes long: refused or read in linear time, never a
// big integer built digit by digit.
TEST(DecimalParse, LongTextsAreCheap) {
    using Clock = std::chrono::steady_clock;
    // Long enough that work growing with the square of the length would overrun the time limit
    // below.
    const std::string million_zeros(1'000'000, '0');
    const std::string third(333'333, '0');
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> expected;
    };
    // Zeros have to be stripped before the limits are applied. In the last case 25 with 5000 zeros
    // and "e-5000" comes back to 25, within range, while a one with a million zeros keeps an
    // exponent of a million and is refused.
    const std::vector<Case> cases = {
        {"one and a million zeros after the point", "1." + million_zeros, "1"},
        {"a million leading zeros", million_zeros + "12.5", "12.5"},
        {"ten to the millionth", "1" + million_zeros, std::nullopt},  // beyond the exponent range
        {"a million significant digits", std::string(1'000'000, '7'), std::nullopt},
        {"a million digits with a point", "3." + std::string(999'999, '3'), std::nullopt},
        {"28 digits between zeros, a megabyte in all",
         third + "." + third + "1234567890123456789012345678" + third,
         std::nullopt},  // far beyond the exponent range
        {"29 significant digits among zeros", "0.000" + std::string(29, '9') + "000", std::nullopt},
        {"trailing zeros of an integer", "25" + std::string(5000, '0') + "e-5000", "25"},
    };
    for (const auto& c : cases) {
        // The short name identifies the case in a failure, as the text itself may be a megabyte
        // long.
        SCOPED_TRACE(c.name);
        // steady_clock does not jump when the system time is adjusted. The measured span includes
        // printing the result as well as parsing it, so both have to stay quick.
        const auto started = Clock::now();
        EXPECT_EQ(plain(decimal_or_none(c.text)), c.expected);
        EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(500));
    }
}

TEST(DecimalParse, CloudValuesGoThroughTheirJsonSpelling) {
    // Covers each JSON type that can arrive. Numbers are read from their shortest spelling, so 0.1
    // stays 0.1, and strings follow the rule parser, which trims " 2.50 " but keeps its last zero.
    const auto json = ordered_json::parse(R"({"i": 120, "f": 0.1, "big": 1e20, "tiny": 1.5e-7,
                                              "s": " 2.50 ", "n": null, "b": true, "o": {}})");
    EXPECT_EQ(plain(decimal_of_json(json["i"])), "120");
    EXPECT_EQ(plain(decimal_of_json(json["f"])), "0.1");  // not 0.1000000000000000055…
    EXPECT_EQ(plain(decimal_of_json(json["big"])), "100000000000000000000");
    EXPECT_EQ(plain(decimal_of_json(json["tiny"])), "0.00000015");
    EXPECT_EQ(plain(decimal_of_json(json["s"])), "2.50");
    // Null, a boolean and an object are absent values and not zero or one, so a caller can tell
    // them from a real 0.
    for (const char* absent : {"n", "b", "o"})
        EXPECT_EQ(decimal_of_json(json[absent]), std::nullopt) << absent;
}

// `exponent` is the power of ten of the last digit kept: -2 rounds to hundredths, -6 to
// millionths. `expected` is empty where the rounded result would need more than 28 digits.
struct QuantizeCase {
    const char* value;
    int exponent;
    Rounding mode;
    std::optional<std::string> expected;
};

TEST(DecimalQuantize, RoundsTiesByModeOnBothSidesOfZero) {
    constexpr auto even = Rounding::half_even;
    constexpr auto up = Rounding::half_up;
    // Under half_even 0.125 goes to 0.12 and 0.135 to 0.14, while 0.1250001 is no tie and goes up;
    // half_up moves ties away from zero, so -0.125 gives -0.13. A negative that rounds to zero
    // loses its sign. The digit limit counts the padding zeros: 1e22 to six decimals needs 23 + 6
    // = 29 digits and is refused.
    const QuantizeCase cases[] = {
        {"0.125", -2, even, "0.12"},
        {"0.135", -2, even, "0.14"},
        {"0.015", -2, even, "0.02"},
        {"0.005", -2, even, "0.00"},
        {"-0.125", -2, even, "-0.12"},
        {"-0.135", -2, even, "-0.14"},
        {"2.675", -2, even, "2.68"},  // a binary double would hold 2.67499… and give 2.67
        {"1.005", -2, even, "1.00"},
        {"0.1249999", -2, even, "0.12"},
        {"0.1250001", -2, even, "0.13"},
        {"0.125", -2, up, "0.13"},
        {"-0.125", -2, up, "-0.13"},
        {"0.0000005", -6, up, "0.000001"},
        {"-0.0000005", -6, up, "-0.000001"},
        {"0.0000004", -6, up, "0.000000"},
        {"0.00000049999", -6, up, "0.000000"},
        {"3.3333333", -6, up, "3.333333"},
        {"0.3240625", -6, up, "0.324063"},
        {"-0.001", -2, even, "0.00"},
        {"5", -2, even, "5.00"},
        {"1e-3000", -2, even, "0.00"},
        {"12345678901234567890123456.78", -2, even, "12345678901234567890123456.78"},
        {"99999999999999999999999999.994", -2, even, "99999999999999999999999999.99"},
        {"99999999999999999999999999.995", -2, even, std::nullopt},  // carries into a 29th digit
        {"1e26", -2, even, std::nullopt},
        {"1e22", -6, up, std::nullopt},
        {"0", -2, even, "0.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plain(number(c.value).quantize(c.exponent, c.mode)), c.expected)
            << c.value << " to 1e" << c.exponent << (c.mode == up ? " half-up" : " half-even");
    }
}

// `expected` is no optional here, because a quotient is rounded to fit; a zero divisor throws
// instead.
struct DivideCase {
    const char* dividend;
    const char* divisor;
    Rounding mode;
    std::string expected;
};

TEST(DecimalDivide, RoundsQuotientsToTwentyEightDigits) {
    constexpr auto even = Rounding::half_even;
    // The limit is on significant digits, not decimals: 100/3 has 26 decimals and 2/3 has 28.
    // Exact results lose trailing zeros, so 100.00/2 is 50. In the case just above a tie, the
    // remainder far behind the 28th digit must still count, or half_even would round down to
    // ...678.
    const DivideCase cases[] = {
        {"100", "3", even, "33.33333333333333333333333333"},
        {"2", "3", even, "0.6666666666666666666666666667"},
        {"-1", "3", even, "-0.3333333333333333333333333333"},
        {"1", "-8", even, "-0.125"},
        {"51.85", "160", even, "0.3240625"},
        {"100.00", "2", even, "50"},
        {"0", "7", even, "0"},
        {"2469135780246913578024691357", "2", even, "1234567890123456789012345678"},  // tie to even
        {"2469135780246913578024691357", "2", Rounding::half_up, "1234567890123456789012345679"},
        {"2469135780246913578024691357.0000001", "2", even,
         "1234567890123456789012345679"},  // just above a tie
        {"1e-6000", "1e6000", even, "0." + std::string(11999, '0') + "1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decimal::divide(number(c.dividend), number(c.divisor), c.mode).to_plain_text(), c.expected)
            << c.dividend << " / " << c.divisor;
    }
    // The divisor is zero by value although it is spelled with decimals, so the check cannot
    // depend on the text.
    EXPECT_THROW(Decimal::divide(number("1"), number("0.00")), std::domain_error);
}

TEST(DecimalCompare, OrdersByValueNotBySpelling) {
    EXPECT_EQ(number("120.00"), number("120"));
    EXPECT_EQ(number("1E+2"), number("100"));
    EXPECT_EQ(number("-0.00"), number("0"));
    EXPECT_NE(number("0.1"), number("0.10000000000000001"));
    // Strictly ascending, with neighbours that differ in sign, in size or just in a late digit.
    // The entries near 1e6000 and 1e-6000 are so far apart that lining up their digits for a
    // comparison would take thousands of places.
    const char* ascending[] = {"-1e6000", "-2", "-1.5",     "-0.001", "0",  "1e-6000", "0.001",
                               "0.0011",  "1",  "1.000001", "9.99",   "10", "1e6000"};
    // Testing neighbours is enough for an ordered list. Both < and > are checked with the operands
    // swapped, so the two operators cannot disagree.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(number(ascending[i]), number(ascending[i + 1]))
            << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(number(ascending[i + 1]), number(ascending[i]))
            << ascending[i + 1] << " > " << ascending[i];
    }
}

TEST(DecimalArithmetic, IsExact) {
    EXPECT_EQ((number("0.1") + number("0.2")).to_plain_text(), "0.3");
    EXPECT_EQ((number("1.5") * number("3.333333")).to_plain_text(), "4.9999995");
    EXPECT_EQ((number("10") - number("0.01")).to_plain_text(), "9.99");
    EXPECT_EQ((-number("2.50")).to_plain_text(), "-2.50");
    // The sum has 21 digits before the point and 8 after it, 29 in all, so addition must not apply
    // the 28-digit limit.
    EXPECT_EQ((number("1e20") + number("1e-8")).to_display_text(), "100000000000000000000.00000001");
}

}  // namespace
}  // namespace vantora::invoice_rules
