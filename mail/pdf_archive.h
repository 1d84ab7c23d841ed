#pragma once
// The local archive of invoice PDFs: one folder per local calendar day under the data
// directory, and the clean-up of files older than the retention period.
#include "store/archived_pdf.h"
#include "store/client_store.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vantora::mail {

using store::INVOICE_PDF_DIR_NAME;
using store::invoice_pdf_root;
inline constexpr const char* HISTORY_PDF_RETENTION_DAYS_KEY = "history_pdf_retention_days";
inline constexpr long long DEFAULT_PDF_RETENTION_DAYS = 180;
// Downloads land here first, one folder per task, beside the day folders.
inline constexpr const char* DOWNLOAD_STAGING_DIR_NAME = ".download_inbox";

using TimePoint = std::chrono::system_clock::time_point;

// Not created here: the download creates it when the first PDF arrives.
std::filesystem::path invoice_pdf_dir_for_today(const std::filesystem::path& data_dir,
                                                TimePoint now = std::chrono::system_clock::now());
// "YYYY-MM-DD" of the local calendar day.
std::string local_date_text(TimePoint when);

// A whole number of days, at least 1; text that is not a decimal integer gives the fallback.
long long parse_retention_days(std::string_view value, long long fallback = DEFAULT_PDF_RETENTION_DAYS);

struct CleanupCounts {
    int files_deleted = 0;
    int folders_deleted = 0;
    friend bool operator==(const CleanupCounts&, const CleanupCounts&) = default;
};

// Deletes PDFs below the root last modified before now minus the retention, then every
// empty folder below the root, deepest first. Links are neither followed nor deleted;
// whatever cannot be read or removed is skipped.
CleanupCounts cleanup_old_invoice_pdfs(const std::filesystem::path& pdf_root, long long retention_days,
                                       TimePoint now = std::chrono::system_clock::now());

// Whole PDF content: the header at the start and the end-of-file marker near the end. A download
// cut short by a crash fails this even when the browser already gave it its name.
bool is_complete_pdf(const std::filesystem::path& path);

// What a crash leaves in the staging folder below the PDF root: a raw download that is a whole PDF
// gets its ".pdf" name (the task's next run or retry adopts it); anything else that is not a PDF
// there, and empty task folders, go. Counts what was deleted.
CleanupCounts cleanup_incomplete_downloads(const std::filesystem::path& pdf_root);

// The start-up clean-up with the stored retention; gives the line for the tasks log.
std::string cleanup_history_pdfs(const store::ClientStore& store,
                                 TimePoint now = std::chrono::system_clock::now());

// Only with a saved login: runs the clean-up on a detached thread and hands the log line
// to `report` on that thread (the caller moves it to the interface thread). False when
// nothing was started.
bool cleanup_history_pdfs_on_startup(const store::ClientStore& store,
                                     std::function<void(std::string)> report);

}  // namespace vantora::mail
