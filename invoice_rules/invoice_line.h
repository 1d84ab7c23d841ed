#pragma once
// One invoice line as the editors read and write it; every value is text.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vantora::invoice_rules {

using ordered_json = nlohmann::ordered_json;

struct InvoiceLine {
    std::string product_id;
    std::string product_name;
    std::string search_keyword;  // the item's full name as the tax bureau lists it
    std::string spec;
    std::string unit;
    std::string quantity;
    std::string unit_price;
    std::string amount;

    bool operator==(const InvoiceLine&) const = default;
};

// Writes exactly the eight line keys, in their fixed order.
void to_json(ordered_json& json, const InvoiceLine& line);
void to_json(nlohmann::json& json, const InvoiceLine& line);
// Reads a line from the cloud: numbers give their JSON spelling, anything else (null, a wrong
// type, a missing key) gives empty text. Never throws.
void from_json(const ordered_json& json, InvoiceLine& line);
void from_json(const nlohmann::json& json, InvoiceLine& line);

// The lines of a JSON list; entries that are not records are dropped, a non-list gives none.
std::vector<InvoiceLine> invoice_lines_of(const ordered_json& items);

}  // namespace vantora::invoice_rules
