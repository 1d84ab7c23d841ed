/*
 * Holds the status groups from which the queue's SQL is built and the plain records its reads
 * return.
 */
#pragma once
// The queue of invoice PDFs waiting to be uploaded for hosted mail.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantora::store {

// Entries in these statuses are handed out for processing and counted as waiting.
inline constexpr std::array<std::string_view, 4> OFFICIAL_PDF_UPLOAD_RETRYABLE_STATUSES = {
    "pending", "authorize_failed", "upload_failed", "complete_failed"};
// Recovery resets exactly these to 'pending'.
inline constexpr std::array<std::string_view, 3> OFFICIAL_PDF_UPLOAD_IN_PROGRESS_STATUSES = {
    "authorizing", "uploading", "completing"};
// The queue's SQL spells this status out as a literal, so both must change together.
inline constexpr const char* OFFICIAL_PDF_UPLOAD_COMPLETED = "completed";
// In neither array, so such an entry is not listed again until it is queued anew.
inline constexpr const char* OFFICIAL_PDF_UPLOAD_FAILED = "failed";

struct OfficialPdfUploadEntry {
    std::string task_id;
    std::string pdf_path;
    std::string file_name;
    std::int64_t file_size = 0;
    std::string sha256;
    std::string reservation_id;
    std::string qiniu_key;
    std::string status;
    std::int64_t attempts = 0;
    std::string last_error;
    std::string created_at;
    std::string updated_at;
};

struct OfficialPdfUploadCounts {
    std::int64_t waiting = 0;
    std::int64_t uploading = 0;
};

}  // namespace vantora::store
