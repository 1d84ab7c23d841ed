#include "tax_site/tax_config.h"

#include "tax_site/text_util.h"

#include <algorithm>

namespace vantora::tax_site {

TaxSiteConfig resolve_browser_tax_config(const TaxConfigStore& store, const std::string& subject_id,
                                         const TaxRegionFetcher& fetch_regions) {
    const TaxSiteConfig saved = store.load_tax_config();
    if (!saved.tax_url.empty()) return saved;

    std::string preferred = subject_id.empty() ? trim_blanks(store.get_setting("default_subject_id")) : subject_id;
    const auto subjects = store.list_cached_subjects();
    const CachedSubject* subject = nullptr;
    if (!preferred.empty()) {
        auto it = std::find_if(subjects.begin(), subjects.end(), [&](const auto& s) { return s.id == preferred; });
        if (it != subjects.end()) subject = &*it;
    }
    if (!subject) {
        auto it = std::find_if(subjects.begin(), subjects.end(), [](const auto& s) { return s.is_default; });
        if (it != subjects.end()) subject = &*it;
    }
    if (!subject && subjects.size() == 1) subject = &subjects.front();

    std::string province = subject ? trim_blanks(subject->province) : std::string();
    if (province.empty()) province = trim_blanks(saved.province);
    std::string url = store.get_cached_tax_url(province);
    if (url.empty() && !province.empty() && fetch_regions) {
        store.sync_tax_regions(fetch_regions());
        url = store.get_cached_tax_url(province);
    }
    if (!province.empty() && !url.empty()) store.save_tax_config(province, url);
    return {province, url};
}

}  // namespace vantora::tax_site
