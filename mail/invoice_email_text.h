#pragma once
// Subject and body of an invoice mail, built from the task alone.
#include "store/task_record.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vantora::mail {

struct InvoiceEmailText {
    std::string subject;
    std::string body;
};

// The task as a record of any shape: reads "items", "product_name", "product_names" and
// "total_amount"; wrong types count as absent.
InvoiceEmailText build_invoice_email_message(const nlohmann::ordered_json& task);
InvoiceEmailText build_invoice_email_message(const store::TaskRecord& task);

// A decimal number in its shortest plain form ("88.50" -> "88.5", "1E+2" -> "100");
// any other text comes back as it is.
std::string shortest_amount_text(std::string_view amount);

// Leading and trailing white space removed, Unicode spaces included (full-width blanks
// are common in Chinese input).
std::string strip_white_space(std::string_view text);

}  // namespace vantora::mail
