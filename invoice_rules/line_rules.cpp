/*
 * Turns number texts into exact decimals, derives consistent line values from them and writes them
 * back as shortest plain text. Normalisation first filters the lines, then may let a requested
 * total overwrite a lone line, and finally runs every remaining line through the same
 * recalculation and sums the resulting amounts. Nothing is kept between calls, and unusable
 * numbers lead to fallbacks instead of errors.
 */
#include "invoice_rules/line_rules.h"

#include "invoice_rules/text.h"

#include <utility>

namespace vantora::invoice_rules {
namespace {

struct PriceAndAmount {
    Decimal unit_price;
    Decimal amount;
};

// "0012.50" becomes "12.5" and " n/a " becomes "n/a". A number that needs more than 28 significant
// digits also takes the text path, so it is shown as typed, not shortened.
std::string display_or_text(std::string_view value) {
    const std::string_view trimmed = trim_text(value);
    if (trimmed.empty()) return {};
    if (const auto number = decimal_or_none(trimmed)) return number->to_display_text();
    return std::string(trimmed);
}

std::string trimmed_copy(std::string_view text) { return std::string(trim_text(text)); }

}  // namespace

std::optional<Decimal> decimal_or_none(std::string_view text) {
    return Decimal::parse_bounded(trim_text(text), Decimal::PRECISION);
}

std::optional<Decimal> decimal_of_json(const ordered_json& value) {
    // A JSON number is read from its shortest round-trip spelling, never through a double.
    if (value.is_number()) return decimal_or_none(value.dump());
    if (value.is_string()) return decimal_or_none(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::string format_quantity_display(std::string_view value) { return display_or_text(value); }
std::string format_decimal_display(std::string_view value) { return display_or_text(value); }

RecalculatedLine recalculate_invoice_line(std::string_view quantity_text, std::string_view unit_price_text,
                                          std::string_view amount_text, bool prefer_amount) {
    std::optional<Decimal> quantity = decimal_or_none(quantity_text);
    // "abc", "0" and "-2" all become 1. This also keeps the divisor in by_amount positive, so
    // Decimal::divide cannot throw for zero there.
    if (!quantity || quantity->sign() <= 0) quantity = Decimal(1);
    const std::optional<Decimal> price = decimal_or_none(unit_price_text);
    const std::optional<Decimal> amount = decimal_or_none(amount_text);

    // Each driver fails when its value is unusable, including results beyond the supported
    // precision; the next rule then applies as if the value were not a number.
    const auto by_amount = [&]() -> std::optional<PriceAndAmount> {
        if (!amount || amount->sign() <= 0) return std::nullopt;
        // The quotient is rounded twice, to 28 significant digits and then to six decimals: amount
        // 100 with quantity 3 gives 33.333333, and amount 2 with quantity 3 gives 0.666667.
        const auto rounded_price =
            Decimal::divide(*amount, *quantity).quantize(UNIT_PRICE_QUANT, Rounding::half_up);
        // The amount is rounded on its own, not recomputed from the rounded price, so 100 stays
        // 100 although 3 * 33.333333 is 99.999999. A tie goes to the even digit: 0.125 gives 0.12.
        const auto rounded_amount = amount->quantize(MONEY_QUANT, Rounding::half_even);
        if (!rounded_price || !rounded_amount) return std::nullopt;
        return PriceAndAmount{*rounded_price, *rounded_amount};
    };
    const auto by_price = [&]() -> std::optional<PriceAndAmount> {
        if (!price || price->sign() <= 0) return std::nullopt;
        // The amount comes from the rounded price, so the line reads consistently.
        const auto rounded_price = price->quantize(UNIT_PRICE_QUANT, Rounding::half_up);
        if (!rounded_price) return std::nullopt;
        // Quantity 3 at 33.333333 is exactly 99.999999 before this rounding and 100.00 after it.
        // Any amount text passed in is ignored on this path.
        const auto rounded_amount = (*quantity * *rounded_price).quantize(MONEY_QUANT, Rounding::half_even);
        if (!rounded_amount) return std::nullopt;
        return PriceAndAmount{*rounded_price, *rounded_amount};
    };

    // The preferred driver is tried first and the other one is the fallback, so a line with only
    // one usable value is still completed. With neither, price and amount become 0 while the
    // quantity stays.
    std::optional<PriceAndAmount> result;
    if (prefer_amount) result = by_amount();
    if (!result) result = by_price();
    if (!result && !prefer_amount) result = by_amount();
    if (!result) result = PriceAndAmount{Decimal(0), Decimal(0)};
    return {quantity->to_display_text(), result->unit_price.to_display_text(),
            result->amount.to_display_text()};
}

NormalizedLines normalize_task_edit_items(const std::vector<InvoiceLine>& items,
                                          std::string_view total_amount, bool prefer_single_total) {
    std::vector<InvoiceLine> usable;
    usable.reserve(items.size());
    for (const auto& line : items) {
        if (!trim_text(line.product_name).empty()) usable.push_back(line);
    }

    const auto requested_total = decimal_or_none(total_amount);
    // The lines are counted after those without a name are dropped, so one named line among three
    // still qualifies. In every other case the requested total has no influence on the result.
    const bool single_total =
        prefer_single_total && requested_total && requested_total->sign() > 0 && usable.size() == 1;
    if (single_total) {
        auto& line = usable.front();
        // The price is passed as empty text so that only the total can drive the line; its old
        // price and amount are overwritten.
        auto derived = recalculate_invoice_line(line.quantity, {}, total_amount, true);
        line.quantity = std::move(derived.quantity);
        line.unit_price = std::move(derived.unit_price);
        line.amount = std::move(derived.amount);
    }

    NormalizedLines result;
    result.items.reserve(usable.size());
    // The exponent of -2 starts the sum at the money step; an empty list ends with the total "0".
    Decimal total(0, -2);
    for (const auto& line : usable) {
        // In single-total mode the amount must drive this second pass too. A total of 100 for
        // quantity 30000 gives the price 0.003333, and recalculating from that price would turn
        // the amount into 99.99.
        auto recalculated =
            recalculate_invoice_line(line.quantity, line.unit_price, line.amount, single_total);
        if (const auto amount = decimal_or_none(recalculated.amount)) total += *amount;
        std::string unit = trimmed_copy(line.unit);
        if (unit.empty()) unit = "项";
        result.items.push_back(InvoiceLine{
            trimmed_copy(line.product_id),
            trimmed_copy(line.product_name),
            trimmed_copy(line.search_keyword),
            trimmed_copy(line.spec),
            std::move(unit),
            std::move(recalculated.quantity),
            std::move(recalculated.unit_price),
            std::move(recalculated.amount),
        });
    }
    // Whole-fen amounts sum exactly; the rounding only fixes the step of the result.
    const auto rounded = total.quantize(MONEY_QUANT, Rounding::half_even);
    // When the sum has too many digits for quantize, the unrounded sum is used; it is still exact,
    // because Decimal addition does not round here.
    result.total_amount = (rounded ? *rounded : total).to_display_text();
    return result;
}

}  // namespace vantora::invoice_rules
