#pragma once
// The steps of the passes and the long poll, on the store and the cloud. Each step builds its
// cloud client from the saved session at the moment it runs, so a login or logout takes effect
// on the next call.
#include "cloud/merchant_client_api.h"
#include "mail/hosted_mail.h"
#include "store/client_store.h"
#include "store/task_record.h"
#include "sync/cloud_reachability.h"
#include "sync/support_qr.h"
#include "sync/sync_steps.h"
#include "sync/ui_queue.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantora::sync {

using ApiFactory = std::function<cloud::MerchantClientApi()>;
// The time that decides when a backed-off upload is due.
using Clock = std::function<store::SystemTime()>;

// The program version sent as `X-Client-Version`.
std::string client_version();

// A client with the session's identity; the default API base URL when the session has none.
cloud::MerchantClientApi build_api(const store::SessionRecord& session, std::stop_token stop = {});

// The id a tab's subject filter setting selects: empty for all subjects or a subject no longer cached.
std::string subject_filter_setting(const store::ClientStore& store, const std::string& setting_key);

struct TaskResultReport {
    std::string path;
    cloud::ordered_json body;
};

cloud::ordered_json build_task_edit_sync_payload(const store::TaskRecord& task);
// Only "success" and "failed" tasks are reported.
std::optional<TaskResultReport> build_task_result_sync_request(const store::TaskRecord& task);

struct SyncEngineOptions {
    // Subject filters of the review and tasks sections; by default read from their settings.
    std::function<std::string()> review_subject_filter;
    std::function<std::string()> tasks_subject_filter;
    // Replaces the hosted-mail PDF upload processing (tests); by default the real one of mail/.
    std::function<void(StopSignal&)> official_pdf_uploads;
    // Turns downloaded bytes into the cached QR image; by default a PNG is kept as it came.
    QrImageWriter qr_image_writer;
    Clock clock;  // the system clock when empty
    // Tests: trust anchors of a local TLS server for the QR download.
    std::string trust_anchors_file;
};

class SyncEngine final : public SyncSteps {
  public:
    // Without a factory, clients are built from the store's saved session.
    SyncEngine(store::ClientStore store, std::shared_ptr<UiQueue> queue, ApiFactory api_factory = {},
               SyncEngineOptions options = {});

    LongPollOutcome long_poll_round(StopSignal& stop) override;

    void sync_queued_approvals(StopSignal& stop) override;
    void sync_task_results(StopSignal& stop) override;
    void process_official_pdf_uploads(StopSignal& stop) override;
    void sync_official_email_quota(StopSignal& stop) override;
    void refresh_pending_direct(StopSignal& stop) override;
    void sync_task_events(StopSignal& stop) override;
    void pull_waiting_tasks(StopSignal& stop) override;
    void sync_subject_updates(StopSignal& stop) override;
    void sync_email_config(StopSignal& stop) override;
    void sync_sidebar_announcements(StopSignal& stop) override;
    void sync_support_contact(StopSignal& stop) override;

    // Merges the cloud's copy of the local waiting tasks; returns how many the cloud sent.
    // Cloud errors reach the caller.
    int reconcile_waiting_tasks(const cloud::MerchantClientApi& api, const std::string& subject_id = {});

    const store::ClientStore& store() const { return store_; }

  private:
    cloud::MerchantClientApi api(const StopSignal& stop) const;
    std::string review_filter() const;
    std::string tasks_filter() const;
    store::SystemTime now() const;
    void post(UiMessage message) const;
    void report_cloud_error(std::string_view prefix, const cloud::MerchantClientApiError& error) const;

    store::ClientStore store_;
    std::shared_ptr<UiQueue> queue_;
    ApiFactory api_factory_;
    SyncEngineOptions options_;
    // The passes and the trigger share it, so that they never upload the same PDF at once.
    std::shared_ptr<mail::OfficialPdfUploader> official_uploads_ =
        std::make_shared<mail::OfficialPdfUploader>();
    std::shared_ptr<CloudReachability> reachability_;
};

}  // namespace vantora::sync
