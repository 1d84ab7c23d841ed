/*
 * Narrows the stored tax-site browser choice to the two browsers the tab offers, on reading and on
 * writing alike. A failed read is logged and falls back to Edge, while a failed write reaches the
 * caller.
 */
#include "workflows/browser_choice.h"

#include "platform/diagnostic_log.h"
#include "tax_site/tax_config.h"

namespace vantora::workflows {

std::string tab_browser_choice(const std::string& choice) {
    return tax_site::normalize_browser_choice(choice) == BROWSER_CHROME ? BROWSER_CHROME : BROWSER_EDGE;
}

std::string load_tab_browser_choice(const store::ClientStore& store) {
    try {
        return tab_browser_choice(tax_site::load_browser_choice(store));
    } catch (const std::exception& error) {
        platform::diagnostic_warning("workflows", std::string("browser choice unreadable: ") + error.what());
        return BROWSER_EDGE;
    }
}

std::string save_tab_browser_choice(const store::ClientStore& store, const std::string& choice) {
    // Narrowed before saving, so that the store and the returned value agree.
    const std::string kept = tab_browser_choice(choice);
    tax_site::save_browser_choice(store, kept);
    return kept;
}

}  // namespace vantora::workflows
