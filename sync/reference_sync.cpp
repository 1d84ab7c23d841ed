// The quiet steps: reference data and account-level settings. A cloud failure leaves the
// local copy as it was for the next attempt and shows nothing.
#include "sync/sync_engine.h"

#include "cloud/api_errors.h"
#include "platform/json_fields.h"
#include "sync/ui_messages.h"

namespace vantora::sync {

using cloud::MerchantClientApiError;
using cloud::ordered_json;

namespace {

// A null or missing value counts as absent.
std::string quota_text(const ordered_json& quota, const std::string& key, const std::string& fallback) {
    // Settings are stored as text. A JSON string is taken without its quotes, while a number is
    // dumped: both "5" and 5 end up as 5.
    const ordered_json* value = platform::field_of(quota, key);
    if (!value || value->is_null()) return fallback;
    if (value->is_string()) return value->get<std::string>();
    return value->dump();
}

}  // namespace

// Each subject stands alone: one refused by the cloud is skipped and the rest are still sent. A
// subject is marked synced only after its own call returned, so a stop or a failure in the middle
// leaves the remaining ones pending.
void SyncEngine::sync_subject_updates(StopSignal& stop) {
    const auto client = api(stop);
    for (const auto& subject : store_.get_pending_subject_updates()) {
        if (stop.stop_requested()) return;
        try {
            client.update_subject(subject.id, subject.bank_name, subject.bank_account,
                                  subject.bank_info_preset != 0);
        } catch (const MerchantClientApiError&) {
            continue;  // stays pending for the next background pass
        }
        store_.mark_subject_synced(subject.id);
    }
}

// Sends the email configuration if the store has one pending. Unlike the other steps here, a cloud
// failure is recorded in the store with its text and time, though the interface is still told
// nothing.
void SyncEngine::sync_email_config(StopSignal& stop) {
    auto pending = store_.get_pending_email_config_sync(now());
    if (!pending) return;
    try {
        api(stop).save_email_config(ordered_json(*pending));
    } catch (const MerchantClientApiError& e) {
        // A call cut off by the end of the login says nothing about the configuration, so it must
        // not be recorded as a failed attempt.
        if (e.cancelled() || stop.stop_requested()) return;
        store_.mark_email_config_sync_failed(e.what(), now());
        return;
    }
    store_.mark_email_config_synced();
}

// Does nothing unless the stored configuration uses the official mailbox. The message posted at
// the end carries no figures, so the settings have to be written before it for a reader of the
// store to find the new values.
void SyncEngine::sync_official_email_quota(StopSignal& stop) {
    if (!store_.load_email_config().is_official()) return;
    ordered_json quota;
    try {
        quota = api(stop).official_email_quota();
    } catch (const MerchantClientApiError&) {
        return;
    }
    // Reached only with an answer in hand; after a failed call the three settings keep their
    // earlier values. A missing pending delivery count is written as 0.
    store_.set_setting("official_email_remaining_count", quota_text(quota, "remaining_count", ""));
    store_.set_setting("official_email_pending_delivery_count",
                       quota_text(quota, "pending_delivery_count", "0"));
    store_.set_setting("official_email_pdf_max_bytes", quota_text(quota, "pdf_max_bytes", ""));
    post(OfficialEmailStatus{});
}

// An empty list is a valid answer and is handed to the store like any other; only a cloud failure
// skips the store and the message.
void SyncEngine::sync_sidebar_announcements(StopSignal& stop) {
    std::vector<store::AnnouncementRecord> announcements;
    try {
        announcements = api(stop).fetch_sidebar_announcements();
    } catch (const MerchantClientApiError&) {
        return;
    }
    store_.sync_sidebar_announcements(announcements);
    post(SidebarAnnouncementsSynced{announcements.size()});
}

void SyncEngine::sync_support_contact(StopSignal& stop) {
    store::SupportContactRecord contact;
    try {
        contact = api(stop).fetch_support_contact();
    } catch (const MerchantClientApiError&) {
        return;
    }
    store_.save_support_contact(contact);
    // Read back from the store, so the checks and the download below work on the record as it is
    // now stored.
    const store::SupportContactRecord stored = store_.get_support_contact();
    const auto data_dir = store_.data_dir();
    if (support_contact_qr_needs_refresh(store_, stored, data_dir)) {
        QrDownloadOptions download;
        download.stop = stop.get_token();
        download.writer = options_.qr_image_writer;
        download.trust_anchors_file = options_.trust_anchors_file;
        if (download_support_contact_qr(stored, data_dir, download)) {
            // The address and version are noted only after the image is in place. If the download
            // fails, they still differ from the contact's, and support_contact_qr_needs_refresh
            // asks for the image again next time.
            store_.set_setting("support_wechat_qr_cache_url", stored.wechat_qr_url);
            store_.set_setting("support_wechat_qr_cache_version", stored.config_version);
        }
    }
    post(SupportContactSynced{});
}

}  // namespace vantora::sync
