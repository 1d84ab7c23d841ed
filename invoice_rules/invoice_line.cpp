/*
 * Converts invoice lines to and from JSON through one template per direction, shared by both
 * nlohmann JSON types so that their keys cannot drift apart. The library finds the overloads by
 * argument-dependent lookup, while the list reader calls the reading template directly.
 */
#include "invoice_rules/invoice_line.h"

#include "platform/json_fields.h"

namespace vantora::invoice_rules {
namespace {

template <class Json>
void write_line(Json& json, const InvoiceLine& line) {
    // Starting from a new object discards whatever the target held before. Insertion order is what
    // fixes the key order in ordered_json; plain nlohmann::json sorts its keys.
    json = Json::object();
    json["product_id"] = line.product_id;
    json["product_name"] = line.product_name;
    json["search_keyword"] = line.search_keyword;
    json["spec"] = line.spec;
    json["unit"] = line.unit;
    json["quantity"] = line.quantity;
    json["unit_price"] = line.unit_price;
    json["amount"] = line.amount;
}

template <class Json>
void read_line(const Json& json, InvoiceLine& line) {
    using platform::text_of;
    line.product_id = text_of(json, "product_id");
    line.product_name = text_of(json, "product_name");
    line.search_keyword = text_of(json, "search_keyword");
    line.spec = text_of(json, "spec");
    line.unit = text_of(json, "unit");
    line.quantity = text_of(json, "quantity");
    line.unit_price = text_of(json, "unit_price");
    line.amount = text_of(json, "amount");
}

}  // namespace

void to_json(ordered_json& json, const InvoiceLine& line) { write_line(json, line); }
void to_json(nlohmann::json& json, const InvoiceLine& line) { write_line(json, line); }
void from_json(const ordered_json& json, InvoiceLine& line) { read_line(json, line); }
void from_json(const nlohmann::json& json, InvoiceLine& line) { read_line(json, line); }

std::vector<InvoiceLine> invoice_lines_of(const ordered_json& items) {
    std::vector<InvoiceLine> lines;
    if (!items.is_array()) return lines;
    lines.reserve(items.size());
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        // Each record is read in place into a new empty line. Skipped entries leave no gap:
        // [record, 5, record] gives two lines, so a line's index can differ from its index in the
        // JSON list.
        read_line(item, lines.emplace_back());
    }
    return lines;
}

}  // namespace vantora::invoice_rules
