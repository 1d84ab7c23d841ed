#pragma once
// What the manual entry section computes without widgets: product labels and ids, the default
// product of a subject, invoice lines from products and from AI results, the checks before a
// task is created, and the texts of the AI quota.
#include "invoice_rules/invoice_line.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::workflows {

using ordered_json = nlohmann::ordered_json;
using invoice_rules::InvoiceLine;

inline constexpr const char* MANUAL_ENTRY_DEFAULT_UNIT = "项";
inline constexpr const char* MANUAL_ENTRY_SOURCE_AI = "client_ai";
inline constexpr const char* MANUAL_ENTRY_SOURCE_MANUAL = "client_manual";

// A failed check before anything is sent; the message is shown as it is.
class ManualEntryInputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "name", else "product_name", trimmed.
std::string manual_entry_product_label(const ordered_json& product);
// "id", else "public_id", else "product_id", trimmed.
std::string manual_entry_product_id(const ordered_json& product);
// "id", else "public_id", trimmed.
std::string manual_entry_subject_id(const ordered_json& subject);

// The default product of the first QR code of the subject that names one, else the first
// product's id; empty without products.
std::string manual_entry_default_product_for_subject(std::string_view subject_id,
                                                     const ordered_json& products,
                                                     const ordered_json& qrcodes);

// One line of the product: its default quantity and price; without a positive price the
// amount (when positive) derives the price, otherwise price and amount stay empty.
InvoiceLine manual_entry_line_from_product(const ordered_json& product, std::string_view amount = {});

struct ManualEntryItems {
    std::vector<InvoiceLine> items;
    std::string total_amount;
};

// Normalised lines and their total, or ManualEntryInputError with the first failed check.
ManualEntryItems normalize_manual_entry_items(const std::vector<InvoiceLine>& lines);

// The total the table shows: the normalised sum, "0.00" when it cannot be computed.
std::string manual_entry_total_text(const std::vector<InvoiceLine>& lines);

// The result with the first nested record of "result", "data", "parsed" or "invoice" merged over it.
ordered_json flatten_manual_entry_ai_result(const ordered_json& result);

struct ManualEntryAiBuyer {
    std::string name;
    std::string tax_id;
    std::string email;
    std::string note;
};
// Buyer values of a flattened result; empty where the result has none.
ManualEntryAiBuyer manual_entry_ai_buyer(const ordered_json& result);

// Lines of a flattened result, each starting from the default product; at least one line.
std::vector<InvoiceLine> manual_entry_items_from_ai_result(const ordered_json& result,
                                                           const ordered_json& default_product);

// "AI识别剩余次数：N 次" from "remaining_quota", else "total_quota" - "used_count", never below 0.
std::string manual_entry_ai_quota_text(const ordered_json& policy);

}  // namespace vantora::workflows
