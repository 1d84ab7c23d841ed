/*
 * Replaces a saved base URL when normalizing changes more than its outer blanks and trailing
 * slashes.
 */
#include "startup/base_url_migration.h"

#include "cloud/api_errors.h"
#include "cloud/base_url.h"

namespace vantora::startup {

bool migrate_legacy_base_url(const store::ClientStore& store, store::SessionRecord& session) {
    if (session.base_url.empty()) return false;
    std::string trimmed = cloud::trim_blanks(session.base_url);
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    std::string normalized = cloud::normalize_client_base_url(session.base_url);
    if (normalized == trimmed) return false;
    // The store comes first: if the write throws, the session still holds the old address.
    store.set_setting("base_url", normalized);
    session.base_url = normalized;
    return true;
}

}  // namespace vantora::startup
