// GCC 12 reports Boost's small-value storage of cpp_int as maybe uninitialised (a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "invoice_rules/decimal.h"

#include "invoice_rules/text.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

namespace vantora::invoice_rules {
namespace {

using Coefficient = Decimal::Coefficient;
namespace mp = boost::multiprecision;

// Holds 10^0 to 10^19, the largest power of ten that fits 64 bits. The multiplication after the
// last entry wraps, which is defined for unsigned values, and that result is never stored.
constexpr std::array<std::uint64_t, 20> POW10_U64 = [] {
    std::array<std::uint64_t, 20> table{};
    std::uint64_t value = 1;
    for (auto& entry : table) {
        entry = value;
        value *= 10;
    }
    return table;
}();

// Requires n >= 0, since a negative one would index outside the table. From 10^20 on, the power is
// computed as a big integer.
Coefficient pow10(std::int64_t n) {
    if (n < 20) return Coefficient(POW10_U64[static_cast<std::size_t>(n)]);
    return mp::pow(Coefficient(10), static_cast<unsigned>(n));
}

// Counts digits without producing text; zero counts as one digit. Below 2^64 the table decides.
// Above that, the top bit gives an estimate: for 2^64, 64 * 0.30103 is about 19.27, so n starts at
// 20, which is already right.
std::int64_t digit_count(const Coefficient& value) {
    if (value.is_zero()) return 1;
    const Coefficient magnitude = mp::abs(value);
    if (mp::msb(magnitude) < 64) {
        const auto small = magnitude.convert_to<std::uint64_t>();
        std::int64_t n = 1;
        while (n < 20 && small >= POW10_U64[static_cast<std::size_t>(n)]) ++n;
        return n;
    }
    // Start from the bit length and correct by at most one.
    auto n = static_cast<std::int64_t>(static_cast<double>(mp::msb(magnitude)) * 0.30102999566398120) + 1;
    // The estimate ignores the bits below the top one. 10^20 has its top bit at 66, which gives
    // 19.87 and n = 20, yet it has 21 digits, so the first branch raises n.
    if (magnitude >= pow10(n))
        ++n;
    else if (magnitude < pow10(n - 1))
        --n;
    return n;
}

// Drops the last `drop` digits of a non-negative magnitude with rounding. `sticky` tells that
// something non-zero was already cut off beyond those digits (so an apparent tie is not one).
Coefficient round_off(const Coefficient& magnitude, std::int64_t drop, bool sticky, Rounding mode) {
    if (drop <= 0) return magnitude;
    Coefficient quotient, remainder;
    mp::divide_qr(magnitude, pow10(drop), quotient, remainder);
    // Doubling the remainder compares it with half a unit without fractions.
    const Coefficient twice = remainder * 2;
    const Coefficient& unit = pow10(drop);
    bool up;
    if (twice > unit) {
        up = true;
    } else if (twice < unit) {
        up = false;
    } else if (sticky) {
        up = true;
    } else {
        // An exact tie goes up under half_up, otherwise to the even neighbour: 25 with one digit
        // dropped becomes 3 or 2. Carrying can lengthen the result, as 995 becomes 100, so callers
        // must not assume its digit count.
        up = mode == Rounding::half_up || mp::bit_test(quotient, 0);
    }
    if (up) ++quotient;
    return quotient;
}

// Aligns two values on the smaller exponent.
std::pair<Coefficient, Coefficient> aligned(const Decimal& a, const Decimal& b, std::int64_t& exponent) {
    exponent = std::min(a.exponent(), b.exponent());
    // The value with the larger exponent gets the extra zeros, so nothing is lost: 1.5 and 0.25
    // become 150 and 25 at exponent -2. The cost grows with the gap between the exponents.
    return {a.coefficient() * pow10(a.exponent() - exponent),
            b.coefficient() * pow10(b.exponent() - exponent)};
}

}  // namespace

// The value is coefficient * 10^exponent and is stored as given. 1.50 (150, -2) and 1.5 (15, -1)
// therefore stay distinct in form although they compare equal.
Decimal::Decimal(Coefficient coefficient, std::int64_t exponent)
    : coefficient_(std::move(coefficient)), exponent_(exponent) {}

std::int64_t Decimal::digits() const { return digit_count(coefficient_); }

namespace {

// Up to this many digits a bounded parse keeps the written exponent.
constexpr std::size_t EXACT_COEFFICIENT_DIGITS = 100;

// A number text taken apart in one pass: its digits as ASCII (any Unicode decimal digit counts
// as its value), how many of them follow the point, and the written exponent.
struct ScannedNumber {
    bool negative = false;
    std::string digits;
    std::int64_t fraction_digits = 0;
    std::int64_t exponent = 0;
};

// Accepts an optional sign, digits with at most one point, and an optional exponent, and it must
// consume the whole text. "1.5e3" yields digits "15", one fraction digit and exponent 3, which the
// callers combine into 15 * 10^2. Both ".5" and "5." pass, while a lone point does not.
std::optional<ScannedNumber> scan_number(std::string_view text) {
    ScannedNumber number;
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) number.negative = text[pos++] == '-';
    bool seen_point = false;
    while (pos < text.size()) {
        if (text[pos] == '.') {
            if (seen_point) return std::nullopt;
            seen_point = true;
            ++pos;
            continue;
        }
        std::size_t next = pos;
        const auto c = next_code_point(text, next);
        if (!c) return std::nullopt;
        const int digit = decimal_digit_value(*c);
        // A non-digit only ends the mantissa; whether it may stand there is settled by the
        // exponent test and the final end check.
        if (digit < 0) break;
        pos = next;
        number.digits += static_cast<char>('0' + digit);
        if (seen_point) ++number.fraction_digits;
    }
    if (number.digits.empty()) return std::nullopt;

    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        bool exponent_negative = false;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
            exponent_negative = text[pos++] == '-';
        bool any_exponent_digit = false;
        // Capping after each digit keeps an exponent of any length from overflowing 64 bits, while
        // the remaining digits are still checked.
        constexpr std::int64_t SATURATED = std::int64_t{1} << 40;
        while (pos < text.size()) {
            std::size_t next = pos;
            const auto c = next_code_point(text, next);
            if (!c) return std::nullopt;
            const int digit = decimal_digit_value(*c);
            if (digit < 0) return std::nullopt;
            pos = next;
            any_exponent_digit = true;
            number.exponent = std::min(number.exponent * 10 + digit, SATURATED);
        }
        if (!any_exponent_digit) return std::nullopt;
        if (exponent_negative) number.exponent = -number.exponent;
    }
    if (pos != text.size()) return std::nullopt;
    return number;
}

// Built digit by digit in chunks of up to 18 (never through a text-to-integer conversion that
// reads a leading zero as octal).
Coefficient coefficient_of(std::string_view digits) {
    Coefficient coefficient;
    std::uint64_t chunk = 0;
    int chunk_digits = 0;
    for (char c : digits) {
        // A chunk stays below 10^18 and so fits 64 bits. Twenty digits take one big-integer step
        // for the first 18 and one for the last two, scaled by 10^2.
        chunk = chunk * 10 + static_cast<unsigned>(c - '0');
        if (++chunk_digits == 18) {
            coefficient = coefficient * POW10_U64[18] + chunk;
            chunk = 0;
            chunk_digits = 0;
        }
    }
    if (chunk_digits > 0)
        coefficient = coefficient * POW10_U64[static_cast<std::size_t>(chunk_digits)] + chunk;
    return coefficient;
}

// `digits` has no leading zero; the value is digits * 10^exponent.
std::optional<Decimal> finished(bool negative, std::string_view digits, std::int64_t exponent) {
    // A zero keeps its written decimal places, so "0.00" has exponent -2, but a positive exponent
    // is dropped: "0e5" becomes plain 0.
    if (digits.empty()) return Decimal(0, std::clamp(exponent, -Decimal::EXPONENT_LIMIT, std::int64_t{0}));
    const Coefficient coefficient = coefficient_of(digits);
    Decimal value(negative ? Coefficient(-coefficient) : coefficient, exponent);
    // The exponent of the leading digit decides the range, not the stored one: 12000 at exponent
    // -2 gives 5 - 1 - 2 = 2, as in 1.2 * 10^2.
    const std::int64_t adjusted = static_cast<std::int64_t>(digits.size()) - 1 + exponent;
    if (adjusted > Decimal::EXPONENT_LIMIT || adjusted < -Decimal::EXPONENT_LIMIT) return std::nullopt;
    return value;
}

// Returns a view into the argument, which must stay alive while the view is used. A text of zeros
// alone gives an empty view, the form in which finished() recognises zero.
std::string_view without_leading_zeros(const std::string& digits) {
    const auto first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string_view{} : std::string_view(digits).substr(first);
}

}  // namespace

std::optional<Decimal> Decimal::parse(std::string_view text) {
    const auto number = scan_number(text);
    if (!number) return std::nullopt;
    return finished(number->negative, without_leading_zeros(number->digits),
                    number->exponent - number->fraction_digits);
}

std::optional<Decimal> Decimal::parse_bounded(std::string_view text, int max_significant_digits) {
    const auto number = scan_number(text);
    if (!number) return std::nullopt;
    std::string_view digits = without_leading_zeros(number->digits);
    std::int64_t exponent = number->exponent - number->fraction_digits;
    const auto last = digits.find_last_not_of('0');
    // Zeros at either end do not count toward the limit: "120.00" has two significant digits, and
    // zero has none.
    const std::size_t significant = last == std::string_view::npos ? 0 : last + 1;
    if (significant > static_cast<std::size_t>(max_significant_digits)) return std::nullopt;
    // Zeros at the end stay in the coefficient of a number of ordinary length (120.00 keeps its
    // two places); beyond that they only move the exponent, so a million of them cost nothing.
    if (digits.size() > EXACT_COEFFICIENT_DIGITS) {
        // Each removed zero raises the exponent by one, so the value is unchanged: a 1 followed by
        // 150 zeros becomes 1 at exponent 150.
        exponent += static_cast<std::int64_t>(digits.size() - significant);
        digits = digits.substr(0, significant);
    }
    return finished(number->negative, digits, exponent);
}

Decimal Decimal::reduced() const {
    // Zero must leave early, because it divides by ten without remainder forever and the loops
    // below would not end.
    if (coefficient_.is_zero()) return Decimal();
    Coefficient value = coefficient_;
    std::int64_t exponent = exponent_;
    // A top bit below 63 means the magnitude fits a signed 64-bit integer, so the zeros can be
    // stripped with machine arithmetic: 12000 at exponent -2 becomes 12 at exponent 1.
    if (mp::msb(Coefficient(mp::abs(value))) < 63) {
        auto small = value.convert_to<std::int64_t>();
        while (small % 10 == 0) small /= 10, ++exponent;
        return Decimal(Coefficient(small), exponent);
    }
    Coefficient quotient, remainder;
    for (;;) {
        mp::divide_qr(value, Coefficient(10), quotient, remainder);
        if (!remainder.is_zero()) break;
        value.swap(quotient);
        ++exponent;
    }
    return Decimal(std::move(value), exponent);
}

// Re-expresses the value with exactly the requested exponent, and yields nothing when the
// coefficient would need more than PRECISION digits.
std::optional<Decimal> Decimal::quantize(std::int64_t exponent, Rounding mode) const {
    if (coefficient_.is_zero()) return Decimal(0, exponent);
    if (exponent_ >= exponent) {
        const std::int64_t shift = exponent_ - exponent;
        if (digits() + shift > PRECISION) return std::nullopt;
        return Decimal(coefficient_ * pow10(shift), exponent);
    }
    // A drop equal to the digit count must still be rounded: 0.7 to a whole number drops its only
    // digit and gives 1. 0.07 would drop two digits from one and is zero at once.
    const std::int64_t drop = exponent - exponent_;
    // Below a tenth of the step the value rounds to zero in every mode.
    if (drop > digits()) return Decimal(0, exponent);
    Coefficient magnitude = round_off(mp::abs(coefficient_), drop, false, mode);
    // Counted after rounding, since a carry may have added a digit.
    if (digit_count(magnitude) > PRECISION) return std::nullopt;
    if (coefficient_.sign() < 0) magnitude = -magnitude;
    return Decimal(std::move(magnitude), exponent);
}

// Long division on integers, rounded once to PRECISION digits. The dividend is widened first so
// that at least one digit is left to round away. For 1/3 the shift is PRECISION + 1, the quotient
// is that many threes, and one of them is dropped.
Decimal Decimal::divide(const Decimal& dividend, const Decimal& divisor, Rounding mode) {
    if (divisor.is_zero()) throw std::domain_error("division by zero");
    if (dividend.is_zero()) return Decimal();
    // Enough extra digits that the integer quotient has at least PRECISION + 1 of them.
    const std::int64_t shift =
        std::max<std::int64_t>(0, PRECISION + 1 + divisor.digits() - dividend.digits());
    Coefficient quotient, remainder;
    mp::divide_qr(Coefficient(mp::abs(dividend.coefficient()) * pow10(shift)),
                  Coefficient(mp::abs(divisor.coefficient())), quotient, remainder);
    const std::int64_t drop = digit_count(quotient) - PRECISION;
    // A non-zero remainder means the true quotient lies beyond the digits at hand, so what looks
    // like a tie is above half and goes up.
    Coefficient magnitude = round_off(quotient, drop, !remainder.is_zero(), mode);
    // Widening by shift lowers the exponent and dropping digits raises it again, which keeps the
    // value in scale.
    std::int64_t exponent = dividend.exponent() - divisor.exponent() - shift + drop;
    if (dividend.sign() != divisor.sign()) magnitude = -magnitude;
    // A carry through all nines leaves one digit too many, but it ends in zeros, which reduced()
    // strips along with those of exact quotients.
    return Decimal(std::move(magnitude), exponent).reduced();
}

// Never uses exponent notation, so the text grows with the exponent: a positive one is written out
// as that many zeros.
std::string Decimal::to_plain_text() const {
    if (coefficient_.is_zero())
        return exponent_ >= 0 ? "0" : "0." + std::string(static_cast<std::size_t>(-exponent_), '0');
    std::string digits = Coefficient(mp::abs(coefficient_)).str();
    std::string text = coefficient_.sign() < 0 ? "-" : "";
    if (exponent_ >= 0) {
        text += digits;
        text.append(static_cast<std::size_t>(exponent_), '0');
        return text;
    }
    // Counts the digits in front of the point. 12000 at exponent -2 gives 3 and "120.00"; 5 at
    // exponent -3 gives -2, so two zeros go in between and the text is "0.005".
    const std::int64_t point = static_cast<std::int64_t>(digits.size()) + exponent_;
    if (point <= 0) {
        text += "0.";
        text.append(static_cast<std::size_t>(-point), '0');
        text += digits;
    } else {
        text.append(digits, 0, static_cast<std::size_t>(point));
        text += '.';
        text.append(digits, static_cast<std::size_t>(point));
    }
    return text;
}

// Exact, without rounding to PRECISION; the result takes the smaller exponent, so 1.50 + 1.5 is
// 3.00.
Decimal operator+(const Decimal& a, const Decimal& b) {
    std::int64_t exponent;
    auto [x, y] = aligned(a, b, exponent);
    return Decimal(x + y, exponent);
}

Decimal operator-(const Decimal& a, const Decimal& b) {
    std::int64_t exponent;
    auto [x, y] = aligned(a, b, exponent);
    return Decimal(x - y, exponent);
}

// Exponents add and no digits are dropped: 1.5 * 0.25 is 375 at exponent -3, and repeated products
// keep growing.
Decimal operator*(const Decimal& a, const Decimal& b) {
    return Decimal(a.coefficient() * b.coefficient(), a.exponent() + b.exponent());
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    if (a.sign() != b.sign()) return a.sign() <=> b.sign();
    if (a.is_zero()) return std::strong_ordering::equal;
    // Leading-digit positions order the magnitudes without building huge aligned values.
    const std::int64_t ea = a.adjusted_exponent(), eb = b.adjusted_exponent();
    // For negative values the larger magnitude is the smaller number, so the comparison is turned
    // around.
    if (ea != eb) return a.sign() > 0 ? ea <=> eb : eb <=> ea;
    std::int64_t exponent;
    // With leading digits at the same position, the exponents differ only as far as the digit
    // counts do, so aligning stays cheap. The coefficients carry their signs and need no turning
    // here.
    const auto [x, y] = aligned(a, b, exponent);
    return x.compare(y) <=> 0;
}

}  // namespace vantora::invoice_rules
