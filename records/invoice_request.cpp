/*
 * Turns invoice requests from JSON into records, either from a parsed value or straight from an
 * answer's text. Both ways go through invoice_request_from_json, so one entry without a usable id
 * throws and no part of the batch is returned.
 */
#include "records/invoice_request.h"

#include "platform/json_fields.h"
#include "records/task.h"

namespace vantora::records {

using nlohmann::ordered_json;
using platform::text_of;

namespace {
constexpr const char* LIST_KEY = "requests";
}  // namespace

InvoiceRequest invoice_request_from_json(const ordered_json& record) {
    // A numeric id is accepted in its JSON spelling: 17 becomes "17".
    auto id = record.is_object() ? platform::optional_text_of(record, "id") : std::nullopt;
    if (!id || id->empty()) throw RecordError("发票申请缺少 id，本批申请未保存");
    InvoiceRequest r;
    r.id = std::move(*id);
    r.invoice_subject_id = invoice_subject_id_from_payload(record);
    // A buyer that is missing or not an object is read as an empty object, which leaves the name
    // empty.
    r.buyer_name = text_of(platform::object_of(record, "buyer"), "name");
    r.total_amount = text_of(record, "total_amount");
    // With the replace handler invalid UTF-8 becomes U+FFFD; the default handler would throw.
    r.document = record.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    return r;
}

std::vector<InvoiceRequest> invoice_requests_from_json(const ordered_json& list) {
    std::vector<InvoiceRequest> out;
    if (!list.is_array()) return out;
    out.reserve(list.size());
    for (const auto& record : list) out.push_back(invoice_request_from_json(record));
    return out;
}

std::optional<std::vector<InvoiceRequest>> invoice_requests_in_answer(std::string_view body) {
    std::vector<InvoiceRequest> out;
    // Where the parser stands: the last key of the answer's own object, and whether the list
    // under that key is open. Each finished entry of that list becomes a record and is dropped
    // from the tree at once.
    std::string top_key;
    bool in_list = false;
    auto on_event = [&](int depth, ordered_json::parse_event_t event, ordered_json& parsed) {
        using Event = ordered_json::parse_event_t;
        // Depth 1 holds the answer's own keys and the start and end of their values; the list's
        // entries are at depth 2.
        if (depth == 1) {
            if (event == Event::key) {
                top_key = parsed.get<std::string>();
                in_list = false;
            } else if (event == Event::array_start) {
                in_list = top_key == LIST_KEY;
            } else if (event == Event::array_end || event == Event::object_start) {
                in_list = false;
            }
            return true;
        }
        // A bare number or string also counts as a finished entry, so it reaches the conversion
        // and throws instead of being skipped.
        const bool entry_done =
            event == Event::object_end || event == Event::array_end || event == Event::value;
        if (depth == 2 && in_list && entry_done) {
            out.push_back(invoice_request_from_json(parsed));
            return false;
        }
        // The start of an entry must be kept too: false there would make the parser skip its
        // contents.
        return true;
    };
    const ordered_json answer = ordered_json::parse(body.begin(), body.end(), on_event);
    // The emptied list stays in the tree, so an empty `requests` gives an empty vector and a
    // missing one gives none.
    const ordered_json* list = platform::field_of(answer, LIST_KEY);
    if (!list || !list->is_array()) return std::nullopt;
    return out;
}

}  // namespace vantora::records
