#pragma once
// A buyer's invoice request as the cloud sends it. The record is kept whole, as its document,
// because the merchant reviews and edits it and keys the client does not read must survive; the
// keys the client files and announces it by are read once, here.
#include "records/record_error.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::records {

struct InvoiceRequest {
    std::string id;  // the text of `id`; never empty (RecordError)
    std::string invoice_subject_id;
    std::string buyer_name;
    std::string total_amount;
    std::string document;  // the record as compact JSON, non-ASCII as it is
    bool operator==(const InvoiceRequest&) const = default;
};

// A record without `id`, or an entry that is no record, fails: the batch it came in is not kept.
InvoiceRequest invoice_request_from_json(const nlohmann::ordered_json& record);
// Anything but a list is an empty one.
std::vector<InvoiceRequest> invoice_requests_from_json(const nlohmann::ordered_json& list);

// The `requests` list of an answer read straight from its text, one record at a time, so a list
// of a hundred thousand never exists as one JSON tree. None when the answer has no such list;
// a bad record is a RecordError, a text that is not JSON nlohmann's parse error.
std::optional<std::vector<InvoiceRequest>> invoice_requests_in_answer(std::string_view body);

}  // namespace vantora::records
