/*
 * Gives GoogleTest text for a failed comparison. It finds these overloads by argument-dependent
 * lookup, so they have to stay in the namespace of the records.
 */
#pragma once
// Readable failure messages for the rules' records.
#include "invoice_rules/line_rules.h"
#include "invoice_rules/review_payload.h"

#include <ostream>

namespace vantora::invoice_rules {

inline void PrintTo(const RecalculatedLine& line, std::ostream* os) {
    *os << "{" << line.quantity << ", " << line.unit_price << ", " << line.amount << "}";
}

// Printed as JSON so that the field names show beside the values.
inline void PrintTo(const InvoiceLine& line, std::ostream* os) { *os << ordered_json(line).dump(); }

inline void PrintTo(const ReviewTableValues& v, std::ostream* os) {
    *os << "{" << v.id << " | " << v.buyer_name << " | " << v.buyer_tax_id << " | " << v.buyer_email << " | "
        << v.product_names << " | " << v.quantities << " | " << v.unit_prices << " | " << v.total_amount
        << "}";
}

}  // namespace vantora::invoice_rules
