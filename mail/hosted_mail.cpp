/*
 * Hands invoice PDFs to the cloud, which mails them on the merchant's behalf. Queuing reserves
 * quota and records the file in the client store; a later pass picks one due entry and takes it
 * through authorising, uploading and completing. The entry's status in the store is written as
 * each step begins, so it shows where an upload stopped and is what later passes work from.
 * OfficialPdfUploader lets one pass run at a time and first recovers entries that an interrupted
 * pass left in progress. Failed entries wait longer after each attempt.
 */
#include "mail/hosted_mail.h"

#include "mail/invoice_email_text.h"
#include "platform/diagnostic_log.h"
#include "platform/json_fields.h"
#include "platform/utf8_path.h"
#include "store/archived_pdf.h"
#include "store/iso_time.h"

#include <fstream>
#include <memory>
#include <vector>

namespace vantora::mail {

using cloud::MerchantClientApiError;
using cloud::ordered_json;
using platform::object_of;
using platform::text_of;

namespace {

// How many of the oldest retryable entries are looked at to find one that is due.
constexpr int SELECTION_WINDOW = 1000;

// These texts are stored in the queue as the entry's status, so entries written earlier keep the
// old spelling if one is changed here. official_upload_due compares stored values with PENDING.
constexpr const char* AUTHORIZING = "authorizing";
constexpr const char* UPLOADING = "uploading";
constexpr const char* COMPLETING = "completing";
constexpr const char* PENDING = "pending";
constexpr const char* AUTHORIZE_FAILED = "authorize_failed";
constexpr const char* UPLOAD_FAILED = "upload_failed";
constexpr const char* COMPLETE_FAILED = "complete_failed";

// Starts the log lines with the buyer, so that entries for several invoices can be told apart.
std::string buyer_prefix(const store::TaskRecord& task) { return "[" + task.buyer_name + "] "; }

void write_log(const MailLog& log, const std::string& line) {
    if (!log) return;
    try {
        log(line);
    } catch (...) {
        platform::diagnostic_caught("mail", "hosted-mail log callback failed");
        // A log that fails must not turn a queued PDF into a failure.
    }
}

// A null or missing value counts as absent.
std::string quota_text(const ordered_json& quota, const std::string& key, const std::string& fallback) {
    const ordered_json* value = platform::field_of(quota, key);
    if (!value || value->is_null()) return fallback;
    if (value->is_string()) return value->get<std::string>();
    // Numbers become their JSON spelling, 12 giving "12". Strings are taken out above because
    // dump() would wrap them in quotes.
    return value->dump();
}

// Lives for one call of process_official_pdf_uploads and keeps references to that call's
// arguments, so it must not outlive them. Only the stop token is held by value.
class Pass {
  public:
    Pass(const store::ClientStore& store, const ApiFactory& api_factory, const HostedMailReport& report,
         std::stop_token stop)
        : store_(store), api_factory_(api_factory), report_(report), stop_(std::move(stop)) {}

    // For `uploaded` the text is the task id, for `error` the message to show, and for `status` it
    // stays empty. The two flags are set only from a cloud API error.
    void emit(HostedMailEvent::Kind kind, std::string text = {}, bool password_changed = false,
              bool session_lost = false) const {
        if (!report_) return;
        try {
            report_(HostedMailEvent{kind, std::move(text), password_changed, session_lost});
        } catch (...) {
            platform::diagnostic_caught("mail", "hosted-mail report failed");
            // The interface's queue is not ours to fail on.
        }
    }

    // Takes one entry through all three steps and returns its id with the status it ended in. API
    // errors and standard exceptions become a failed status instead of reaching the caller.
    UploadPassResult advance(const store::OfficialPdfUploadEntry& entry) {
        const std::string& id = entry.task_id;
        // The queue holds a task's stored path; only a PDF of this archive is ever sent.
        const std::optional<std::filesystem::path> archived =
            store::archived_pdf_path(store_.data_dir(), entry.pdf_path);
        // Empty when the path is not in the archive; the check below returns before it is used.
        const std::filesystem::path pdf = archived.value_or(std::filesystem::path{});
        // Follows the step in progress, so the handler for API errors can record which one failed.
        // It has to move on before the next step's cloud call.
        const char* failed_status = AUTHORIZE_FAILED;
        try {
            // Ends before the API object is made, so a missing PDF costs no request to the cloud.
            if (!archived) {
                store_.mark_official_pdf_upload_status(id, store::OFFICIAL_PDF_UPLOAD_FAILED,
                                                       PDF_MISSING_ERROR);
                return {id, store::OFFICIAL_PDF_UPLOAD_FAILED};
            }
            store_.mark_official_pdf_upload_status(id, AUTHORIZING);
            const cloud::MerchantClientApi api = api_factory_();
            // The values recorded at queuing time are preferred; size and hash are taken from the
            // file only when the entry has none.
            std::int64_t file_size = entry.file_size;
            if (file_size <= 0) file_size = static_cast<std::int64_t>(std::filesystem::file_size(pdf));
            std::string sha256 = entry.sha256;
            if (sha256.empty()) sha256 = sha256_file(pdf).value_or("");
            const ordered_json upload = api.authorize_official_email_upload(
                {{"task_id", id},
                 {"file_name", entry.file_name.empty() ? platform::utf8_of(pdf.filename()) : entry.file_name},
                 {"file_size", file_size},
                 {"sha256", sha256},
                 {"reservation_id", entry.reservation_id}});
            const std::string key = text_of(upload, "key");
            const std::string upload_url = text_of(upload, "upload_url");
            // Without a key or an address there is nowhere to upload to. The throw lands in the
            // handler below while failed_status is still AUTHORIZE_FAILED.
            if (key.empty() || upload_url.empty())
                throw MerchantClientApiError("云端未返回PDF上传地址", cloud::CloudFailure::bad_answer);

            failed_status = UPLOAD_FAILED;
            store_.mark_official_pdf_upload_status(id, UPLOADING, "", key);
            api.upload_file_to_qiniu(upload_url, text_of(upload, "upload_token"), key,
                                     platform::utf8_of(pdf));

            failed_status = COMPLETE_FAILED;
            // From here the file has been uploaded, and completing needs only the task id and the
            // key.
            store_.mark_official_pdf_upload_status(id, COMPLETING);
            const ordered_json answer = api.complete_official_email_upload(id, key);
            // Completed before the quota: the cloud has queued the mail, and a failing quota
            // write must not send the PDF a second time.
            store_.mark_official_pdf_upload_status(id, store::OFFICIAL_PDF_UPLOAD_COMPLETED);
            try {
                store_official_email_quota(store_, object_of(answer, "quota"));
            } catch (const std::exception&) {
                // The next quota step stores it.
            }
            emit(HostedMailEvent::Kind::uploaded, id);
            return {id, store::OFFICIAL_PDF_UPLOAD_COMPLETED};
        } catch (const MerchantClientApiError& e) {
            if (e.cancelled() || stop_.stop_requested()) {
                // Logging out or closing is no failure of the PDF: it waits for the next login.
                mark_quietly(id, PENDING, "");
                return {id, PENDING};
            }
            // If the upload to storage is refused, for example, the entry is stored as
            // upload_failed with the error text, and the interface is also told whether the
            // password changed or the session was lost.
            mark_quietly(id, failed_status, e.what());
            emit(HostedMailEvent::Kind::error, std::string("官方代发PDF上传失败: ") + e.what(),
                 cloud::is_password_changed_error(e), cloud::is_session_lost_error(e));
            return {id, failed_status};
        } catch (const std::exception& e) {
            // Errors that do not come from the cloud API, such as file_size failing, are stored as
            // upload_failed whichever step was reached.
            mark_quietly(id, UPLOAD_FAILED, e.what());
            emit(HostedMailEvent::Kind::error, std::string("官方代发PDF上传异常: ") + e.what());
            return {id, UPLOAD_FAILED};
        }
    }

  private:
    // Called from inside the catch handlers of advance, where another exception would escape it. A
    // status that cannot be written is therefore reported to the interface, and the original error
    // is still handled.
    void mark_quietly(const std::string& id, const char* status, const std::string& error) const {
        try {
            store_.mark_official_pdf_upload_status(id, status, error);
        } catch (const std::exception& e) {
            emit(HostedMailEvent::Kind::error, std::string("官方代发PDF上传异常: ") + e.what());
        }
    }

    const store::ClientStore& store_;
    // May refer to an empty function; process_official_pdf_uploads checks that before it calls
    // advance.
    const ApiFactory& api_factory_;
    const HostedMailReport& report_;
    std::stop_token stop_;
};

}  // namespace

bool is_official_email_config(const store::EmailConfig& config) {
    return strip_white_space(config.email_provider) == OFFICIAL_EMAIL_PROVIDER;
}

// Turns a failed read into nullopt, which lets queue_official_pdf_upload_for_task stop before it
// reserves quota.
std::optional<std::string> sha256_file(const std::filesystem::path& path) {
    try {
        return platform::sha256_file(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Returns false and leaves the stored counts alone when the answer has no quota record. In a
// record that lacks a count, the remaining count is stored as empty text and the pending count as
// "0", so an absent remaining count is not shown as zero mails left.
bool store_official_email_quota(const store::ClientStore& store, const ordered_json& quota) {
    if (!quota.is_object() || quota.empty()) return false;
    store.set_setting(OFFICIAL_EMAIL_REMAINING_COUNT_KEY, quota_text(quota, "remaining_count", ""));
    store.set_setting(OFFICIAL_EMAIL_PENDING_DELIVERY_COUNT_KEY,
                      quota_text(quota, "pending_delivery_count", "0"));
    return true;
}

MailResult queue_official_pdf_upload_for_task(const store::ClientStore& store,
                                              const cloud::MerchantClientApi& api,
                                              const store::TaskRecord& task, const std::string& pdf_path,
                                              const MailLog& log) {
    const std::string prefix = buyer_prefix(task);
    const std::optional<std::filesystem::path> archived =
        store::archived_pdf_path(store.data_dir(), pdf_path);
    const std::filesystem::path pdf = archived.value_or(std::filesystem::path{});
    if (task.task_id.empty() || !archived) {
        write_log(log, prefix + "官方邮件代发PDF入队失败：文件不存在");
        return {false, "文件不存在"};
    }
    try {
        // Read before reserving: a PDF that cannot be read must not use up a mail of quota.
        const std::optional<std::string> sha256 = sha256_file(pdf);
        if (!sha256) throw std::runtime_error("无法读取PDF文件: " + pdf_path);
        const auto file_size = static_cast<std::int64_t>(std::filesystem::file_size(pdf));

        const ordered_json answer = api.official_email_preflight({task.task_id});
        // Kept in the queue entry and sent back by Pass::advance when it authorises the upload,
        // which ties the upload to the mail reserved here.
        const std::string reservation_id = text_of(answer, "reservation_id");
        store_official_email_quota(store, object_of(answer, "quota"));
        write_log(log, prefix + "官方邮件代发额度已为本张发票预占 1 封");

        // The path is stored as it was received, not as resolved here; advance resolves it against
        // the archive again.
        store.queue_official_pdf_upload(task.task_id, pdf_path, platform::utf8_of(pdf.filename()), file_size,
                                        *sha256, reservation_id);
        return {true, "已加入官方代发上传队列"};
    } catch (const std::exception& e) {
        write_log(log, prefix + "官方邮件代发PDF入队失败: " + e.what());
        return {false, e.what()};
    }
}

// Doubles from 30 seconds up to one hour: 2 attempts wait 30 seconds, 3 wait 60, 8 wait 1920, and
// 9 would give 3840 but is cut to 3600.
std::chrono::seconds official_upload_retry_delay(std::int64_t attempts) {
    constexpr std::int64_t first = 30;
    constexpr std::int64_t longest = 3600;
    if (attempts <= 1) return std::chrono::seconds(0);
    // Returns before the shift, which would overflow for a large attempt count.
    if (attempts > 9) return std::chrono::seconds(longest);
    return std::chrono::seconds(std::min(longest, first << (attempts - 2)));
}

bool official_upload_due(const store::OfficialPdfUploadEntry& entry,
                         std::chrono::system_clock::time_point now) {
    // A pending entry is due whatever its attempt count, so an upload cut off by logging out does
    // not have to wait out a delay.
    if (entry.status == PENDING || entry.attempts <= 0) return true;
    const auto changed = store::parse_iso_time(entry.updated_at);
    // Without a readable time no delay can be measured, so the entry is tried now rather than held
    // back for good.
    if (!changed) return true;
    return now >= *changed + official_upload_retry_delay(entry.attempts);
}

// Handles at most one entry per call; the result stays empty when none was tried. Failures are
// reported as events and do not reach the caller.
UploadPassResult process_official_pdf_uploads(const store::ClientStore& store, const ApiFactory& api_factory,
                                              const HostedMailReport& report, const Clock& clock,
                                              std::stop_token stop) {
    Pass pass(store, api_factory, report, stop);
    UploadPassResult result;
    try {
        // With another mail provider selected, the pass leaves here without touching the queue and
        // without the closing status event.
        if (!is_official_email_config(store.load_email_config())) return result;
        const auto now = clock ? clock() : std::chrono::system_clock::now();
        for (const auto& entry : store.list_official_pdf_uploads_for_processing(SELECTION_WINDOW)) {
            // Entries still waiting are skipped, so a failed one at the front does not hold up
            // those behind it.
            if (!official_upload_due(entry, now)) continue;
            // Tested only once a due entry is found, so a client that is not logged in gets no
            // error while nothing is waiting. The entry keeps its status.
            if (!api_factory) {
                pass.emit(HostedMailEvent::Kind::error, "官方代发PDF上传异常: 未登录");
                break;
            }
            result = pass.advance(entry);
            break;
        }
    } catch (const std::exception& e) {
        pass.emit(HostedMailEvent::Kind::error, std::string("官方代发PDF上传异常: ") + e.what());
    } catch (...) {
        pass.emit(HostedMailEvent::Kind::error, "官方代发PDF上传异常: 未知错误");
    }
    // Sent after failures and idle passes too, so the interface can refresh its view of the queue.
    pass.emit(HostedMailEvent::Kind::status);
    return result;
}

// `all` passes an empty cutoff instead of a time. Otherwise the cutoff lies
// OFFICIAL_UPLOAD_STALE_AFTER before now. Must run while busy_ is held, since it relies on no
// other pass being at work.
void OfficialPdfUploader::recover_interrupted_uploads(const store::ClientStore& store, bool all,
                                                      const Clock& clock, const HostedMailReport& report) {
    try {
        const auto now = clock ? clock() : std::chrono::system_clock::now();
        // No pass of this client runs now, so an entry still in progress was left by an earlier
        // process (the first pass) or by a pass that died with its thread.
        const int recovered = store.recover_interrupted_official_pdf_uploads(
            all ? std::string() : store::iso_utc(now - OFFICIAL_UPLOAD_STALE_AFTER));
        // Reported only when something was recovered, which avoids a needless refresh on each
        // pass.
        if (recovered > 0 && report) report({HostedMailEvent::Kind::status, {}});
    } catch (const std::exception& e) {
        if (report) report({HostedMailEvent::Kind::error, std::string("官方代发PDF上传异常: ") + e.what()});
    }
}

// Callers on several threads take turns here, and the lock is not held during the pass itself, so
// waiting callers can still be stopped while an upload runs.
UploadPassResult OfficialPdfUploader::run_pass(const store::ClientStore& store, const ApiFactory& api_factory,
                                               const HostedMailReport& report, const Clock& clock,
                                               std::stop_token stop) {
    bool first_pass = false;
    {
        std::unique_lock lock(mutex_);
        // False only when the stop comes while another pass is busy. Returning at once is right
        // then, because busy_ belongs to that other pass and must stay set.
        if (!idle_.wait(lock, stop, [this] { return !busy_; })) return {};
        busy_ = true;
        // True once per uploader. Later passes recover only entries older than the cutoff.
        first_pass = !started_;
        started_ = true;
    }
    recover_interrupted_uploads(store, first_pass, clock, report);
    UploadPassResult result = process_official_pdf_uploads(store, api_factory, report, clock, stop);
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
    // Wakes all waiting callers; each tests busy_ again under the lock, so one goes on and the
    // others keep waiting.
    idle_.notify_all();
    return result;
}

}  // namespace vantora::mail
