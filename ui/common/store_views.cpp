/*
 * Reshapes what the client store holds into the plain values the widgets use. Each function asks
 * the store anew and returns by value, so a widget has to call again to see later changes.
 */
#include "ui/common/store_views.h"

namespace vantora::ui {

std::vector<SubjectChoice> cached_subject_choices(const store::ClientStore& store) {
    std::vector<SubjectChoice> out;
    for (const auto& subject : store.list_cached_subjects()) out.push_back({subject.id, subject.name});
    return out;
}

std::vector<AnnouncementView> cached_announcements(const store::ClientStore& store) {
    std::vector<AnnouncementView> out;
    for (const auto& item : store.list_sidebar_announcements())
        out.push_back({item.id, item.title, item.url});
    return out;
}

records::SupportContact current_support_contact(const store::ClientStore& store) {
    return store.get_support_contact();
}

UploadCounts official_upload_counts(const store::ClientStore& store) {
    const auto counts = store.official_pdf_upload_counts();
    // Braces refuse an implicit narrowing conversion, so both counts are cast explicitly.
    return {static_cast<long long>(counts.waiting), static_cast<long long>(counts.uploading)};
}

std::string active_email_provider(const store::ClientStore& store) {
    return store.load_email_config().email_provider;
}

}  // namespace vantora::ui
