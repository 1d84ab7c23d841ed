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

// The start-up clean-up with the stored retention; gives the line for the tasks log.
std::string cleanup_history_pdfs(const store::ClientStore& store,
                                 TimePoint now = std::chrono::system_clock::now());

// Only with a saved login: runs the clean-up on a detached thread and hands the log line
// to `report` on that thread (the caller moves it to the interface thread). False when
// nothing was started.
bool cleanup_history_pdfs_on_startup(const store::ClientStore& store,
                                     std::function<void(std::string)> report);

}  // namespace vantora::mail
