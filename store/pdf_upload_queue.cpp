/*
 * Keeps a persistent queue of PDF uploads in one SQLite table, with at most one row per task. An
 * entry starts as 'pending' and is listed while its status is retryable. It moves on when a caller
 * reports a new status, and recovery puts it back to 'pending' if it was left in an in-progress
 * one. Each method opens its own transaction and ensures the table before touching it. The status
 * groups in the SQL come from shared arrays, so listing, counting and recovery agree on them.
 */
#include "store/client_store.h"
#include "store/schema.h"
#include "store/text_limits.h"

namespace vantora::store {
namespace {

// list_official_pdf_uploads_for_processing reads these columns by position, 0 to 11, so a change
// of order here needs the same change there.
constexpr const char* ENTRY_COLUMNS =
    "task_id, pdf_path, file_name, file_size, sha256, reservation_id, qiniu_key, status, attempts, "
    "last_error, "
    "created_at, updated_at";

// Turns status names into the inside of an SQL IN list: "authorizing" and "uploading" become
// 'authorizing', 'uploading'. The values are pasted in without escaping, so pass only fixed
// constants that contain no quote.
template <std::size_t N>
std::string sql_list(const std::array<std::string_view, N>& values) {
    std::string out;
    for (auto value : values) {
        if (!out.empty()) out += ", ";
        out += "'" + std::string(value) + "'";
    }
    return out;
}

}  // namespace

// On a conflict a 'completed' row keeps its status although its path, size and hash are still
// replaced. A row in another status, 'failed' included, goes back to 'pending' with its last error
// cleared and its qiniu_key kept.
void ClientStore::queue_official_pdf_upload(const std::string& task_id, const std::string& pdf_path,
                                            const std::string& file_name, std::int64_t file_size,
                                            const std::string& sha256,
                                            const std::string& reservation_id) const {
    write_transaction([&](SQLite::Database& db) {
        ensure_official_pdf_upload_queue(db);
        // Queueing again keeps the entry's place (created_at) and its counters; a delivered PDF is
        // never sent twice.
        SQLite::Statement st(db, R"sql(
            INSERT INTO official_pdf_upload_queue(task_id, pdf_path, file_name, file_size, sha256, reservation_id,
                                                  qiniu_key, status, attempts, last_error, created_at, updated_at)
            VALUES(:task_id, :pdf_path, :file_name, :file_size, :sha256, :reservation_id, '', 'pending', 0, '',
                   :now, :now)
            ON CONFLICT(task_id) DO UPDATE SET
                pdf_path = excluded.pdf_path, file_name = excluded.file_name, file_size = excluded.file_size,
                sha256 = excluded.sha256, reservation_id = excluded.reservation_id, last_error = '',
                updated_at = excluded.updated_at,
                status = CASE WHEN status = 'completed' THEN status ELSE 'pending' END
        )sql");
        st.bind(":task_id", task_id);
        st.bind(":pdf_path", pdf_path);
        st.bind(":file_name", file_name);
        st.bind(":file_size", file_size);
        st.bind(":sha256", sha256);
        st.bind(":reservation_id", reservation_id);
        // The name :now stands twice in the statement but is one parameter, so a new row gets
        // identical created_at and updated_at.
        st.bind(":now", now_iso());
        st.exec();
    });
}

std::vector<OfficialPdfUploadEntry> ClientStore::list_official_pdf_uploads_for_processing(int limit) const {
    // SQLite reads a negative LIMIT as no limit, so without this check -1 would return the whole
    // queue.
    if (limit <= 0) return {};
    return read_transaction([&](SQLite::Database& db) {
        ensure_official_pdf_upload_queue(db);
        // The oldest entry comes first, and task_id settles the order of entries created at the
        // same time.
        SQLite::Statement st(db, std::string("SELECT ") + ENTRY_COLUMNS +
                                     " FROM official_pdf_upload_queue WHERE status IN (" +
                                     sql_list(OFFICIAL_PDF_UPLOAD_RETRYABLE_STATUSES) +
                                     ") ORDER BY created_at, task_id LIMIT ?");
        st.bind(1, limit);
        std::vector<OfficialPdfUploadEntry> out;
        while (st.executeStep()) {
            OfficialPdfUploadEntry e;
            e.task_id = st.getColumn(0).getString();
            e.pdf_path = st.getColumn(1).getString();
            e.file_name = st.getColumn(2).getString();
            e.file_size = st.getColumn(3).getInt64();
            e.sha256 = st.getColumn(4).getString();
            e.reservation_id = st.getColumn(5).getString();
            e.qiniu_key = st.getColumn(6).getString();
            e.status = st.getColumn(7).getString();
            e.attempts = st.getColumn(8).getInt64();
            e.last_error = st.getColumn(9).getString();
            e.created_at = st.getColumn(10).getString();
            e.updated_at = st.getColumn(11).getString();
            out.push_back(std::move(e));
        }
        return out;
    });
}

OfficialPdfUploadCounts ClientStore::official_pdf_upload_counts() const {
    return read_transaction([](SQLite::Database& db) {
        ensure_official_pdf_upload_queue(db);
        // Each IN test yields 1 or 0, so SUM counts the matches; over no rows it yields NULL,
        // which COALESCE turns into 0. With two 'pending', one 'uploading' and one 'failed' row
        // the result is waiting 2, uploading 1: 'failed' belongs to neither group.
        SQLite::Statement st(db,
                             "SELECT "
                             "COALESCE(SUM(status IN (" +
                                 sql_list(OFFICIAL_PDF_UPLOAD_RETRYABLE_STATUSES) +
                                 ")), 0), "
                                 "COALESCE(SUM(status IN (" +
                                 sql_list(OFFICIAL_PDF_UPLOAD_IN_PROGRESS_STATUSES) +
                                 ")), 0) "
                                 "FROM official_pdf_upload_queue WHERE status <> 'completed'");
        OfficialPdfUploadCounts counts;
        if (st.executeStep()) {
            counts.waiting = st.getColumn(0).getInt64();
            counts.uploading = st.getColumn(1).getInt64();
        }
        return counts;
    });
}

// A non-empty error is stored and adds one to attempts; an empty one clears last_error and leaves
// the count. From 2 attempts, a report with "timeout" gives 3, and a following 'uploading' without
// error stays at 3. An empty qiniu_key keeps the stored key, and an unknown task changes nothing.
void ClientStore::mark_official_pdf_upload_status(const std::string& task_id, const std::string& status,
                                                  const std::string& error,
                                                  const std::string& qiniu_key) const {
    write_transaction([&](SQLite::Database& db) {
        ensure_official_pdf_upload_queue(db);
        SQLite::Statement st(db, R"sql(
            UPDATE official_pdf_upload_queue SET
                status = :status, updated_at = :now, last_error = :error,
                attempts = attempts + CASE WHEN :error <> '' THEN 1 ELSE 0 END,
                qiniu_key = CASE WHEN :qiniu_key <> '' THEN :qiniu_key ELSE qiniu_key END
            WHERE task_id = :task_id
        )sql");
        st.bind(":status", status);
        st.bind(":now", now_iso());
        // The statement tests this cut text, not the raw argument, when it decides whether to
        // count an attempt.
        st.bind(":error", cut_stored_text(error));
        st.bind(":qiniu_key", qiniu_key);
        st.bind(":task_id", task_id);
        st.exec();
    });
}

// Returns how many entries were put back. An empty changed_before takes every in-progress entry;
// otherwise only those last updated before it. The comparison is on text, so the argument must
// have the format that now_iso writes.
int ClientStore::recover_interrupted_official_pdf_uploads(const std::string& changed_before) const {
    return write_transaction([&](SQLite::Database& db) {
        ensure_official_pdf_upload_queue(db);
        // The interrupted phase starts over with the authorisation; no attempt is counted, since
        // the PDF did not fail.
        SQLite::Statement st(db,
                             "UPDATE official_pdf_upload_queue SET status = 'pending', updated_at = ? "
                             "WHERE status IN (" +
                                 sql_list(OFFICIAL_PDF_UPLOAD_IN_PROGRESS_STATUSES) +
                                 ") AND (? = '' OR updated_at < ?)");
        st.bind(1, now_iso());
        // Each question mark is a parameter of its own, so the same value is bound for the empty
        // test and for the comparison.
        st.bind(2, changed_before);
        st.bind(3, changed_before);
        return st.exec();
    });
}

}  // namespace vantora::store
