#pragma once
// One shown request as the review list reads it: keys only, the record itself stays in the store
// and is read by id when a row is painted or opened, so thousands of listed requests cost no text.
#include <cstdint>
#include <string>

namespace vantora::store {

struct RequestListRow {
    std::string id;
    std::string invoice_subject_id;
    std::string local_status;
    // Moves with each change of the stored record: a row whose record changed is painted again.
    std::int64_t payload_revision = 0;
    // The list's order, newest first: sort time (the record's `created_at`, else `updated_at`),
    // then `updated_at`, then `id`.
    std::string sort_time;
    std::string updated_at;
};

// True when `a` is listed before `b`; the store's list query sorts the same way.
inline bool listed_before(const RequestListRow& a, const RequestListRow& b) {
    if (a.sort_time != b.sort_time) return a.sort_time > b.sort_time;
    if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
    return a.id > b.id;
}

}  // namespace vantora::store
