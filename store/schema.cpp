#include "store/schema.h"

#include <SQLiteCpp/Statement.h>

#include <set>

namespace vantora::store {
namespace {

// Table and column names cannot be bound as parameters, so they are quoted into the SQL text. An
// inner quote is doubled: a"b becomes "a""b".
std::string quoted(const std::string& identifier) {
    std::string out = "\"";
    for (char c : identifier) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

const std::vector<ColumnSpec> INVOICE_REQUESTS_ADDED = {
    {"invoice_subject_id", "TEXT DEFAULT ''"},
    // 1 while the request is hidden only because a full download did not list it.
    {"hidden_by_refresh", "INTEGER NOT NULL DEFAULT 0"},
    // Counts the changes of the stored record (a trigger keeps it): the review list repaints a row
    // whose count moved without reading any record.
    {"payload_revision", "INTEGER NOT NULL DEFAULT 0"},
    // The list's first order key, the record's `created_at`, else the local time; computed by SQLite
    // and kept only in the list's index, so listing reads no record.
    {"sort_time",
     "TEXT GENERATED ALWAYS AS (COALESCE(NULLIF(CASE WHEN json_valid(payload_json) AND "
     "json_type(payload_json, '$.created_at') IN ('text', 'integer') "
     "THEN CAST(json_extract(payload_json, '$.created_at') AS TEXT) END, ''), updated_at)) VIRTUAL"},
};

// Answers the cloud gave that a resend cannot change; the entry is refused at the bound.
const std::vector<ColumnSpec> APPROVAL_QUEUE_ADDED = {
    {"refusals", "INTEGER NOT NULL DEFAULT 0"},
};

const std::vector<ColumnSpec> INVOICE_TASKS_ADDED = {
    {"invoice_subject_id", "TEXT DEFAULT ''"},
    {"invoice_subject_bank_name", "TEXT DEFAULT ''"},
    {"invoice_subject_bank_account", "TEXT DEFAULT ''"},
    {"invoice_subject_bank_info_preset", "INTEGER NOT NULL DEFAULT 0"},
    {"finished_at", "TEXT DEFAULT ''"},
    // 1 from a success until its mail has been tried: a crash in between leaves the mail owed.
    {"mail_owed", "INTEGER NOT NULL DEFAULT 0"},
};

}  // namespace

void add_missing_columns(SQLite::Database& db, const std::string& table,
                         const std::vector<ColumnSpec>& columns) {
    std::set<std::string> present;
    // table_xinfo: generated columns are listed too.
    SQLite::Statement info(db, "PRAGMA table_xinfo(" + quoted(table) + ")");
    while (info.executeStep()) present.insert(info.getColumn("name").getString());
    for (const auto& column : columns) {
        if (present.count(column.name)) continue;
        db.exec("ALTER TABLE " + quoted(table) + " ADD COLUMN " + quoted(column.name) + " " +
                column.declaration);
        present.insert(column.name);
    }
}

void ensure_schema(SQLite::Database& db) {
    db.exec(R"sql(
        CREATE TABLE IF NOT EXISTS settings (
            key TEXT PRIMARY KEY,
            value TEXT NOT NULL
        );
        CREATE TABLE IF NOT EXISTS invoice_requests (
            id TEXT PRIMARY KEY,
            invoice_subject_id TEXT DEFAULT '',
            payload_json TEXT NOT NULL,
            status TEXT NOT NULL DEFAULT 'submitted',
            seen_at TEXT NOT NULL,
            updated_at TEXT NOT NULL
        );
        CREATE TABLE IF NOT EXISTS approval_queue (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            local_operation_id TEXT NOT NULL UNIQUE,
            request_id TEXT NOT NULL,
            payload_json TEXT NOT NULL,
            status TEXT NOT NULL DEFAULT 'queued',
            attempts INTEGER NOT NULL DEFAULT 0,
            last_error TEXT NOT NULL DEFAULT '',
            created_at TEXT NOT NULL,
            updated_at TEXT NOT NULL
        );
        CREATE TABLE IF NOT EXISTS invoice_tasks (
            task_id TEXT PRIMARY KEY,
            buyer_name TEXT NOT NULL,
            buyer_tax_id TEXT NOT NULL,
            buyer_email TEXT DEFAULT '',
            total_amount TEXT NOT NULL,
            status TEXT NOT NULL DEFAULT 'pending',
            sync_status TEXT NOT NULL DEFAULT 'local',
            invoice_subject_id TEXT DEFAULT '',
            invoice_subject_name TEXT DEFAULT '',
            invoice_subject_tax_id TEXT DEFAULT '',
            invoice_subject_province TEXT DEFAULT '',
            invoice_subject_bank_name TEXT DEFAULT '',
            invoice_subject_bank_account TEXT DEFAULT '',
            invoice_subject_bank_info_preset INTEGER NOT NULL DEFAULT 0,
            items_json TEXT DEFAULT '[]',
            note TEXT DEFAULT '',
            invoice_number TEXT DEFAULT '',
            local_pdf_path TEXT DEFAULT '',
            failure_reason TEXT DEFAULT '',
            finished_at TEXT DEFAULT '',
            created_at TEXT NOT NULL,
            updated_at TEXT NOT NULL
        );
    )sql");
    add_missing_columns(db, "invoice_requests", INVOICE_REQUESTS_ADDED);
    add_missing_columns(db, "approval_queue", APPROVAL_QUEUE_ADDED);
    add_missing_columns(db, "invoice_tasks", INVOICE_TASKS_ADDED);

    // Lookups the synchronisation makes on every pass; additive like the columns.
    db.exec(R"sql(
        CREATE INDEX IF NOT EXISTS idx_approval_queue_request ON approval_queue(request_id, status);
        CREATE INDEX IF NOT EXISTS idx_invoice_requests_status ON invoice_requests(status, invoice_subject_id);
        CREATE INDEX IF NOT EXISTS idx_invoice_tasks_status ON invoice_tasks(status, invoice_subject_id);
    )sql");
    ensure_request_list_index(db);
    // The history lists finished tasks by finish time and searches a few columns. These two indexes
    // hold all of that, per subject and across subjects, so a page stops after its rows and the
    // count reads an index instead of the wide rows with their invoice lines. The finish-time
    // expression must stay identical to the one the history query orders by.
    db.exec(R"sql(
        CREATE INDEX IF NOT EXISTS idx_invoice_tasks_history_subject ON invoice_tasks(
            invoice_subject_id, COALESCE(NULLIF(finished_at, ''), NULLIF(updated_at, ''), created_at), created_at,
            buyer_name, status, buyer_email, buyer_tax_id, invoice_number);
        CREATE INDEX IF NOT EXISTS idx_invoice_tasks_history ON invoice_tasks(
            COALESCE(NULLIF(finished_at, ''), NULLIF(updated_at, ''), created_at), created_at,
            invoice_subject_id, buyer_name, status, buyer_email, buyer_tax_id, invoice_number);
    )sql");

    ensure_history_task_counts(db);
    ensure_history_task_changes(db);
    ensure_official_pdf_upload_queue(db);
    ensure_tax_region_cache(db);
    ensure_sidebar_announcements_cache(db);
}

void ensure_history_task_counts(SQLite::Database& db) {
    // A task without a subject counts under '': only the total across subjects includes it, the same
    // as the history, whose per-subject filter never matches it.
    const std::string finished = std::string(" NOT IN ") + UNFINISHED_STATUSES_SQL;
    const bool present = db.execAndGet(
                               "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                               "name = 'history_task_counts'")
                             .getInt() > 0;
    if (!present) {
        db.exec(R"sql(
            CREATE TABLE history_task_counts (
                invoice_subject_id TEXT PRIMARY KEY,
                finished INTEGER NOT NULL DEFAULT 0
            )
        )sql");
        db.exec(
            "INSERT INTO history_task_counts(invoice_subject_id, finished) "
            "SELECT COALESCE(invoice_subject_id, ''), COUNT(*) FROM invoice_tasks WHERE status" +
            finished + " GROUP BY 1");
    }
    const std::string add =
        "INSERT INTO history_task_counts(invoice_subject_id, finished) "
        "SELECT COALESCE(NEW.invoice_subject_id, ''), 1 WHERE NEW.status" +
        finished + " ON CONFLICT(invoice_subject_id) DO UPDATE SET finished = finished + 1;";
    const std::string remove =
        "UPDATE history_task_counts SET finished = finished - 1 "
        "WHERE OLD.status" +
        finished + " AND invoice_subject_id = COALESCE(OLD.invoice_subject_id, '');";
    db.exec("CREATE TRIGGER IF NOT EXISTS history_count_inserted AFTER INSERT ON invoice_tasks BEGIN " + add +
            " END");
    db.exec("CREATE TRIGGER IF NOT EXISTS history_count_deleted AFTER DELETE ON invoice_tasks BEGIN " +
            remove + " END");
    db.exec(
        "CREATE TRIGGER IF NOT EXISTS history_count_updated AFTER UPDATE OF status, invoice_subject_id "
        "ON invoice_tasks WHEN (OLD.status" +
        finished + ") IS NOT (NEW.status" + finished +
        ") OR COALESCE(OLD.invoice_subject_id, '') IS NOT COALESCE(NEW.invoice_subject_id, '') BEGIN " +
        remove + " " + add + " END");
}

void ensure_history_task_changes(SQLite::Database& db) {
    // Only a change with a finished side can move a history total; changes among waiting tasks stay out.
    const std::string finished = std::string(" NOT IN ") + UNFINISHED_STATUSES_SQL;
    db.exec(R"sql(
        CREATE TABLE IF NOT EXISTS history_task_changes (
            seq INTEGER PRIMARY KEY AUTOINCREMENT,
            old_status TEXT, old_invoice_subject_id TEXT, old_buyer_name TEXT, old_buyer_email TEXT,
            old_buyer_tax_id TEXT, old_invoice_number TEXT,
            new_status TEXT, new_invoice_subject_id TEXT, new_buyer_name TEXT, new_buyer_email TEXT,
            new_buyer_tax_id TEXT, new_invoice_number TEXT
        )
    )sql");
    const std::string old_columns =
        "old_status, old_invoice_subject_id, old_buyer_name, old_buyer_email, old_buyer_tax_id, "
        "old_invoice_number";
    const std::string new_columns =
        "new_status, new_invoice_subject_id, new_buyer_name, new_buyer_email, new_buyer_tax_id, "
        "new_invoice_number";
    const auto values = [](const std::string& row) {
        return row + ".status, " + row + ".invoice_subject_id, " + row + ".buyer_name, " + row +
               ".buyer_email, " + row + ".buyer_tax_id, " + row + ".invoice_number";
    };
    db.exec(
        "CREATE TRIGGER IF NOT EXISTS history_change_inserted AFTER INSERT ON invoice_tasks WHEN NEW.status" +
        finished + " BEGIN INSERT INTO history_task_changes(" + new_columns + ") VALUES(" + values("NEW") +
        "); END");
    db.exec(
        "CREATE TRIGGER IF NOT EXISTS history_change_deleted AFTER DELETE ON invoice_tasks WHEN OLD.status" +
        finished + " BEGIN INSERT INTO history_task_changes(" + old_columns + ") VALUES(" + values("OLD") +
        "); END");
    db.exec(
        "CREATE TRIGGER IF NOT EXISTS history_change_updated AFTER UPDATE OF status, invoice_subject_id, "
        "buyer_name, buyer_email, buyer_tax_id, invoice_number ON invoice_tasks WHEN (OLD.status" +
        finished + " OR NEW.status" + finished +
        ") AND (OLD.status IS NOT NEW.status OR OLD.invoice_subject_id IS NOT NEW.invoice_subject_id OR "
        "OLD.buyer_name IS NOT NEW.buyer_name OR OLD.buyer_email IS NOT NEW.buyer_email OR "
        "OLD.buyer_tax_id IS NOT NEW.buyer_tax_id OR OLD.invoice_number IS NOT NEW.invoice_number) BEGIN "
        "INSERT INTO history_task_changes(" +
        old_columns + ", " + new_columns + ") VALUES(" + values("OLD") + ", " + values("NEW") + "); END");
    // The log keeps the latest changes only; a total older than its first row is counted anew.
    db.exec(
        "CREATE TRIGGER IF NOT EXISTS history_changes_pruned AFTER INSERT ON history_task_changes BEGIN "
        "DELETE FROM history_task_changes WHERE seq <= NEW.seq - " +
        std::to_string(HISTORY_CHANGES_KEPT) + "; END");
}

void ensure_request_list_index(SQLite::Database& db) {
    // The shown requests in list order with every column the list reads: SQLite returns the list
    // sorted from the index alone. Built once from the rows of an older store.
    db.exec(std::string("CREATE INDEX IF NOT EXISTS idx_invoice_requests_list ON invoice_requests(") +
            REQUEST_LIST_ORDER_COLUMNS + ", invoice_subject_id, status, payload_revision) WHERE status IN " +
            SHOWN_REQUEST_STATUSES_SQL);
    db.exec(
        "CREATE TRIGGER IF NOT EXISTS invoice_request_payload_changed AFTER UPDATE OF payload_json ON "
        "invoice_requests WHEN OLD.payload_json IS NOT NEW.payload_json BEGIN UPDATE invoice_requests SET "
        "payload_revision = payload_revision + 1 WHERE rowid = NEW.rowid; END");
}

// task_id is the primary key, so a task has at most one upload entry, and queueing its file again
// has to update or replace that row.
void ensure_official_pdf_upload_queue(SQLite::Database& db) {
    db.exec(R"sql(
        CREATE TABLE IF NOT EXISTS official_pdf_upload_queue (
            task_id TEXT PRIMARY KEY,
            pdf_path TEXT NOT NULL,
            file_name TEXT NOT NULL,
            file_size INTEGER NOT NULL DEFAULT 0,
            sha256 TEXT NOT NULL,
            reservation_id TEXT DEFAULT '',
            qiniu_key TEXT DEFAULT '',
            status TEXT NOT NULL DEFAULT 'pending',
            attempts INTEGER NOT NULL DEFAULT 0,
            last_error TEXT NOT NULL DEFAULT '',
            created_at TEXT NOT NULL,
            updated_at TEXT NOT NULL
        )
    )sql");
}

// Holds one address per province, so a newer one replaces the old row.
void ensure_tax_region_cache(SQLite::Database& db) {
    db.exec(R"sql(
        CREATE TABLE IF NOT EXISTS tax_region_cache (
            province TEXT PRIMARY KEY,
            tax_url TEXT NOT NULL,
            synced_at TEXT NOT NULL
        )
    )sql");
}

// Like the two tables before it, this one has no list of added columns: a change to the text
// reaches new databases only. active_until and published_at may be NULL as well as empty, so
// readers have to accept both.
void ensure_sidebar_announcements_cache(SQLite::Database& db) {
    db.exec(R"sql(
        CREATE TABLE IF NOT EXISTS sidebar_announcements_cache (
            id TEXT PRIMARY KEY,
            title TEXT NOT NULL,
            url TEXT NOT NULL,
            is_pinned INTEGER NOT NULL DEFAULT 0,
            pin_order INTEGER NOT NULL DEFAULT 0,
            active_until TEXT DEFAULT '',
            published_at TEXT DEFAULT '',
            synced_at TEXT NOT NULL
        )
    )sql");
}

}  // namespace vantora::store
