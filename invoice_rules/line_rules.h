#pragma once
// Invoice line arithmetic and the display texts of numbers and times. Every editor and table
// goes through these, so no screen rounds or formats on its own.
#include "invoice_rules/decimal.h"
#include "invoice_rules/invoice_line.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::invoice_rules {

// The value of a number text after trimming; nullopt when it is empty, not a number, or needs
// more than Decimal::PRECISION significant digits to be written exactly.
std::optional<Decimal> decimal_or_none(std::string_view text);
// A cloud value: strings and numbers (through their JSON spelling) only; null and other types
// are absent.
std::optional<Decimal> decimal_of_json(const ordered_json& value);

// Shortest plain text of a number ("1.0000" gives "1", "1E-7" gives "0.0000001"); text that is
// not a number comes back trimmed but otherwise unchanged.
std::string format_quantity_display(std::string_view value);
// The same rule under the name used for prices and money.
std::string format_decimal_display(std::string_view value);

// A stored ISO 8601 time as "YYYY-MM-DD HH:MM[:SS]" in China time; a time without offset is
// shown as it is. Unparsable text gives its first 19 (16) characters with "T" as a space.
std::string format_client_datetime(std::string_view value, bool include_seconds = true);

struct RecalculatedLine {
    std::string quantity;
    std::string unit_price;
    std::string amount;

    bool operator==(const RecalculatedLine&) const = default;
};

// Makes quantity, unit price and amount consistent: a positive unit price drives unless
// `prefer_amount` and a positive amount are given; amounts in whole fen (half-to-even), prices
// to six decimals (half-up); the quantity is replaced by 1 when unusable, never rounded.
RecalculatedLine recalculate_invoice_line(std::string_view quantity, std::string_view unit_price,
                                          std::string_view amount, bool prefer_amount = false);

struct NormalizedLines {
    std::vector<InvoiceLine> items;
    std::string total_amount;
};

// Drops lines without a product name, recalculates the others and totals them. In single-total
// mode with one usable line and a positive total, the total drives that line.
NormalizedLines normalize_task_edit_items(const std::vector<InvoiceLine>& items,
                                          std::string_view total_amount = {},
                                          bool prefer_single_total = false);

}  // namespace vantora::invoice_rules
