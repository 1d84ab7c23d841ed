#include "workflows/manual_entry.h"

#include "cloud/api_errors.h"
#include "platform/diagnostic_log.h"
#include "platform/json_fields.h"
#include "platform/text.h"

#include <condition_variable>
#include <mutex>

namespace vantora::workflows {

using nlohmann::ordered_json;

namespace {

std::string error_text(const std::exception& error) {
    std::string text = platform::trim_blanks(error.what());
    return text.empty() ? cloud::SERVER_NO_RESPONSE_MESSAGE : text;
}

// Waits for `pause`, or less when the login ends; false once it ended.
bool pause_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds pause) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, pause, [] { return false; });
    return !stop.stop_requested();
}

// Runs `call`; a cloud failure becomes the outcome's error, a stopped call its cancellation, and
// anything else `unknown`.
ManualEntryOutcome guarded(const std::function<void(ManualEntryOutcome&)>& call,
                           const std::string& unknown = {}) {
    ManualEntryOutcome outcome;
    try {
        call(outcome);
    } catch (const cloud::MerchantClientApiError& error) {
        outcome.cancelled = error.cancelled();
        outcome.error = error_text(error);
    } catch (const std::exception& error) {
        outcome.error = error_text(error);
    } catch (...) {
        platform::diagnostic_warning("workflows", "manual entry: an exception of unknown type");
        outcome.error = unknown;
    }
    return outcome;
}

}  // namespace

ManualEntry::ManualEntry(store::ClientStore store, CloudSession session)
    : store_(std::move(store)), session_(std::move(session)) {}

ManualEntryOutcome ManualEntry::bootstrap(const std::stop_token& stop) const {
    ManualEntryOutcome outcome = guarded(
        [&](ManualEntryOutcome& o) { o.answer = client_for(session_, stop).manual_entry_bootstrap(); });
    if (!outcome.error.empty()) return outcome;
    if (stop.stop_requested()) {
        outcome.cancelled = true;
        return outcome;
    }
    try {
        if (const auto list = platform::array_of(outcome.answer, "subjects"); !list.empty())
            store_.sync_subject_cache(records::subjects_from_json(list));
        if (const auto list = platform::array_of(outcome.answer, "products"); !list.empty())
            store_.sync_product_cache(records::products_from_json(list));
        if (const auto list = platform::array_of(outcome.answer, "qrcodes"); !list.empty())
            store_.sync_qrcode_cache(records::qrcodes_from_json(list));
    } catch (const std::exception& error) {
        outcome.error = error_text(error);
    }
    return outcome;
}

std::optional<ordered_json> ManualEntry::search_buyers(const std::string& query,
                                                       const std::stop_token& stop) const {
    const ManualEntryOutcome found = guarded(
        [&](ManualEntryOutcome& o) {
            o.answer = client_for(session_, stop).manual_entry_buyer_search(query);
        },
        "an exception of unknown type");
    if (found.error.empty() && !found.cancelled) return found.answer;
    // A failed search only means no suggestions.
    platform::diagnostic_warning("workflows", "manual entry: buyer search failed: " + found.error);
    return std::nullopt;
}

ManualEntryOutcome ManualEntry::recognise(const std::string& text, const ManualEntryAiPolling& polling,
                                          const std::function<void(const ordered_json& policy)>& on_policy,
                                          const std::stop_token& stop) const {
    return guarded([&](ManualEntryOutcome& outcome) {
        const cloud::MerchantClientApi api = client_for(session_, stop);
        const ordered_json created = api.manual_entry_ai_job_create(text);
        if (on_policy) on_policy(platform::object_of(created, "ai_policy"));
        const std::string job_id = platform::trim_blanks(platform::text_of(created, "job_id"));
        if (job_id.empty()) return;
        for (int poll = 0; poll < polling.max_polls; ++poll) {
            if (poll > 0 && !pause_unless_stopped(stop, polling.pause)) {
                outcome.cancelled = true;
                return;
            }
            const ordered_json ai_job = platform::object_of(api.manual_entry_ai_job_detail(job_id), "job");
            const std::string status = platform::text_of(ai_job, "status");
            if (status == "succeeded") {
                outcome.answer = {{"job_id", job_id}, {"result", platform::object_of(ai_job, "result")}};
                return;
            }
            if (status == "busy" || status == "failed") {
                const std::string message = platform::trim_blanks(platform::text_of(ai_job, "error_message"));
                outcome.error = message.empty() ? "AI识别失败" : message;
                return;
            }
        }
        outcome.error = "AI识别超时，请稍后查看或重试";
    });
}

ManualEntryOutcome ManualEntry::create_task(const ordered_json& payload, const std::stop_token& stop) const {
    return guarded(
        [&](ManualEntryOutcome& outcome) {
            const ordered_json task =
                platform::object_of(client_for(session_, stop).manual_entry_task_create(payload), "task");
            if (stop.stop_requested()) {
                outcome.cancelled = true;
                return;
            }
            if (!task.empty()) store_.upsert_invoice_task(records::cloud_task_from_json(task));
            outcome.answer = task;
        },
        cloud::SERVER_NO_RESPONSE_MESSAGE);
}

}  // namespace vantora::workflows
