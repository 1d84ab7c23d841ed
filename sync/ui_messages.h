#pragma once
// The kinds of interface messages that workers post; the payload of each is described beside it.
// (ERROR_TEXT, not ERROR: windows.h defines ERROR as a macro.)
#include <string_view>

namespace vantora::sync::kinds {

inline constexpr std::string_view REFRESHED_FULL = "refreshed_full";  // the full pending list
inline constexpr std::string_view REFRESHED = "refreshed";            // new request records of one long poll
inline constexpr std::string_view TOAST = "toast";                    // one request record
inline constexpr std::string_view SYNCED = "synced";                  // the approval's local_operation_id
inline constexpr std::string_view REQUEST_SAVED = "request_saved";
inline constexpr std::string_view REQUEST_SAVE_MISMATCH = "request_save_mismatch";
inline constexpr std::string_view REQUEST_SAVE_FAILED = "request_save_failed";
inline constexpr std::string_view REQUEST_APPROVED = "request_approved";
inline constexpr std::string_view REQUEST_APPROVE_FAILED = "request_approve_failed";
inline constexpr std::string_view REQUESTS_DELETED = "requests_deleted";              // {count, message}
inline constexpr std::string_view REQUESTS_DELETE_FAILED = "requests_delete_failed";  // {count, message}
inline constexpr std::string_view TASK_NEW = "task_new";        // the new task in cloud task form
inline constexpr std::string_view TASK_SYNCED = "task_synced";  // the task id
inline constexpr std::string_view WAITING_TASKS_PULLED = "waiting_tasks_pulled";  // {count, new_count}
inline constexpr std::string_view TASK_EVENTS_SYNCED = "task_events_synced";  // {count, applied, reconciled}
inline constexpr std::string_view SIDEBAR_ANNOUNCEMENTS_SYNCED = "sidebar_announcements_synced";  // a number
inline constexpr std::string_view SUPPORT_CONTACT_SYNCED = "support_contact_synced";              // none
inline constexpr std::string_view OFFICIAL_EMAIL_STATUS = "official_email_status";  // quota record or none
inline constexpr std::string_view OFFICIAL_EMAIL_UPLOADED = "official_email_uploaded";  // the task id
inline constexpr std::string_view UPDATE_DECISION_CHECKED = "update_decision_checked";  // decision or none
inline constexpr std::string_view UPDATE_CHECK_FINISHED = "update_check_finished";      // none
inline constexpr std::string_view PASSWORD_CHANGED = "password_changed";                // message text
inline constexpr std::string_view ERROR_TEXT = "error";                                 // text
// Around every full pending refresh, whatever its end: none.
inline constexpr std::string_view PENDING_REFRESH_STARTED = "pending_refresh_started";
inline constexpr std::string_view PENDING_REFRESH_FINISHED = "pending_refresh_finished";
// A worker's call found no cloud: {message, last_answer_ms (milliseconds since the epoch, null
// when it never answered)}.
inline constexpr std::string_view CLOUD_UNREACHABLE = "cloud_unreachable";
inline constexpr std::string_view CLOUD_REACHABLE = "cloud_reachable";  // none: answering again

}  // namespace vantora::sync::kinds
