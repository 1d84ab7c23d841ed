#pragma once
// The messages workers post to the interface, one struct per kind; `kind` is each one's name
// in logs and tests. (ErrorText, not Error: windows.h defines ERROR as a macro.)
#include "records/invoice_request.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantora::sync {

// The full pending list was stored; the review list reloads from the store.
struct RefreshedFull {
    static constexpr std::string_view kind = "refreshed_full";
    std::size_t count = 0;
    bool operator==(const RefreshedFull&) const = default;
};
// The new requests of one long poll; possibly none.
struct Refreshed {
    static constexpr std::string_view kind = "refreshed";
    std::vector<records::InvoiceRequest> requests;
    bool operator==(const Refreshed&) const = default;
};
// One new request of a full refresh, for the notice.
struct Toast {
    static constexpr std::string_view kind = "toast";
    records::InvoiceRequest request;
    bool operator==(const Toast&) const = default;
};
// An approval reached the cloud.
struct Synced {
    static constexpr std::string_view kind = "synced";
    std::string local_operation_id;
    bool operator==(const Synced&) const = default;
};

// The results of the request editor's saves and of deletions. A failure without a request id
// belongs to the first editor still waiting for a result.
struct RequestSaved {
    static constexpr std::string_view kind = "request_saved";
    std::string request_id;
    bool operator==(const RequestSaved&) const = default;
};
struct RequestSaveMismatch {
    static constexpr std::string_view kind = "request_save_mismatch";
    std::string request_id;
    bool operator==(const RequestSaveMismatch&) const = default;
};
struct RequestSaveFailed {
    static constexpr std::string_view kind = "request_save_failed";
    std::string request_id;
    std::string message;
    bool operator==(const RequestSaveFailed&) const = default;
};
struct RequestApproved {
    static constexpr std::string_view kind = "request_approved";
    std::string request_id;
    bool operator==(const RequestApproved&) const = default;
};
struct RequestApproveFailed {
    static constexpr std::string_view kind = "request_approve_failed";
    std::string request_id;
    std::string message;
    bool operator==(const RequestApproveFailed&) const = default;
};
struct RequestsDeleted {
    static constexpr std::string_view kind = "requests_deleted";
    long long count = 0;
    bool operator==(const RequestsDeleted&) const = default;
};
struct RequestsDeleteFailed {
    static constexpr std::string_view kind = "requests_delete_failed";
    long long count = 0;
    std::string message;
    bool operator==(const RequestsDeleteFailed&) const = default;
};
// What one save of the request editor ended with.
using RequestSaveResult =
    std::variant<RequestSaved, RequestSaveMismatch, RequestSaveFailed, RequestApproved, RequestApproveFailed>;

// An approval's task, stored.
struct TaskNew {
    static constexpr std::string_view kind = "task_new";
    std::string task_id;
    bool operator==(const TaskNew&) const = default;
};
struct TaskSynced {
    static constexpr std::string_view kind = "task_synced";
    std::string task_id;
    bool operator==(const TaskSynced&) const = default;
};
struct WaitingTasksPulled {
    static constexpr std::string_view kind = "waiting_tasks_pulled";
    long long count = 0;
    long long new_count = 0;
    bool operator==(const WaitingTasksPulled&) const = default;
};
struct TaskEventsSynced {
    static constexpr std::string_view kind = "task_events_synced";
    long long count = 0;
    long long applied = 0;
    long long reconciled = 0;
    bool operator==(const TaskEventsSynced&) const = default;
};
struct SidebarAnnouncementsSynced {
    static constexpr std::string_view kind = "sidebar_announcements_synced";
    std::size_t count = 0;
    bool operator==(const SidebarAnnouncementsSynced&) const = default;
};
struct SupportContactSynced {
    static constexpr std::string_view kind = "support_contact_synced";
    bool operator==(const SupportContactSynced&) const = default;
};
// The hosted-mail quota changed; the interface reads it from the store.
struct OfficialEmailStatus {
    static constexpr std::string_view kind = "official_email_status";
    bool operator==(const OfficialEmailStatus&) const = default;
};
struct OfficialEmailUploaded {
    static constexpr std::string_view kind = "official_email_uploaded";
    std::string task_id;
    bool operator==(const OfficialEmailUploaded&) const = default;
};
// The update check's decision in the update gate's own document form: this layer cannot name
// the gate's record.
struct UpdateDecisionChecked {
    static constexpr std::string_view kind = "update_decision_checked";
    nlohmann::ordered_json decision;
    bool operator==(const UpdateDecisionChecked&) const = default;
};
struct UpdateCheckFinished {
    static constexpr std::string_view kind = "update_check_finished";
    bool operator==(const UpdateCheckFinished&) const = default;
};
struct PasswordChanged {
    static constexpr std::string_view kind = "password_changed";
    std::string message;
    bool operator==(const PasswordChanged&) const = default;
};
struct ErrorText {
    static constexpr std::string_view kind = "error";
    std::string text;
    // The cloud no longer knows this login: the window offers to log in again.
    bool session_lost = false;
    bool operator==(const ErrorText&) const = default;
};
// Around every full pending refresh, whatever its end.
struct PendingRefreshStarted {
    static constexpr std::string_view kind = "pending_refresh_started";
    bool operator==(const PendingRefreshStarted&) const = default;
};
struct PendingRefreshFinished {
    static constexpr std::string_view kind = "pending_refresh_finished";
    bool operator==(const PendingRefreshFinished&) const = default;
};
// A worker's call found no cloud; `last_answer_ms` (since the epoch) is empty when it never answered.
struct CloudUnreachable {
    static constexpr std::string_view kind = "cloud_unreachable";
    std::string message;
    std::optional<long long> last_answer_ms;
    bool operator==(const CloudUnreachable&) const = default;
};
// The cloud answers again.
struct CloudReachable {
    static constexpr std::string_view kind = "cloud_reachable";
    bool operator==(const CloudReachable&) const = default;
};

// What the review tab hears of its saves and deletions.
using RequestResult = std::variant<RequestSaved, RequestSaveMismatch, RequestSaveFailed, RequestApproved,
                                   RequestApproveFailed, RequestsDeleted, RequestsDeleteFailed>;

using UiMessage =
    std::variant<RefreshedFull, Refreshed, Toast, Synced, RequestSaved, RequestSaveMismatch,
                 RequestSaveFailed, RequestApproved, RequestApproveFailed, RequestsDeleted,
                 RequestsDeleteFailed, TaskNew, TaskSynced, WaitingTasksPulled, TaskEventsSynced,
                 SidebarAnnouncementsSynced, SupportContactSynced, OfficialEmailStatus, OfficialEmailUploaded,
                 UpdateDecisionChecked, UpdateCheckFinished, PasswordChanged, ErrorText,
                 PendingRefreshStarted, PendingRefreshFinished, CloudUnreachable, CloudReachable>;

inline std::string_view kind_of(const UiMessage& message) {
    return std::visit([](const auto& m) { return m.kind; }, message);
}

}  // namespace vantora::sync
