/*
 * Reads the support contact and the email provider from the store's settings; the contact is
 * gathered into a JSON object and normalized by the cloud module.
 */
#include "ui/store_views.h"

namespace vantora::ui {

std::vector<SubjectChoice> cached_subject_choices(const store::ClientStore&) { return {}; }

std::vector<AnnouncementView> cached_announcements(const store::ClientStore&) { return {}; }

cloud::SupportContact current_support_contact(const store::ClientStore& store) {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    // Each setting key is the field name with a prefix, so qq comes from support_qq.
    for (const char* key : {"qq", "wechat", "wechat_qr_url", "config_version", "note", "updated_at"}) {
        record[key] = store.get_setting(std::string("support_") + key);
    }
    return cloud::normalize_support_contact(record);
}

UploadCounts official_upload_counts(const store::ClientStore&) { return {}; }

std::string active_email_provider(const store::ClientStore& store) { return store.get_setting("email_provider"); }

}  // namespace vantora::ui
