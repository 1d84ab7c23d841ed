/*
 * Builds the payload for a review from a request and optional edits, merges such a payload back
 * into a copy of the request, and compares a request with a payload. Building settles the total
 * before the lines, since lines may be normalised against it or borrow it as their amount. Merging
 * and comparing share one table that maps the payload's flat buyer keys to the nested buyer
 * record, and both pass over top-level keys the payload lacks. The table texts are derived from
 * the same request records.
 */
#include "invoice_rules/review_payload.h"

#include "invoice_rules/text.h"
#include "platform/json_fields.h"

namespace vantora::invoice_rules {
namespace {

using platform::field_of;
using platform::text_of;

// Payload keys and the buyer record's keys they stand for.
constexpr std::pair<const char*, const char*> BUYER_FIELDS[] = {
    {"buyer_name", "name"}, {"buyer_tax_id", "tax_id"}, {"buyer_email", "email"}, {"buyer_phone", "phone"}};

std::string trimmed_text_of(const ordered_json& record, const std::string& key) {
    return std::string(trim_text(text_of(record, key)));
}

// An edit that is present but blank counts as an edit: it gives empty text and so clears the
// value. Only nullopt falls back to the record.
std::string edited_or(const std::optional<std::string>& edited, const ordered_json& record,
                      const std::string& key) {
    return edited ? std::string(trim_text(*edited)) : trimmed_text_of(record, key);
}

// The request's line records without copying them; entries that are not records are skipped.
std::vector<const ordered_json*> line_records(const ordered_json& request) {
    // These pointers borrow from the request, so they hold only while it is alive and unmodified.
    std::vector<const ordered_json*> records;
    const auto* items = field_of(request, "items");
    if (!items || !items->is_array()) return records;
    records.reserve(items->size());
    for (const auto& item : *items) {
        if (item.is_object()) records.push_back(&item);
    }
    return records;
}

// An empty value keeps its place between separators, so the texts of several columns stay aligned
// line by line. The flag is needed because testing for empty text would lose the separator after
// an empty first value. A null `shown` leaves values unformatted.
std::string joined(const std::vector<const ordered_json*>& items, const std::string& key,
                   std::string (*shown)(std::string_view)) {
    std::string text;
    bool first = true;
    for (const auto* item : items) {
        if (!first) text += " / ";
        first = false;
        const std::string value = text_of(*item, key);
        text += shown ? shown(value) : value;
    }
    return text;
}

// The defaults matter for lines taken straight from the request; normalised lines already carry a
// unit, quantity, price and amount. A blank amount takes the payload's total, so that total must
// be final before this is called.
ordered_json payload_line(const InvoiceLine& line, const std::string& payload_total) {
    const auto or_default = [](std::string_view value, std::string_view fallback) {
        const std::string_view trimmed = trim_text(value);
        return std::string(trimmed.empty() ? fallback : trimmed);
    };
    ordered_json json;
    to_json(json, InvoiceLine{
                      std::string(trim_text(line.product_id)),
                      std::string(trim_text(line.product_name)),
                      std::string(trim_text(line.search_keyword)),
                      std::string(trim_text(line.spec)),
                      or_default(line.unit, "项"),
                      or_default(line.quantity, "1"),
                      or_default(line.unit_price, "0"),
                      or_default(line.amount, payload_total),
                  });
    return json;
}

}  // namespace

ordered_json request_buyer(const ordered_json& request) { return platform::object_of(request, "buyer"); }

ordered_json request_items(const ordered_json& request) {
    ordered_json items = ordered_json::array();
    for (const auto* item : line_records(request)) items.push_back(*item);
    return items;
}

ReviewTableValues review_table_values(const ordered_json& request) {
    const ordered_json buyer = request_buyer(request);
    const auto items = line_records(request);
    return ReviewTableValues{
        text_of(request, "id"),
        text_of(buyer, "name"),
        text_of(buyer, "tax_id"),
        text_of(buyer, "email"),
        joined(items, "product_name", nullptr),
        joined(items, "quantity", &format_quantity_display),
        joined(items, "unit_price", &format_decimal_display),
        format_decimal_display(text_of(request, "total_amount")),
    };
}

NormalizedLines normalize_review_edit_items(const std::vector<InvoiceLine>& items,
                                            std::string_view total_amount) {
    return normalize_task_edit_items(items, total_amount, true);
}

ordered_json build_review_payload(const ordered_json& request, const ReviewEdits& edits) {
    // Resolved first because it feeds the normalisation below and the amount fallback in
    // payload_line.
    std::string total = edited_or(edits.total_amount, request, "total_amount");
    std::vector<InvoiceLine> lines;
    if (edits.items) {
        auto normalized = normalize_review_edit_items(*edits.items, total);
        lines = std::move(normalized.items);
        // The total of the normalised lines replaces the entered one: two lines that come out at
        // 10 and 20 give 30, even if 50 was typed.
        total = std::move(normalized.total_amount);
    } else {
        lines = invoice_lines_of(platform::array_of(request, "items"));
    }
    ordered_json items = ordered_json::array();
    for (const auto& line : lines) items.push_back(payload_line(line, total));

    const ordered_json buyer = request_buyer(request);
    ordered_json payload = ordered_json::object();
    payload["buyer_name"] = edited_or(edits.buyer_name, buyer, "name");
    payload["buyer_tax_id"] = edited_or(edits.buyer_tax_id, buyer, "tax_id");
    payload["buyer_email"] = edited_or(edits.buyer_email, buyer, "email");
    payload["buyer_phone"] = edited_or(edits.buyer_phone, buyer, "phone");
    // Moved only now, after the loop over the lines has finished reading it.
    payload["total_amount"] = std::move(total);
    payload["note"] = edited_or(edits.note, request, "note");
    payload["items"] = std::move(items);
    return payload;
}

ordered_json apply_review_payload_to_request(const ordered_json& request, const ordered_json& payload) {
    // A request that is not a record starts as an empty one, so the payload's values still have
    // somewhere to go.
    ordered_json updated = request.is_object() ? request : ordered_json::object();
    if (!payload.is_object()) return updated;
    // A buyer of the wrong type counts as empty, so it is replaced rather than left to drop
    // the merchant's edits.
    ordered_json& buyer = updated["buyer"];
    // Indexing with "buyer" has already created a null entry if the key was missing, so this one
    // test covers both a missing and a mistyped buyer.
    if (!buyer.is_object()) buyer = ordered_json::object();
    for (const auto& [payload_key, buyer_key] : BUYER_FIELDS) {
        if (const auto* value = field_of(payload, payload_key)) buyer[buyer_key] = *value;
    }
    // This must stay after the buyer loop. ordered_json keeps its members in a vector, so adding a
    // key to `updated` can move them and leave the `buyer` reference dangling.
    for (const char* key : {"total_amount", "note"}) {
        if (const auto* value = field_of(payload, key)) updated[key] = *value;
    }
    // The list is replaced as a whole, not merged line by line; a value that is not a list leaves
    // the request's lines in place.
    if (const auto* items = field_of(payload, "items"); items && items->is_array()) updated["items"] = *items;
    return updated;
}

bool review_payload_text_matches(std::string_view actual, std::string_view expected) {
    return trim_text(actual) == trim_text(expected);
}

bool review_payload_decimal_matches(std::string_view actual, std::string_view expected) {
    const auto a = decimal_or_none(actual);
    const auto b = decimal_or_none(expected);
    // If either side is not a usable number, the texts decide: two blanks match, but a blank does
    // not match "0".
    if (a && b) return *a == *b;
    return review_payload_text_matches(actual, expected);
}

bool request_matches_review_payload(const ordered_json& request, const ordered_json& payload) {
    // Each check runs only for a value the payload carries.
    const auto text_matches = [&](const char* payload_key, const ordered_json& record, const char* key) {
        return !field_of(payload, payload_key) ||
               review_payload_text_matches(text_of(record, key), text_of(payload, payload_key));
    };
    const ordered_json buyer = request_buyer(request);
    for (const auto& [payload_key, buyer_key] : BUYER_FIELDS) {
        if (!text_matches(payload_key, buyer, buyer_key)) return false;
    }
    if (!text_matches("note", request, "note")) return false;
    if (field_of(payload, "total_amount") &&
        !review_payload_decimal_matches(text_of(request, "total_amount"), text_of(payload, "total_amount"))) {
        return false;
    }
    const auto* expected_items = field_of(payload, "items");
    // A payload without a list of lines makes no demand on the request's lines.
    if (!expected_items || !expected_items->is_array()) return true;
    const auto actual_items = line_records(request);
    // Lines are paired by position, so the counts must agree first; this also keeps the index
    // below within both lists. The same lines in another order do not match unless their numbers
    // agree.
    if (actual_items.size() != expected_items->size()) return false;
    for (std::size_t i = 0; i < actual_items.size(); ++i) {
        // Unlike the top-level keys, these three are compared even when a payload line lacks them:
        // a missing amount reads as empty text and does not match "5".
        for (const char* key : {"quantity", "unit_price", "amount"}) {
            if (!review_payload_decimal_matches(text_of(*actual_items[i], key),
                                                text_of((*expected_items)[i], key))) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace vantora::invoice_rules
