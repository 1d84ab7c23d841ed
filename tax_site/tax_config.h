#pragma once
// Which tax-site address the browser opens: the saved one, else the province of the subject in
// use looked up in the tax-region cache (filled from the cloud when the province is missing).
#include "records/reference.h"
#include "store/client_store.h"

#include <functional>
#include <string>
#include <vector>

namespace vantora::tax_site {

struct TaxSiteConfig {
    std::string province;
    std::string tax_url;
};

struct CachedSubject {
    std::string id;
    std::string province;
    bool is_default = false;
};

// The few store operations the resolution needs (settings, subject and tax-region caches).
class TaxConfigStore {
  public:
    virtual ~TaxConfigStore() = default;
    virtual TaxSiteConfig load_tax_config() const = 0;
    virtual void save_tax_config(const std::string& province, const std::string& tax_url) const = 0;
    virtual std::string get_setting(const std::string& key, const std::string& fallback = {}) const = 0;
    virtual std::vector<CachedSubject> list_cached_subjects() const = 0;
    virtual std::string get_cached_tax_url(const std::string& province) const = 0;
    virtual void sync_tax_regions(const std::vector<records::TaxRegionRecord>& regions) const = 0;
};

// Returns the cloud's tax regions; its errors reach the caller.
using TaxRegionFetcher = std::function<std::vector<records::TaxRegionRecord>()>;

TaxSiteConfig resolve_browser_tax_config(const TaxConfigStore& store, const std::string& subject_id = {},
                                         const TaxRegionFetcher& fetch_regions = {});

// The same over the client's store.
class ClientStoreTaxConfig : public TaxConfigStore {
  public:
    explicit ClientStoreTaxConfig(store::ClientStore store) : store_(std::move(store)) {}
    TaxSiteConfig load_tax_config() const override;
    void save_tax_config(const std::string& province, const std::string& tax_url) const override;
    std::string get_setting(const std::string& key, const std::string& fallback = {}) const override;
    std::vector<CachedSubject> list_cached_subjects() const override;
    std::string get_cached_tax_url(const std::string& province) const override;
    void sync_tax_regions(const std::vector<records::TaxRegionRecord>& regions) const override;

  private:
    store::ClientStore store_;
};

TaxSiteConfig resolve_browser_tax_config(const store::ClientStore& store, const std::string& subject_id = {},
                                         const TaxRegionFetcher& fetch_regions = {});

// The operator's browser choice in the setting "tax_browser_choice", always normalised.
std::string load_browser_choice(const store::ClientStore& store);
// Stores the normalised choice and returns it.
std::string save_browser_choice(const store::ClientStore& store, const std::string& choice);

}  // namespace vantora::tax_site
