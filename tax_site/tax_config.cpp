/*
 * Picks the tax-site address by trying sources in a fixed order: the saved address, then the
 * cached address of the chosen subject's province, then the same cache after one refill from the
 * fetcher. The resolution works on the abstract store, and ClientStoreTaxConfig adapts the
 * client's store to it, converting record types on the way. A complete result is saved, so later
 * calls return at the first step. The browser choice is normalised both when read and when
 * written.
 */
#include "tax_site/tax_config.h"

#include "tax_site/browser_manager.h"
#include "tax_site/text_util.h"

#include <algorithm>

namespace vantora::tax_site {

TaxSiteConfig resolve_browser_tax_config(const TaxConfigStore& store, const std::string& subject_id,
                                         const TaxRegionFetcher& fetch_regions) {
    const TaxSiteConfig saved = store.load_tax_config();
    if (!saved.tax_url.empty()) return saved;

    // Only the setting is trimmed; a passed id must match a cached id exactly.
    std::string preferred =
        subject_id.empty() ? trim_blanks(store.get_setting("default_subject_id")) : subject_id;
    const auto subjects = store.list_cached_subjects();
    const CachedSubject* subject = nullptr;
    if (!preferred.empty()) {
        auto it =
            std::find_if(subjects.begin(), subjects.end(), [&](const auto& s) { return s.id == preferred; });
        // An id missing from the cache is no error: the default subject is tried next.
        if (it != subjects.end()) subject = &*it;
    }
    if (!subject) {
        auto it = std::find_if(subjects.begin(), subjects.end(), [](const auto& s) { return s.is_default; });
        if (it != subjects.end()) subject = &*it;
    }
    // With several subjects and no default, none is picked and the saved province decides.
    if (!subject && subjects.size() == 1) subject = &subjects.front();

    std::string province = subject ? trim_blanks(subject->province) : std::string();
    if (province.empty()) province = trim_blanks(saved.province);
    std::string url = store.get_cached_tax_url(province);
    if (url.empty() && !province.empty() && fetch_regions) {
        store.sync_tax_regions(fetch_regions());
        url = store.get_cached_tax_url(province);
    }
    // An incomplete pair is not saved, but it is still returned, so the caller must expect an
    // empty address.
    if (!province.empty() && !url.empty()) store.save_tax_config(province, url);
    return {province, url};
}

TaxSiteConfig ClientStoreTaxConfig::load_tax_config() const {
    auto saved = store_.load_tax_config();
    return {saved.province, saved.tax_url};
}

void ClientStoreTaxConfig::save_tax_config(const std::string& province, const std::string& tax_url) const {
    store_.save_tax_config(province, tax_url);
}

std::string ClientStoreTaxConfig::get_setting(const std::string& key, const std::string& fallback) const {
    return store_.get_setting(key, fallback);
}

std::vector<CachedSubject> ClientStoreTaxConfig::list_cached_subjects() const {
    std::vector<CachedSubject> subjects;
    for (const auto& subject : store_.list_cached_subjects())
        subjects.push_back(CachedSubject{subject.id, subject.province, subject.is_default != 0});
    return subjects;
}

std::string ClientStoreTaxConfig::get_cached_tax_url(const std::string& province) const {
    return store_.get_cached_tax_url(province);
}

void ClientStoreTaxConfig::sync_tax_regions(const std::vector<records::TaxRegionRecord>& regions) const {
    store_.sync_tax_regions(regions);
}

TaxSiteConfig resolve_browser_tax_config(const store::ClientStore& store, const std::string& subject_id,
                                         const TaxRegionFetcher& fetch_regions) {
    return resolve_browser_tax_config(ClientStoreTaxConfig(store), subject_id, fetch_regions);
}

std::string load_browser_choice(const store::ClientStore& store) {
    return normalize_browser_choice(store.get_setting(TAX_BROWSER_CHOICE_SETTING, BROWSER_EDGE));
}

std::string save_browser_choice(const store::ClientStore& store, const std::string& choice) {
    const std::string normalised = normalize_browser_choice(choice);
    store.set_setting(TAX_BROWSER_CHOICE_SETTING, normalised);
    return normalised;
}

}  // namespace vantora::tax_site
