#pragma once
// The review payload sent to the cloud when a request is saved or approved, the review table's
// texts, and the check that the cloud's answer really holds what was sent.
#include "invoice_rules/invoice_line.h"
#include "invoice_rules/line_rules.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::invoice_rules {

// The request's `buyer` record, or an empty record when it is missing or not a record.
ordered_json request_buyer(const ordered_json& request);
// The request's line records in order; entries that are not records are dropped.
ordered_json request_items(const ordered_json& request);

struct ReviewTableValues {
    std::string id;
    std::string buyer_name;
    std::string buyer_tax_id;
    std::string buyer_email;
    std::string product_names;  // joined with " / "
    std::string quantities;
    std::string unit_prices;
    std::string total_amount;

    bool operator==(const ReviewTableValues&) const = default;
};

ReviewTableValues review_table_values(const ordered_json& request);

// The merchant's edits; a value left empty (nullopt) is taken from the request.
struct ReviewEdits {
    std::optional<std::string> buyer_name;
    std::optional<std::string> buyer_tax_id;
    std::optional<std::string> buyer_email;
    std::optional<std::string> buyer_phone;
    std::optional<std::string> total_amount;
    std::optional<std::string> note;
    std::optional<std::vector<InvoiceLine>> items;
};

// buyer_name, buyer_tax_id, buyer_email, buyer_phone, total_amount, note and items, all trimmed.
// Edited lines are normalised against the total (one line: the total drives it); the request's
// own lines are taken without recalculation.
ordered_json build_review_payload(const ordered_json& request, const ReviewEdits& edits = {});

// Line normalisation in single-total mode.
NormalizedLines normalize_review_edit_items(const std::vector<InvoiceLine>& items,
                                            std::string_view total_amount);

// A copy of the request with the payload's buyer values, total, note and lines in place.
ordered_json apply_review_payload_to_request(const ordered_json& request, const ordered_json& payload);

// True when the request reflects every value the payload carries; product names, keywords,
// spec texts and units are not compared, so the cloud may return its own canonical names.
bool request_matches_review_payload(const ordered_json& request, const ordered_json& payload);

// Both trimmed and exactly equal (case matters).
bool review_payload_text_matches(std::string_view actual, std::string_view expected);
// Numerically equal when both are numbers ("120.00" matches "120"), otherwise the text match.
bool review_payload_decimal_matches(std::string_view actual, std::string_view expected);

}  // namespace vantora::invoice_rules
