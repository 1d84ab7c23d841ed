#pragma once
// One shown request as the review list reads it: the stored record stays JSON text until a row is
// painted or opened, so listing thousands of requests decodes none of them.
#include <nlohmann/json.hpp>

#include <string>

namespace vantora::store {

struct RequestListRow {
    std::string id;
    std::string invoice_subject_id;
    std::string local_status;
    std::string payload_json;
    // The list's order, newest first: sort time (the record's `created_at`, else `updated_at`),
    // then `updated_at`, then `id`.
    std::string sort_time;
    std::string updated_at;
};

// True when `a` is listed before `b`.
inline bool listed_before(const RequestListRow& a, const RequestListRow& b) {
    if (a.sort_time != b.sort_time) return a.sort_time > b.sort_time;
    if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
    return a.id > b.id;
}

// The request record of the row, with `local_status`; damaged JSON reads as an empty record.
nlohmann::ordered_json decode_request_row(const RequestListRow& row);

}  // namespace vantora::store
