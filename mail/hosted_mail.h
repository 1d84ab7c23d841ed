#pragma once
// Hosted ("official") mail: the cloud sends the invoice mail once the PDF is in its object
// storage. Here: reserving a mail and queueing the PDF, and the upload processing that works
// through the queue one entry per pass. Nothing here throws or touches the interface; what
// the operator should learn goes to the caller's callbacks.
#include "cloud/merchant_client_api.h"
#include "mail/mail_result.h"
#include "platform/sha256.h"
#include "store/client_store.h"
#include "store/task_record.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace vantora::mail {

inline constexpr const char* OFFICIAL_EMAIL_PROVIDER = store::OFFICIAL_EMAIL_PROVIDER;
using platform::SHA256_READ_CHUNK;

inline constexpr const char* OFFICIAL_EMAIL_REMAINING_COUNT_KEY = "official_email_remaining_count";
inline constexpr const char* OFFICIAL_EMAIL_PENDING_DELIVERY_COUNT_KEY =
    "official_email_pending_delivery_count";

inline constexpr const char* PDF_MISSING_ERROR = "PDF文件不存在";

using ApiFactory = std::function<cloud::MerchantClientApi()>;
using Clock = std::function<std::chrono::system_clock::time_point()>;
// A line for the tasks log; may be called on any thread.
using MailLog = std::function<void(const std::string&)>;

// The provider with white space removed is "official".
bool is_official_email_config(const store::EmailConfig& config);

// Lower-case hexadecimal SHA-256 (platform::sha256_file); nothing when the file cannot be read.
std::optional<std::string> sha256_file(const std::filesystem::path& path);

// Stores "remaining_count" (empty when absent) and "pending_delivery_count" (0 when absent)
// when the quota is a non-empty object; false when there was nothing to store.
bool store_official_email_quota(const store::ClientStore& store, const cloud::ordered_json& quota);

// Reserves one mail of quota for the task and queues its PDF for upload. The log gets the
// reservation line, or the reason the PDF was not queued. The caller triggers the upload.
MailResult queue_official_pdf_upload_for_task(const store::ClientStore& store,
                                              const cloud::MerchantClientApi& api,
                                              const store::TaskRecord& task, const std::string& pdf_path,
                                              const MailLog& log = {});

// What the upload processing tells the interface.
struct HostedMailEvent {
    enum class Kind {
        status,    // the queue or the quota changed: refresh the hosted-mail status texts
        uploaded,  // text: the task id whose mail the cloud has now queued
        error,     // text: for the status line
    };
    Kind kind = Kind::status;
    std::string text;
    // An error because the cloud rejects this login's device for a password changed elsewhere.
    bool password_changed = false;
    // An error because the cloud no longer knows this login.
    bool session_lost = false;
};
using HostedMailReport = std::function<void(const HostedMailEvent&)>;

// A failed entry waits before its next attempt, so that one PDF the cloud keeps refusing does
// not hold up every PDF queued after it: the first retry comes with the next pass, then 30 s
// after the second failure, doubling up to an hour.
std::chrono::seconds official_upload_retry_delay(std::int64_t attempts);
bool official_upload_due(const store::OfficialPdfUploadEntry& entry,
                         std::chrono::system_clock::time_point now);

struct UploadPassResult {
    std::string task_id;  // empty when no entry was taken
    std::string status;   // the entry's status at the end of the pass
};

// One pass: at most one entry advanced, the oldest one that is due. Does nothing unless the
// stored settings are the hosted delivery. A stop during a call puts the entry back to
// "pending" without counting an attempt.
UploadPassResult process_official_pdf_uploads(const store::ClientStore& store, const ApiFactory& api_factory,
                                              const HostedMailReport& report, const Clock& clock = {},
                                              std::stop_token stop = {});

// The passes of one login run one at a time (the background pass and the trigger after a
// queueing would otherwise upload the same entry twice). A pass that finds another running
// waits for it.
// An entry in progress for longer than this was left by a pass that will not finish it; the
// longest phase, the upload, gives up after a few minutes at most.
inline constexpr std::chrono::minutes OFFICIAL_UPLOAD_STALE_AFTER{15};

class OfficialPdfUploader {
  public:
    // Before its work, a pass returns interrupted entries to "pending": the first pass of this
    // uploader every one of them (they are left from an earlier run), later passes those
    // older than OFFICIAL_UPLOAD_STALE_AFTER.
    UploadPassResult run_pass(const store::ClientStore& store, const ApiFactory& api_factory,
                              const HostedMailReport& report, const Clock& clock = {},
                              std::stop_token stop = {});

  private:
    static void recover_interrupted_uploads(const store::ClientStore& store, bool all, const Clock& clock,
                                            const HostedMailReport& report);

    std::mutex mutex_;
    std::condition_variable_any idle_;
    bool busy_ = false;
    bool started_ = false;
};

}  // namespace vantora::mail
