#pragma once
// Tables are created when missing and gain missing columns; nothing is dropped or renamed,
// so a database written by any older client keeps working.
#include <SQLiteCpp/Database.h>

#include <string>
#include <vector>

namespace vantora::store {

// A task in none of these statuses is finished and shown in the history.
inline constexpr const char* UNFINISHED_STATUSES_SQL = "('pending', 'locked', 'running')";

// The requests the review list shows, and its order keys (listed newest first, all descending); the
// list's index is partial on exactly this text, which the list query repeats.
inline constexpr const char* SHOWN_REQUEST_STATUSES_SQL = "('submitted', 'approved_local', 'sync_failed')";
inline constexpr const char* REQUEST_LIST_ORDER_COLUMNS = "sort_time, updated_at, id";

struct ColumnSpec {
    std::string name;
    std::string declaration;  // type and default, e.g. "TEXT DEFAULT ''"
};

// Adds each listed column the table lacks, in list order (PRAGMA table_xinfo decides).
void add_missing_columns(SQLite::Database& db, const std::string& table,
                         const std::vector<ColumnSpec>& columns);

// Everything created when the store opens; runs in the caller's transaction.
void ensure_schema(SQLite::Database& db);

// Finished tasks per subject, kept by triggers in the transaction of each task change; a database
// without the table gets it filled once from the tasks it holds.
void ensure_history_task_counts(SQLite::Database& db);

// The latest changes of the columns a history search reads (old and new values, in order), written by
// triggers in the transaction of each task change, so that a kept keyword total can be brought up
// to date from the changes since it was counted instead of counting every finished task again.
inline constexpr int HISTORY_CHANGES_KEPT = 4096;
void ensure_history_task_changes(SQLite::Database& db);

// The review list's index and the trigger that counts record changes.
void ensure_request_list_index(SQLite::Database& db);
void ensure_official_pdf_upload_queue(SQLite::Database& db);
void ensure_tax_region_cache(SQLite::Database& db);
void ensure_sidebar_announcements_cache(SQLite::Database& db);

}  // namespace vantora::store
