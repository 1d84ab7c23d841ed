#pragma once
// What the interface reads from the store's reference caches, in the shapes the widgets use.
#include "store/client_store.h"

#include <string>
#include <vector>

namespace vantora::ui {

struct SubjectChoice {
    std::string id;
    std::string name;
};

struct AnnouncementView {
    std::string id;
    std::string title;
    std::string url;
};

struct UploadCounts {
    long long waiting = 0;
    long long uploading = 0;
};

// Cached subjects in the cache's order (default first, then by name).
std::vector<SubjectChoice> cached_subject_choices(const store::ClientStore& store);
std::vector<AnnouncementView> cached_announcements(const store::ClientStore& store);
// The store's normalised support contact.
records::SupportContact current_support_contact(const store::ClientStore& store);
UploadCounts official_upload_counts(const store::ClientStore& store);
// The active e-mail provider as stored ("official" for hosted mail).
std::string active_email_provider(const store::ClientStore& store);

}  // namespace vantora::ui
