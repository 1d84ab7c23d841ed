#pragma once
// A base URL saved by an older version may name the cloud's retired plain-HTTP address.
#include "store/client_store.h"

namespace vantora::startup {

// Rewrites a saved legacy base URL to its replacement, in the store and in `session`.
// Returns true when it changed.
bool migrate_legacy_base_url(const store::ClientStore& store, store::SessionRecord& session);

}  // namespace vantora::startup
