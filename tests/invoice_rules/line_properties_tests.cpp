// Random lines against the invariants every editor relies on.
#include "invoice_rules/line_rules.h"
#include "tests/invoice_rules/printers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vantora::invoice_rules {
namespace {

// Builds the random texts from a single engine, so a seed fixes the whole run and a failing case
// comes back on the next one. The order of the calls is part of that: an added or moved draw
// changes every later value.
class Inputs {
  public:
    explicit Inputs(std::uint64_t seed) : engine_(seed) {}

    // Returns 0 to n - 1, so n must not be zero. A plain remainder is used because the standard
    // distributions may give different numbers on different library implementations, while
    // mt19937_64 itself is fully specified.
    std::uint64_t below(std::uint64_t n) { return engine_() % n; }

    // A positive decimal with up to `max_places` decimals and trailing zeros now and then.
    std::string decimal(std::uint64_t max_units, int max_places) {
        const int places = static_cast<int>(below(static_cast<std::uint64_t>(max_places) + 1));
        // The leading part is at least 1, so the result is positive whatever digits follow.
        std::string digits = std::to_string(below(max_units) + 1);
        for (int i = 0; i < places; ++i) digits += static_cast<char>('0' + below(10));
        // The digits were appended without a point, which goes in front of the last `places` of
        // them: 12 followed by 3 and 4 is "1234" and becomes "12.34".
        if (places > 0) digits.insert(digits.size() - static_cast<std::size_t>(places), ".");
        if (below(8) == 0) digits += places > 0 ? "00" : ".0";
        return digits;
    }

    // Mostly values the rules cannot use: blank, zero, negative or not a number. The exception is
    // the full-width "１２", which parses as 12 and may therefore drive a line.
    std::string odd_value() {
        static const char* odd[] = {"", "0", "-3", "abc", "  ", "0.00", "-0.5", "NaN", "1e", "１２"};
        return odd[below(std::size(odd))];
    }

    std::string quantity() {
        // One draw in six is odd, one is a small fraction and one is in exponent form such as
        // "25e2"; the other half are ordinary quantities up to about 1000, with or without
        // decimals.
        switch (below(6)) {
            case 0:
                return odd_value();
            case 1:
                return decimal(10, 4);
            case 2:
                return std::to_string(below(99) + 1) + "e" + std::to_string(below(3));
            default:
                return decimal(1000, below(2) ? 0 : 3);
        }
    }
    std::string unit_price() { return below(4) == 0 ? odd_value() : decimal(100000, 7); }
    std::string amount() { return below(3) == 0 ? odd_value() : decimal(10000000, 3); }

  private:
    std::mt19937_64 engine_;
};

// ASSERT macros need a function returning void, so a bad text is recorded as a failure and zero is
// returned to let the caller finish.
Decimal value_of(const std::string& text) {
    auto value = decimal_or_none(text);
    EXPECT_TRUE(value) << "not a number: " << text;
    return value.value_or(Decimal());
}

// Checks one recalculated line; `context` names the inputs in a failure.
void expect_consistent_line(const std::string& quantity_in, const RecalculatedLine& out,
                            const std::string& context) {
    // Formatting a value that is already in display form must change nothing, so an editor can
    // show a line and store it again without altering it.
    for (const std::string* text : {&out.quantity, &out.unit_price, &out.amount}) {
        EXPECT_EQ(format_decimal_display(*text), *text) << "not in display form: " << *text << context;
    }
    const Decimal q = value_of(out.quantity), p = value_of(out.unit_price), a = value_of(out.amount);
    EXPECT_GE(a.sign(), 0) << context;
    EXPECT_GE(p.sign(), 0) << context;
    // Reduced first, so trailing zeros do not count as decimals: 2.500 becomes 2.5 with exponent
    // -1 and passes.
    EXPECT_GE(a.reduced().exponent(), -2) << "amount not in whole fen" << context;
    EXPECT_GE(p.reduced().exponent(), -6) << "unit price with more than six decimals" << context;

    const auto q_in = decimal_or_none(quantity_in);
    // A usable quantity is compared by value, as its spelling may change for display. Anything
    // else, such as "-3" or "abc", must have become 1.
    if (q_in && q_in->sign() > 0) {
        EXPECT_EQ(q, *q_in) << "quantity changed" << context;
    } else {
        EXPECT_EQ(out.quantity, "1") << context;
    }
    // Whichever value drove, q x p stays within half a price step per unit and half a fen of a.
    const Decimal gap = q * p - a;
    // Decimal(5, -7) is half a step of the sixth decimal and Decimal(5, -3) is half a fen. For
    // quantity 3 and amount 100 the price is 33.333333, so q x p is 99.999999 and the gap of
    // 0.000001 is well within 0.0050015.
    const Decimal bound = q * Decimal(5, -7) + Decimal(5, -3);
    EXPECT_LE(gap.sign() < 0 ? -gap : gap, bound) << "q x p far from the amount" << context;
}

TEST(LineProperties, RecalculatedLinesAreWholeFenAndConsistent) {
    Inputs inputs(20260728);
    for (int i = 0; i < 4000; ++i) {
        // Drawn in separate declarators, which run from left to right. As arguments of one call
        // their order would be unspecified, and the same seed could give other lines elsewhere.
        const std::string q = inputs.quantity(), p = inputs.unit_price(), a = inputs.amount();
        const bool prefer_amount = inputs.below(2) == 0;
        const auto out = recalculate_invoice_line(q, p, a, prefer_amount);
        const std::string context =
            "\n  inputs: q=" + q + " p=" + p + " a=" + a + (prefer_amount ? " (amount preferred)" : "");
        expect_consistent_line(q, out, context);

        // A positive price drives unless a positive amount is preferred; then the amount is kept.
        const auto price = decimal_or_none(p), amount = decimal_or_none(a);
        // Without a preference the amount drives only if the price is missing or not positive. If
        // neither is positive, both branches below are skipped and only the general checks apply.
        const bool amount_drives =
            amount && amount->sign() > 0 && (prefer_amount || !(price && price->sign() > 0));
        if (amount_drives) {
            // The kept amount is still rounded to whole fen, so 12.345 is expected as 12.34 under
            // half_even.
            EXPECT_EQ(value_of(out.amount), *amount->quantize(MONEY_QUANT, Rounding::half_even)) << context;
        } else if (price && price->sign() > 0) {
            const Decimal rounded_price = *price->quantize(UNIT_PRICE_QUANT, Rounding::half_up);
            EXPECT_EQ(value_of(out.unit_price), rounded_price) << context;
            // The amount is what the shown quantity and price give.
            EXPECT_EQ(value_of(out.amount),
                      *(value_of(out.quantity) * rounded_price).quantize(MONEY_QUANT, Rounding::half_even))
                << context;
        }
        if (HasFailure()) break;  // one clear report instead of thousands
    }
}

TEST(LineProperties, TotalsAreTheSumOfTheLines) {
    Inputs inputs(8);
    for (int i = 0; i < 2000; ++i) {
        // Between zero and four lines, so the empty list is covered as well, where the total must
        // be the text of zero.
        std::vector<InvoiceLine> lines(inputs.below(5));
        std::size_t named = 0;
        for (auto& line : lines) {
            line.product_name = inputs.below(6) == 0 ? " " : "服务" + std::to_string(inputs.below(100));
            // Adds 1 for each line with a real name. Lines with a blank name are expected to be
            // dropped from the result.
            named += line.product_name != " ";
            line.quantity = inputs.quantity();
            line.unit_price = inputs.unit_price();
            line.amount = inputs.amount();
        }
        const std::string total = inputs.below(4) == 0 ? inputs.odd_value() : inputs.decimal(100000, 2);
        const bool prefer_single_total = inputs.below(2) == 0;
        const auto result = normalize_task_edit_items(lines, total, prefer_single_total);
        const std::string context = "\n  case " + std::to_string(i) + ", total " + total;

        // Stops the test on a mismatch, because the loop below indexes result.items on the
        // strength of this count.
        ASSERT_EQ(result.items.size(), named) << context;
        Decimal sum;
        std::size_t out = 0;
        for (const auto& line : lines) {
            // `out` advances for named lines alone, so each result is compared with the input line
            // it came from; the order must be kept.
            if (line.product_name == " ") continue;
            const auto& got = result.items[out++];
            expect_consistent_line(line.quantity, {got.quantity, got.unit_price, got.amount}, context);
            sum += value_of(got.amount);
        }
        // The sum is taken over the amounts as returned, already rounded to fen, so the total
        // agrees with what the lines show.
        EXPECT_EQ(result.total_amount, sum.to_display_text()) << context;

        const auto requested = decimal_or_none(total);
        // A requested total can win only when exactly one line is named and the total is positive.
        // Otherwise the sum of the lines stands, as checked above.
        if (prefer_single_total && named == 1 && requested && requested->sign() > 0) {
            EXPECT_EQ(result.total_amount,
                      requested->quantize(MONEY_QUANT, Rounding::half_even)->to_display_text())
                << "single-total mode lost the requested total" << context;
        }
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace vantora::invoice_rules
