/*
 * Keeps the invoice tasks in SQLite: it merges what the cloud sends into the local rows, records
 * the progress of local runs and uploads, and answers the work lists and the searchable history.
 * Two columns carry the state: status says how far the invoice is, sync_status what the cloud
 * still has to hear, and the merge rules weigh both before a cloud copy may change a row. Cloud
 * data enters through the upsert methods and apply_task_event, local results through the mark and
 * update methods. The history pages and counts share one filter builder, and keyword totals are
 * remembered and moved forward from the change log that the schema's triggers write.
 */
#include "platform/json_fields.h"
#include "platform/text.h"
#include "store/archived_pdf.h"
#include "store/client_store.h"
#include "store/json_text.h"
#include "store/schema.h"
#include "store/task_queries.h"
#include "store/text_limits.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

namespace vantora::store {
namespace {

// The order is a contract with read_task, which reads by position: task_id is 0, items_json is 14,
// updated_at is 21. A column added or moved here must be added or moved there too.
constexpr const char* TASK_COLUMNS =
    "task_id, buyer_name, buyer_tax_id, buyer_email, total_amount, status, sync_status, invoice_subject_id, "
    "invoice_subject_name, invoice_subject_tax_id, invoice_subject_province, invoice_subject_bank_name, "
    "invoice_subject_bank_account, invoice_subject_bank_info_preset, items_json, note, invoice_number, "
    "local_pdf_path, failure_reason, finished_at, created_at, updated_at";

// The history's finish time: finished, else last changed, else created.
constexpr const char* FINISH_TIME_SQL =
    "COALESCE(NULLIF(finished_at, ''), NULLIF(updated_at, ''), created_at)";

// Several text columns are declared without NOT NULL, so a NULL is read as an empty string here
// and callers need to test for emptiness only.
std::string column_text(SQLite::Statement& st, int index) {
    return st.getColumn(index).isNull() ? std::string() : st.getColumn(index).getString();
}

// The statement must stand on a row and must have selected TASK_COLUMNS.
TaskRecord read_task(SQLite::Statement& st) {
    TaskRecord t;
    t.task_id = column_text(st, 0);
    t.buyer_name = column_text(st, 1);
    t.buyer_tax_id = column_text(st, 2);
    t.buyer_email = column_text(st, 3);
    t.total_amount = column_text(st, 4);
    t.status = column_text(st, 5);
    t.sync_status = column_text(st, 6);
    t.invoice_subject_id = column_text(st, 7);
    t.invoice_subject_name = column_text(st, 8);
    t.invoice_subject_tax_id = column_text(st, 9);
    t.invoice_subject_province = column_text(st, 10);
    t.invoice_subject_bank_name = column_text(st, 11);
    t.invoice_subject_bank_account = column_text(st, 12);
    t.invoice_subject_bank_info_preset = st.getColumn(13).getInt64() != 0;
    // Stored text that does not parse falls back to an empty array, and valid JSON of another
    // kind, such as an object, is replaced as well, so items is an array for every reader.
    t.items = parse_stored_json(column_text(st, 14), ordered_json::array());
    if (!t.items.is_array()) t.items = ordered_json::array();
    t.note = column_text(st, 15);
    t.invoice_number = column_text(st, 16);
    t.local_pdf_path = column_text(st, 17);
    t.failure_reason = column_text(st, 18);
    t.finished_at = column_text(st, 19);
    t.created_at = column_text(st, 20);
    t.updated_at = column_text(st, 21);
    return t;
}

std::vector<TaskRecord> read_tasks(SQLite::Statement& st) {
    std::vector<TaskRecord> out;
    while (st.executeStep()) out.push_back(read_task(st));
    return out;
}

// The cloud's form as this machine keeps it: a known status, its own archive's path, stored limits.
struct StoredTask : CloudTask {
    // The form's items as JSON text, made once so that the insert and the update can bind it by
    // address like the other strings.
    std::string items_json;
};

// Brings a cloud form into the shape the table expects before any comparison with the stored row.
// An unknown status becomes pending here, whereas apply_task_event refuses it.
StoredTask stored_task(const CloudTask& form, const std::string& now, const std::filesystem::path& data_dir) {
    StoredTask c{form, json_text(form.items)};
    if (!is_task_status(c.status)) c.status = "pending";
    // A cloud path is kept only when it names a PDF of this machine's archive; anything else
    // (another machine's folder, a file outside the archive) is no path at all here.
    if (!archived_pdf_path(data_dir, c.local_pdf_path, PdfPresence::optional)) c.local_pdf_path.clear();
    c.failure_reason = cut_stored_text(c.failure_reason);
    // created_at is filled first because updated_at may fall back on it. A form with only a finish
    // time gets that time as updated_at; a form with no times at all gets now for both.
    if (c.created_at.empty()) c.created_at = now;
    if (c.updated_at.empty()) c.updated_at = c.finished_at.empty() ? c.created_at : c.finished_at;
    return c;
}

// Both states mean that the operator changed the task here and the cloud does not have the change
// yet. While this holds, a waiting copy or event from the cloud must not overwrite the row.
bool edit_awaits_upload(const std::string& sync_status) {
    return sync_status == "pending_edit_sync" || sync_status == "edit_sync_failed";
}

// Inserts the form when the task is new and otherwise merges it by the rules below. It opens no
// transaction of its own: the read of the current row and the write after it rely on the caller's.
void merge_cloud_task(SQLite::Database& db, const CloudTask& form, const std::string& now,
                      const std::filesystem::path& data_dir) {
    const StoredTask c = stored_task(form, now, data_dir);
    SQLite::Statement current(db,
                              "SELECT status, sync_status, failure_reason, invoice_number, local_pdf_path, "
                              "finished_at FROM invoice_tasks WHERE task_id = ?");
    current.bind(1, c.task_id);
    // Terminal means success, failed, cancelled or need_manual. A terminal cloud copy decides the
    // outcome, while any other copy mostly refreshes the form fields.
    const bool cloud_terminal = is_terminal_task_status(c.status);

    if (!current.executeStep()) {
        SQLite::Statement insert(
            db,
            "INSERT INTO invoice_tasks(task_id, buyer_name, buyer_tax_id, buyer_email, "
            "total_amount, status, sync_status, invoice_subject_id, invoice_subject_name, "
            "invoice_subject_tax_id, invoice_subject_province, invoice_subject_bank_name, "
            "invoice_subject_bank_account, invoice_subject_bank_info_preset, items_json, "
            "note, invoice_number, local_pdf_path, failure_reason, finished_at, created_at, "
            "updated_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?)");
        // The running index must follow the column list above exactly. The two values that are not
        // strings of the form, sync_status and the preset flag, split the binding into groups.
        int i = 1;
        for (const std::string* v : std::initializer_list<const std::string*>{
                 &c.task_id, &c.buyer_name, &c.buyer_tax_id, &c.buyer_email, &c.total_amount, &c.status})
            insert.bind(i++, *v);
        // A task that arrives already finished has nothing left to report, so it starts as synced.
        insert.bind(i++, cloud_terminal ? "synced" : "local");
        for (const std::string* v : std::initializer_list<const std::string*>{
                 &c.subject_id, &c.subject_name, &c.subject_tax_id, &c.subject_province, &c.subject_bank_name,
                 &c.subject_bank_account})
            insert.bind(i++, *v);
        insert.bind(i++, c.subject_bank_info_preset ? 1 : 0);
        for (const std::string* v : std::initializer_list<const std::string*>{
                 &c.items_json, &c.note, &c.invoice_number, &c.local_pdf_path, &c.failure_reason,
                 &c.finished_at, &c.created_at, &c.updated_at})
            insert.bind(i++, *v);
        insert.exec();
        return;
    }

    // These locals begin with the stored values and are changed only where a rule below says so;
    // the UPDATE writes them all back. What no rule touches therefore survives the merge.
    std::string status = column_text(current, 0);
    std::string sync_status = column_text(current, 1);
    std::string failure_reason = column_text(current, 2);
    std::string invoice_number = column_text(current, 3);
    std::string local_pdf_path = column_text(current, 4);
    std::string finished_at = c.finished_at;
    // The whole copy is dropped here, form fields included, because the edit waiting for upload is
    // newer than what the cloud sent. A terminal copy passes on and replaces the edit.
    if (edit_awaits_upload(sync_status) && !cloud_terminal) return;
    // A result the cloud has not heard of yet keeps its own time: for an issued task without its PDF
    // it is the submit time, which tells its result page from another.
    if (!cloud_terminal && (status == "success" || status == ISSUED_PDF_MISSING_STATUS))
        finished_at = column_text(current, 5);

    // A copy that is not terminal never writes its own status to an existing row. Example: a local
    // success with a pending cloud copy stays success and keeps its finish time, yet takes the
    // buyer fields from the cloud.
    if (cloud_terminal) {
        status = c.status;
        sync_status = "synced";
        // An issued invoice carries no reason: one left from a failed report would read as a fault.
        failure_reason = c.status == "success" ? std::string() : c.failure_reason;
        // The number and the local file name an issued invoice; a cloud copy that lacks them
        // must not erase what this machine recorded.
        if (!c.invoice_number.empty()) invoice_number = c.invoice_number;
        if (!c.local_pdf_path.empty()) local_pdf_path = c.local_pdf_path;
    } else if (status == "failed" || status == "running") {
        // The cloud still lists the task as open, so a local failure or an unfinished run goes
        // back to waiting, and the old reason no longer applies.
        status = "pending";
        sync_status = "local";
        failure_reason.clear();
    }

    SQLite::Statement update(
        db,
        "UPDATE invoice_tasks SET status = ?, sync_status = ?, failure_reason = ?, "
        "invoice_number = ?, local_pdf_path = ?, buyer_name = ?, buyer_tax_id = ?, "
        "buyer_email = ?, total_amount = ?, note = ?, items_json = ?, invoice_subject_id = ?, "
        "invoice_subject_name = ?, invoice_subject_tax_id = ?, invoice_subject_province = ?, "
        "invoice_subject_bank_name = ?, invoice_subject_bank_account = ?, "
        "invoice_subject_bank_info_preset = ?, finished_at = ?, created_at = ?, "
        "updated_at = ? WHERE task_id = ?");
    // Same scheme as the insert, in the order of the SET list; task_id comes last, for the WHERE
    // clause.
    int i = 1;
    for (const std::string* v : std::initializer_list<const std::string*>{
             &status, &sync_status, &failure_reason, &invoice_number, &local_pdf_path, &c.buyer_name,
             &c.buyer_tax_id, &c.buyer_email, &c.total_amount, &c.note, &c.items_json, &c.subject_id,
             &c.subject_name, &c.subject_tax_id, &c.subject_province, &c.subject_bank_name,
             &c.subject_bank_account})
        update.bind(i++, *v);
    update.bind(i++, c.subject_bank_info_preset ? 1 : 0);
    for (const std::string* v :
         std::initializer_list<const std::string*>{&finished_at, &c.created_at, &c.updated_at, &c.task_id})
        update.bind(i++, *v);
    update.exec();
}

// Runs one UPDATE on one task; parameters are bound in order, the task identifier last.
template <class... Values>
void update_task(const ClientStore& store, const std::string& sql, const std::string& task_id,
                 const Values&... values) {
    // The comma fold binds the values from left to right, so they must be passed in the order of
    // the question marks, although task_id stands before them in the argument list. An id without
    // a row changes nothing and raises no error here.
    store.write_transaction([&](SQLite::Database& db) {
        SQLite::Statement st(db, sql);
        int i = 1;
        (st.bind(i++, values), ...);
        st.bind(i, task_id);
        st.exec();
    });
}

// A column name cannot be bound as a parameter and goes into the SQL text, so only names from this
// list are returned. Any other field searches buyer_name.
std::string history_search_column(const std::string& search_field) {
    static const char* const allowed[] = {"buyer_name", "buyer_email", "buyer_tax_id", "invoice_number"};
    for (const char* column : allowed)
        if (search_field == column) return column;
    return "buyer_name";
}

// Changes A to Z only. Bytes of multi-byte UTF-8 characters lie outside that range and pass
// unchanged, which allows folding byte by byte.
char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// history_contains(text, folded_keyword): what `text LIKE '%keyword%'` answers for a keyword without
// wildcards (ASCII letters folded, everything else byte for byte), without LIKE's per-character
// pattern walk, which dominated the history over a large table.
void history_contains(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // The text is fetched before its byte count, because sqlite3_value_text may convert the value
    // and the count must describe the converted form.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const auto* word = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    // A NULL on either side counts as no match. LIKE would give NULL there, which a WHERE clause
    // drops in the same way.
    if (!text || !word) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    const std::string_view haystack(text, static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    const std::string_view needle(word, static_cast<std::size_t>(sqlite3_value_bytes(argv[1])));
    bool found = false;
    // The keyword arrives folded, so a keyword without a to z has no ASCII letters at all and case
    // cannot matter: "2024" is searched in the raw text without a copy. "acme" takes the other
    // branch, where "ACME Ltd" is folded to "acme ltd" first.
    if (std::none_of(needle.begin(), needle.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        found = haystack.find(needle) != std::string_view::npos;
    } else {
        // Kept per thread so that its memory is reused from row to row instead of being allocated
        // for each one.
        thread_local std::string folded;
        folded.assign(haystack);
        for (char& c : folded) c = fold_ascii(c);
        found = folded.find(needle) != std::string::npos;
    }
    sqlite3_result_int(ctx, found ? 1 : 0);
}

// An SQL condition and the values for its question marks, in the order in which they appear. The
// two must grow together, or later parameters are bound to the wrong places.
struct HistoryFilter {
    std::string condition;
    std::vector<std::string> params;
};

// `prefix` names the columns of the change log ("old_", "new_") instead of the task's own.
HistoryFilter history_filter(const std::string& subject_id, const std::string& search_field,
                             const std::string& keyword, const std::string& prefix = {}) {
    // Cheapest test first: SQLite stops at the first false term of each row.
    HistoryFilter f;
    // A true first term lets each later term start with AND, whichever of them are present.
    f.condition = "1";
    if (!subject_id.empty()) {
        f.condition += " AND " + prefix + "invoice_subject_id = ?";
        f.params.push_back(subject_id);
    }
    // A keyword of blanks counts as none, the same test count_history_tasks uses to choose the
    // stored totals.
    const std::string word = platform::trim_blanks(keyword);
    if (!word.empty()) {
        const std::string column = prefix + history_search_column(search_field);
        // Keywords without wildcards take the faster custom function, which needs them folded. The
        // statement then has to run on a connection from history_connection.
        if (word.find_first_of("%_") == std::string::npos) {
            std::string folded = word;
            for (char& c : folded) c = fold_ascii(c);
            f.condition += " AND history_contains(" + column + ", ?)";
            f.params.push_back(folded);
        } else {
            // The operator's own "%" and "_" stay wildcards. LIKE folds ASCII letters only, the same
            // as lower() on both sides.
            f.condition += " AND " + column + " LIKE ?";
            // With wildcards in the word the pattern is still open at both ends: "a%b" becomes
            // "%a%b%".
            f.params.push_back("%" + word + "%");
        }
    }
    // On the change log a missing side has a NULL status. NULL NOT IN (...) is NULL, so that side
    // never passes the filter: an inserted task has no old side to subtract, a deleted one no new
    // side to add.
    f.condition += " AND " + prefix + "status NOT IN " + UNFINISHED_STATUSES_SQL;
    return f;
}

// at is taken by reference and left on the next free position, so the caller can go on binding
// after the filter's values.
void bind_all(SQLite::Statement& st, int& at, const std::vector<std::string>& params) {
    for (const auto& p : params) st.bind(at++, p);
}

// Gives -1 both when there is no row and when the value is NULL; MIN over an empty table is the
// second case.
std::int64_t single_int(SQLite::Database& db, const std::string& sql) {
    SQLite::Statement st(db, sql);
    return st.executeStep() && !st.getColumn(0).isNull() ? st.getColumn(0).getInt64() : -1;
}

// The kept count moved by the logged changes after `kept.through`, or nothing when the log no longer
// holds all of them (pruned, or a file that is not the one counted).
std::optional<std::int64_t> brought_up_to_date(SQLite::Database& db, const KeptHistoryCount& kept,
                                               std::int64_t latest, const std::string& subject_id,
                                               const std::string& search_field, const std::string& keyword) {
    // No change has been logged since the count was taken, so it still holds.
    if (kept.through == latest) return kept.count;
    if (kept.through > latest) return std::nullopt;
    const std::int64_t oldest = single_int(db, "SELECT MIN(seq) FROM history_task_changes");
    // The first change needed is kept.through + 1. With 4096 rows kept and latest at 5000, the log
    // begins at 905: a count taken at 904 can be moved forward, one taken at 903 has lost change
    // 904 and must be redone.
    if (oldest < 0 || oldest > kept.through + 1) return std::nullopt;
    // Each logged change is tested twice with the same search, once with its new values and once
    // with its old ones. A task that starts to match adds 1, one that stops matching subtracts 1,
    // and one that matches on both sides adds 0.
    const HistoryFilter now = history_filter(subject_id, search_field, keyword, "new_");
    const HistoryFilter before = history_filter(subject_id, search_field, keyword, "old_");
    SQLite::Statement st(db, "SELECT COALESCE(SUM((CASE WHEN " + now.condition +
                                 " THEN 1 ELSE 0 END) - (CASE WHEN " + before.condition +
                                 " THEN 1 ELSE 0 END)), 0) FROM history_task_changes "
                                 "WHERE seq > ? AND seq <= ?");
    int at = 1;
    // The new side stands first in the SQL text, so its values are bound first.
    bind_all(st, at, now.params);
    bind_all(st, at, before.params);
    st.bind(at++, kept.through);
    st.bind(at, latest);
    st.executeStep();
    return kept.count + st.getColumn(0).getInt64();
}

// SQLite registers functions per connection, so a history query must prepare its statement on a
// connection made here. The true argument declares the function deterministic: equal arguments
// give equal answers.
SQLite::Database history_connection(const ClientStore& store) {
    SQLite::Database db = store.connect();
    db.createFunction("history_contains", 2, true, nullptr, history_contains);
    return db;
}

}  // namespace

// The key is items and holds the parsed array, while the column is called items_json and holds
// text. The ordered type keeps the keys in the sequence written here.
void to_json(ordered_json& j, const TaskRecord& t) {
    j = ordered_json{{"task_id", t.task_id},
                     {"buyer_name", t.buyer_name},
                     {"buyer_tax_id", t.buyer_tax_id},
                     {"buyer_email", t.buyer_email},
                     {"total_amount", t.total_amount},
                     {"status", t.status},
                     {"sync_status", t.sync_status},
                     {"invoice_subject_id", t.invoice_subject_id},
                     {"invoice_subject_name", t.invoice_subject_name},
                     {"invoice_subject_tax_id", t.invoice_subject_tax_id},
                     {"invoice_subject_province", t.invoice_subject_province},
                     {"invoice_subject_bank_name", t.invoice_subject_bank_name},
                     {"invoice_subject_bank_account", t.invoice_subject_bank_account},
                     {"invoice_subject_bank_info_preset", t.invoice_subject_bank_info_preset},
                     {"items", t.items},
                     {"note", t.note},
                     {"invoice_number", t.invoice_number},
                     {"local_pdf_path", t.local_pdf_path},
                     {"failure_reason", t.failure_reason},
                     {"finished_at", t.finished_at},
                     {"created_at", t.created_at},
                     {"updated_at", t.updated_at}};
}

// Reuses the ordered form and converts it through its text, so the list of keys exists only once.
void to_json(nlohmann::json& j, const TaskRecord& t) {
    ordered_json o;
    to_json(o, t);
    j = nlohmann::json::parse(o.dump());
}

void from_json(const ordered_json& j, TaskRecord& t) {
    // Pairs each key with the address of its field, so the loop below writes into t directly and a
    // key without usable text leaves the field as it was.
    const std::pair<const char*, std::string*> texts[] = {
        {"task_id", &t.task_id},
        {"buyer_name", &t.buyer_name},
        {"buyer_tax_id", &t.buyer_tax_id},
        {"buyer_email", &t.buyer_email},
        {"total_amount", &t.total_amount},
        {"status", &t.status},
        {"sync_status", &t.sync_status},
        {"invoice_subject_id", &t.invoice_subject_id},
        {"invoice_subject_name", &t.invoice_subject_name},
        {"invoice_subject_tax_id", &t.invoice_subject_tax_id},
        {"invoice_subject_province", &t.invoice_subject_province},
        {"invoice_subject_bank_name", &t.invoice_subject_bank_name},
        {"invoice_subject_bank_account", &t.invoice_subject_bank_account},
        {"note", &t.note},
        {"invoice_number", &t.invoice_number},
        {"local_pdf_path", &t.local_pdf_path},
        {"failure_reason", &t.failure_reason},
        {"finished_at", &t.finished_at},
        {"created_at", &t.created_at},
        {"updated_at", &t.updated_at},
    };
    for (const auto& [key, field] : texts)
        if (auto v = platform::optional_text_of(j, key)) *field = *v;
    if (const auto* preset = platform::field_of(j, "invoice_subject_bank_info_preset"))
        t.invoice_subject_bank_info_preset = truthy(*preset);
    // Anything but an array is ignored, which keeps the rule that items is always an array.
    if (const auto* items = platform::field_of(j, "items"); items && items->is_array()) t.items = *items;
}

// Converts through text to the ordered type so that both overloads share one set of rules.
void from_json(const nlohmann::json& j, TaskRecord& t) { from_json(ordered_json::parse(j.dump()), t); }

void ClientStore::upsert_invoice_task(const CloudTask& task) const {
    const std::string now = now_iso();
    write_transaction([&](SQLite::Database& db) { merge_cloud_task(db, task, now, data_dir()); });
}

void ClientStore::upsert_invoice_tasks(const std::vector<CloudTask>& tasks) const {
    // One time and one transaction serve the whole batch. New forms without a created_at then
    // share the same value, and list_pending_tasks falls back to rowid to order them.
    const std::string now = now_iso();
    write_transaction([&](SQLite::Database& db) {
        for (const auto& form : tasks) merge_cloud_task(db, form, now, data_dir());
    });
}

// Applies a status change without a full form. Returns false when nothing was written: an empty
// id, an unknown status, a task that is not stored here, or a waiting event that the local state
// outranks.
bool ClientStore::apply_task_event(const TaskEvent& event) const {
    const std::string& task_id = event.task_id;
    const std::string& status = event.status;
    // ISSUED_PDF_MISSING_STATUS is not in the list of task statuses, so an event that carries it
    // is refused as well.
    if (task_id.empty() || !is_task_status(status)) return false;
    std::string time = event.updated_at;
    if (time.empty()) time = now_iso();
    const std::string& finished_at = event.finished_at;
    const std::string& invoice_number = event.invoice_number;
    const std::string reason = cut_stored_text(event.failure_reason);
    const bool event_terminal = is_terminal_task_status(status);

    return write_transaction([&](SQLite::Database& db) {
        SQLite::Statement current(db, "SELECT status, sync_status FROM invoice_tasks WHERE task_id = ?");
        current.bind(1, task_id);
        if (!current.executeStep()) return false;
        const std::string local_status = column_text(current, 0);
        const std::string sync_status = column_text(current, 1);
        // A waiting event may not reopen a finished task, nor one submitted without its PDF, nor
        // overwrite an edit not yet uploaded. A terminal event skips this test and wins over every
        // local state.
        if (!event_terminal && (edit_awaits_upload(sync_status) || is_terminal_task_status(local_status) ||
                                local_status == ISSUED_PDF_MISSING_STATUS))
            return false;

        if (event_terminal) {
            SQLite::Statement st(
                db,
                "UPDATE invoice_tasks SET status = ?, updated_at = ?, sync_status = 'synced', "
                "finished_at = ?, failure_reason = ?, "
                "invoice_number = CASE WHEN ? <> '' THEN ? ELSE invoice_number END "
                "WHERE task_id = ?");
            st.bind(1, status);
            st.bind(2, time);
            st.bind(3, finished_at);
            // If the event has no finish time an empty text is stored, and the history then sorts
            // the task by updated_at, set here to the event's time.
            st.bind(4, status == "success" ? std::string() : reason);
            // A success carries no reason, as in merge_cloud_task.
            st.bind(5, invoice_number);
            // The number is bound twice, once for the test and once for the value; an empty one
            // leaves the stored number alone.
            st.bind(6, invoice_number);
            st.bind(7, task_id);
            st.exec();
        } else {
            // Only status and time move here; sync_status stays, since a waiting event says
            // nothing about uploads.
            SQLite::Statement st(db, "UPDATE invoice_tasks SET status = ?, updated_at = ? WHERE task_id = ?");
            st.bind(1, status);
            st.bind(2, time);
            st.bind(3, task_id);
            st.exec();
        }
        return true;
    });
}

std::optional<TaskRecord> ClientStore::get_task(const std::string& task_id) const {
    SQLite::Database db = connect();
    SQLite::Statement st(db, std::string("SELECT ") + TASK_COLUMNS + " FROM invoice_tasks WHERE task_id = ?");
    st.bind(1, task_id);
    // task_id is the primary key, so a single step is enough to find the row or to know that there
    // is none.
    if (!st.executeStep()) return std::nullopt;
    return read_task(st);
}

// Oldest first, with rowid to settle equal creation times, so that the waiting list has a fixed
// order. When by_subject is set the caller must bind the subject as parameter 1.
std::string pending_tasks_sql(bool by_subject) {
    return std::string("SELECT ") + TASK_COLUMNS + " FROM invoice_tasks WHERE status = 'pending'" +
           (by_subject ? " AND invoice_subject_id = ?" : "") + " ORDER BY created_at ASC, rowid ASC";
}

std::string tasks_in_statuses_sql(std::size_t statuses, bool by_subject) {
    // Makes one question mark per status: 3 gives "?, ?, ?". The first one is there even for 0, so
    // callers must not pass an empty list; the subject's mark follows the statuses.
    std::string marks = "?";
    for (std::size_t i = 1; i < statuses; ++i) marks += ", ?";
    return std::string("SELECT ") + TASK_COLUMNS + " FROM invoice_tasks WHERE status IN (" + marks + ")" +
           (by_subject ? " AND invoice_subject_id = ?" : "") + " ORDER BY created_at DESC, updated_at DESC";
}

std::vector<TaskRecord> ClientStore::list_pending_tasks(const std::string& subject_id) const {
    SQLite::Database db = connect();
    // An empty subject means all subjects. The flag given to the SQL builder and the bind below
    // must use the same test, or the parameter count no longer fits.
    SQLite::Statement st(db, pending_tasks_sql(!subject_id.empty()));
    if (!subject_id.empty()) st.bind(1, subject_id);
    return read_tasks(st);
}

std::vector<TaskRecord> ClientStore::list_all_tasks(const std::string& subject_id) const {
    SQLite::Database db = connect();
    SQLite::Statement st(db, std::string("SELECT ") + TASK_COLUMNS + " FROM invoice_tasks" +
                                 (subject_id.empty() ? "" : " WHERE invoice_subject_id = ?") +
                                 " ORDER BY created_at DESC, updated_at DESC");
    if (!subject_id.empty()) st.bind(1, subject_id);
    return read_tasks(st);
}

std::vector<TaskRecord> ClientStore::list_tasks_in_statuses(const std::vector<std::string>& statuses,
                                                            const std::string& subject_id) const {
    // Without a status nothing can match, and the SQL builder would still produce one unbound
    // mark.
    if (statuses.empty()) return {};
    SQLite::Database db = connect();
    SQLite::Statement st(db, tasks_in_statuses_sql(statuses.size(), !subject_id.empty()));
    // Starts at 0 because it is raised before each bind, and SQLite numbers parameters from 1.
    int at = 0;
    for (const auto& status : statuses) st.bind(++at, status);
    if (!subject_id.empty()) st.bind(++at, subject_id);
    return read_tasks(st);
}

// Without a keyword the total comes from the table the triggers maintain. With one, a remembered
// total for the same search is moved forward from the change log if possible, and the tasks are
// counted only when it is not. Tasks in ISSUED_PDF_MISSING_STATUS count too, since that status is
// not among the unfinished ones.
std::int64_t ClientStore::count_history_tasks(const std::string& subject_id, const std::string& search_field,
                                              const std::string& keyword) const {
    if (platform::trim_blanks(keyword).empty()) {
        // The triggers keep these totals, so a task that just finished costs no recount.
        SQLite::Database db = connect();
        SQLite::Statement st(
            db, subject_id.empty() ? "SELECT COALESCE(SUM(finished), 0) FROM history_task_counts"
                                   : "SELECT finished FROM history_task_counts WHERE invoice_subject_id = ?");
        if (!subject_id.empty()) st.bind(1, subject_id);
        // A subject that never had a finished task has no row, which means 0.
        return st.executeStep() ? st.getColumn(0).getInt64() : 0;
    }
    const HistoryFilter f = history_filter(subject_id, search_field, keyword);
    // The key is the condition followed by its values. The condition names the column, so the same
    // word searched in buyer_name and in buyer_email gives two entries; the separator keeps
    // neighbouring values from running together.
    std::string search = f.condition;
    for (const auto& p : f.params) search += '\x1f' + p;
    SQLite::Database db = history_connection(*this);
    // The log's position, the log and the count come from one snapshot.
    db.exec("BEGIN");
    // sqlite_sequence remembers the highest seq handed out, even after older log rows are pruned.
    // It has no row until the first change is logged; the -1 for that becomes 0.
    const std::int64_t latest = std::max<std::int64_t>(
        0, single_int(db, "SELECT seq FROM sqlite_sequence WHERE name = 'history_task_changes'"));
    std::optional<std::int64_t> count;
    if (auto kept = history_counts_->find(search))
        count = brought_up_to_date(db, *kept, latest, subject_id, search_field, keyword);
    if (!count) {
        SQLite::Statement st(db, "SELECT COUNT(*) FROM invoice_tasks WHERE " + f.condition);
        int at = 1;
        bind_all(st, at, f.params);
        // COUNT without GROUP BY yields exactly one row, so the step needs no check.
        st.executeStep();
        count = st.getColumn(0).getInt64();
    }
    db.exec("COMMIT");
    // Stores the total with the log position it belongs to, so the next call knows from which
    // change to continue.
    history_counts_->keep(search, {latest, *count});
    return *count;
}

std::vector<TaskRecord> ClientStore::list_history_tasks_page(const std::string& subject_id,
                                                             const std::string& search_field,
                                                             const std::string& keyword, int page,
                                                             int page_size) const {
    // Zero or a negative size means the default of 20, larger requests stop at 200, and pages are
    // numbered from 1.
    if (page_size <= 0) page_size = 20;
    page_size = std::clamp(page_size, 1, 200);
    page = std::max(page, 1);
    const HistoryFilter f = history_filter(subject_id, search_field, keyword);
    // The page is chosen from the narrow history index alone; only its rows are then read whole.
    const std::string order =
        std::string(" ORDER BY ") + FINISH_TIME_SQL + " DESC, created_at DESC, rowid DESC";
    // rowid ends the sort key so that tasks with equal times have one fixed order and do not jump
    // between pages. The key is used twice: inside to choose the page, outside because rowid IN
    // (...) does not keep the inner order.
    SQLite::Database db = history_connection(*this);
    SQLite::Statement st(
        db, std::string("SELECT ") + TASK_COLUMNS +
                " FROM invoice_tasks WHERE rowid IN (SELECT rowid FROM invoice_tasks WHERE " + f.condition +
                order + " LIMIT ? OFFSET ?)" + order);
    int i = 1;
    bind_all(st, i, f.params);
    st.bind(i++, page_size);
    // Widened before the multiplication so that a large page number cannot overflow int. Page 3 of
    // 20 rows skips 40.
    st.bind(i, static_cast<std::int64_t>(page - 1) * page_size);
    return read_tasks(st);
}

// sync_status is left alone because a start is not reported through list_unsynced_tasks. If a
// waiting cloud copy arrives meanwhile, merge_cloud_task puts the task back to pending.
void ClientStore::mark_task_running(const std::string& task_id) const {
    update_task(*this, "UPDATE invoice_tasks SET status = 'running', updated_at = ? WHERE task_id = ?",
                task_id, now_iso());
}

// The result, the wish to upload it and the owed mail are written by one UPDATE, so no crash can
// leave a success without them. pending_sync brings the task into list_unsynced_tasks.
void ClientStore::mark_task_success(const std::string& task_id, const std::string& invoice_number,
                                    const std::string& pdf_path, bool mail_owed) const {
    const std::string now = now_iso();
    update_task(
        *this,
        "UPDATE invoice_tasks SET status = 'success', sync_status = 'pending_sync', failure_reason = '', "
        "invoice_number = ?, local_pdf_path = ?, finished_at = ?, updated_at = ?, mail_owed = ? "
        "WHERE task_id = ?",
        task_id, invoice_number, pdf_path, now, now, mail_owed ? 1 : 0);
}

// Called after an attempt, whatever its outcome. updated_at stays unchanged, so the task keeps its
// place in the upload order.
void ClientStore::mark_task_mail_tried(const std::string& task_id) const {
    update_task(*this, "UPDATE invoice_tasks SET mail_owed = 0 WHERE task_id = ?", task_id);
}

std::vector<TaskRecord> ClientStore::list_tasks_owing_mail() const {
    SQLite::Database db = connect();
    // The status test matters beside the flag: a task set back to pending through
    // update_task_status keeps mail_owed, but must not be listed until it is a success again.
    SQLite::Statement st(db, std::string("SELECT ") + TASK_COLUMNS +
                                 " FROM invoice_tasks WHERE status = 'success' AND mail_owed = 1 "
                                 "ORDER BY finished_at ASC");
    return read_tasks(st);
}

// Puts the task back among the waiting ones and keeps the reason with it, unlike the merge, which
// clears it.
void ClientStore::mark_task_retry_pending(const std::string& task_id, const std::string& reason) const {
    update_task(*this,
                "UPDATE invoice_tasks SET status = 'pending', sync_status = 'local', failure_reason = ?, "
                "updated_at = ? WHERE task_id = ?",
                task_id, cut_stored_text(reason), now_iso());
}

// May be called repeatedly for one task. First mark at 10:00 without a number: finish time 10:00.
// Second at 10:05 with number 123: the finish time stays 10:00, the number becomes 123 and
// updated_at 10:05. The CASE sees the status from before this UPDATE, because SQLite evaluates all
// right-hand sides on the old row.
void ClientStore::mark_task_issued_pdf_missing(const std::string& task_id, const std::string& invoice_number,
                                               const std::string& reason) const {
    const std::string now = now_iso();
    // The first mark is the submit: its time stays the finish time; a number once read stays.
    update_task(
        *this,
        "UPDATE invoice_tasks SET status = 'issued_pdf_missing', failure_reason = ?, "
        "invoice_number = CASE WHEN ? = '' THEN invoice_number ELSE ? END, "
        "finished_at = CASE WHEN status = 'issued_pdf_missing' AND finished_at != '' THEN finished_at "
        "ELSE ? END, updated_at = ? WHERE task_id = ?",
        task_id, cut_stored_text(reason), invoice_number, invoice_number, now, now);
}

void ClientStore::update_task_fields(const std::string& task_id, const ordered_json& fields,
                                     bool mark_pending_sync) const {
    // Column names enter the SQL from this list, never from the incoming JSON. Other keys, such as
    // status or invoice_subject_id, are ignored silently, and items have to come under items_json.
    static const char* const allowed[] = {"note",
                                          "buyer_name",
                                          "items_json",
                                          "buyer_email",
                                          "buyer_tax_id",
                                          "total_amount",
                                          "local_pdf_path",
                                          "invoice_subject_name",
                                          "invoice_subject_tax_id",
                                          "invoice_subject_province",
                                          "invoice_subject_bank_name",
                                          "invoice_subject_bank_account"};
    std::string assignments;
    std::vector<std::string> values;
    for (const char* column : allowed) {
        const auto* value = platform::field_of(fields, column);
        if (!value) continue;
        assignments += std::string(column) + " = ?, ";
        // A null becomes an empty text, which the NOT NULL columns such as buyer_name accept;
        // numbers, arrays and objects are stored as JSON text.
        values.push_back(value->is_string() ? value->get<std::string>()
                         : value->is_null() ? ""
                                            : json_text(*value));
    }
    // With no permitted field the row is left entirely alone, so even mark_pending_sync has no
    // effect.
    if (values.empty()) return;
    // This state is what edit_awaits_upload looks for: from here until the upload, waiting cloud
    // copies leave the task alone.
    if (mark_pending_sync) assignments += "sync_status = 'pending_edit_sync', failure_reason = '', ";
    const std::string now = now_iso();
    write_transaction([&](SQLite::Database& db) {
        SQLite::Statement st(db,
                             "UPDATE invoice_tasks SET " + assignments + "updated_at = ? WHERE task_id = ?");
        // Values were collected in the order of the permitted list, the same order as the
        // assignments, whatever the order of keys in the JSON.
        int i = 1;
        for (const auto& v : values) st.bind(i++, v);
        st.bind(i++, now);
        st.bind(i, task_id);
        st.exec();
    });
}

// Accepts success and pending only; any other status throws before the database is touched. A
// success is queued for upload, a return to pending drops the finish time.
void ClientStore::update_task_status(const std::string& task_id, const std::string& status) const {
    const std::string now = now_iso();
    if (status == "success") {
        update_task(
            *this,
            "UPDATE invoice_tasks SET status = 'success', sync_status = 'pending_sync', finished_at = ?, "
            "updated_at = ? WHERE task_id = ?",
            task_id, now, now);
    } else if (status == "pending") {
        update_task(
            *this,
            "UPDATE invoice_tasks SET status = 'pending', finished_at = '', updated_at = ? WHERE task_id = ?",
            task_id, now);
    } else {
        throw StoreError("不支持的状态: " + status);
    }
}

std::vector<TaskRecord> ClientStore::list_unsynced_tasks() const {
    SQLite::Database db = connect();
    // Takes at most ten tasks, the longest unchanged first. A failed upload sets updated_at to now
    // and so sends its task to the back: with twelve waiting and the first ten failing, the next
    // call begins with the other two.
    SQLite::Statement st(
        db, std::string("SELECT ") + TASK_COLUMNS +
                " FROM invoice_tasks WHERE sync_status IN ('pending_sync', 'sync_failed', "
                "'pending_edit_sync', 'edit_sync_failed') ORDER BY updated_at ASC, rowid ASC LIMIT 10");
    return read_tasks(st);
}

void ClientStore::mark_task_synced(const std::string& task_id) const {
    // The reason of a success or of an uploaded edit was the error of an earlier upload; a failed
    // task keeps its own reason.
    update_task(*this,
                "UPDATE invoice_tasks SET failure_reason = CASE WHEN status = 'success' OR sync_status IN "
                "('pending_edit_sync', 'edit_sync_failed') THEN '' ELSE failure_reason END, "
                "sync_status = 'synced', updated_at = ? WHERE task_id = ?",
                task_id, now_iso());
}

// sync_failed is still one of the states list_unsynced_tasks selects, so the upload is tried
// again; status does not change.
void ClientStore::mark_task_sync_failed(const std::string& task_id, const std::string& error) const {
    update_task(*this,
                "UPDATE invoice_tasks SET sync_status = 'sync_failed', failure_reason = ?, updated_at = ? "
                "WHERE task_id = ?",
                task_id, cut_stored_text(error), now_iso());
}

// Kept apart from sync_failed so that edit_awaits_upload stays true and the edit remains shielded
// from waiting cloud copies until it has been sent.
void ClientStore::mark_task_edit_sync_failed(const std::string& task_id, const std::string& error) const {
    update_task(
        *this,
        "UPDATE invoice_tasks SET sync_status = 'edit_sync_failed', failure_reason = ?, updated_at = ? "
        "WHERE task_id = ?",
        task_id, cut_stored_text(error), now_iso());
}

}  // namespace vantora::store
