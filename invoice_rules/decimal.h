#pragma once
// Exact decimal numbers for money, prices and quantities: a coefficient and a power of ten.
// Binary floating point never touches these values.
#include <boost/multiprecision/cpp_int.hpp>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::invoice_rules {

enum class Rounding {
    half_even,  // a tie goes to the even last digit (money)
    half_up,    // a tie goes away from zero (unit prices)
};

class Decimal {
  public:
    using Coefficient = boost::multiprecision::cpp_int;

    // Significant digits of every rounded result; quotients are rounded to this first.
    static constexpr int PRECISION = 28;
    // Magnitudes beyond 10^±6144 are not numbers here, so no text can make a value of
    // millions of digits.
    static constexpr std::int64_t EXPONENT_LIMIT = 6144;

    Decimal() = default;
    Decimal(Coefficient coefficient, std::int64_t exponent = 0);
    Decimal(long long value) : Decimal(Coefficient(value), 0) {}

    // The exact value of a number text, without trimming: an optional sign, digits with at most
    // one point (".5" and "5." included), an optional exponent (e or E, optional sign, digits).
    // Any Unicode decimal digit counts as its value. Everything else, not-a-number and infinity
    // spellings included, gives nullopt.
    static std::optional<Decimal> parse(std::string_view text);
    // As parse, for texts from outside: a value that needs more than `max_significant_digits`
    // digits (leading zeros and the value's trailing zeros do not count) is refused, and any
    // text is read in time linear in its length. Trailing zeros stay in the coefficient of a
    // number of ordinary length (up to 100 digits); 1.000... with a million zeros is 1.
    static std::optional<Decimal> parse_bounded(std::string_view text, int max_significant_digits);

    const Coefficient& coefficient() const { return coefficient_; }
    std::int64_t exponent() const { return exponent_; }
    int sign() const { return coefficient_.sign(); }
    bool is_zero() const { return coefficient_.is_zero(); }
    // Digits of the coefficient as stored (1 for zero).
    std::int64_t digits() const;
    // Digits once trailing zeros are dropped: what the value needs to be written exactly.
    std::int64_t significant_digits() const { return reduced().digits(); }
    // The exponent of the leading digit: 2 for 123, -3 for 0.00123.
    std::int64_t adjusted_exponent() const { return digits() - 1 + exponent_; }

    // The same value with trailing zeros of the coefficient dropped (zero becomes 0).
    Decimal reduced() const;

    // Rounded to a multiple of 10^exponent; nullopt when the result would need more than
    // PRECISION significant digits.
    std::optional<Decimal> quantize(std::int64_t exponent, Rounding mode) const;
    std::optional<Decimal> quantize(const Decimal& step, Rounding mode) const {
        return quantize(step.exponent(), mode);
    }

    // dividend / divisor rounded to PRECISION significant digits. Throws std::domain_error for
    // a zero divisor.
    static Decimal divide(const Decimal& dividend, const Decimal& divisor,
                          Rounding mode = Rounding::half_even);

    // Positional text keeping the stored exponent ("120.00"); never an exponent.
    std::string to_plain_text() const;
    // Shortest positional text: "120", "50.5", "0.0000001"; zero (signed or not) is "0".
    std::string to_display_text() const { return reduced().to_plain_text(); }

    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    friend Decimal operator*(const Decimal& a, const Decimal& b);
    Decimal operator-() const { return Decimal(-coefficient_, exponent_); }
    Decimal& operator+=(const Decimal& other) { return *this = *this + other; }

    // Numeric comparison: 120.00 equals 120.
    friend bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == 0; }
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

  private:
    Coefficient coefficient_;
    std::int64_t exponent_ = 0;
};

// Step of every money amount (line amount, total): 0.01, rounded half-to-even.
inline const Decimal MONEY_QUANT{1, -2};
// Step of every unit price: 0.000001, rounded half-up.
inline const Decimal UNIT_PRICE_QUANT{1, -6};

}  // namespace vantora::invoice_rules
