#pragma once
// The tasks tab's choice of the tax-site browser, kept in the store: Chrome when chosen, Edge
// for anything else (the tab offers no automatic choice).
#include "store/client_store.h"
#include "tax_site/browser_manager.h"

#include <string>

namespace vantora::workflows {

using tax_site::BROWSER_CHROME;
using tax_site::BROWSER_EDGE;

// Chrome when `choice` names it, else Edge.
std::string tab_browser_choice(const std::string& choice);
// The stored choice as the tab offers it; Edge when the store cannot be read.
std::string load_tab_browser_choice(const store::ClientStore& store);
// Stores `choice` as the tab offers it and returns that; throws what the store throws.
std::string save_tab_browser_choice(const store::ClientStore& store, const std::string& choice);

}  // namespace vantora::workflows
