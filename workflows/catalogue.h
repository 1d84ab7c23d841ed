#pragma once
// The merchant's catalogue: invoicing subjects, products and QR codes, with the tax regions the
// subjects choose from. The cloud is the master of every record: a change goes to the cloud
// first and the local cache takes the cloud's answer. The calls wait for the cloud; run them
// off the interface thread.
#include "store/client_store.h"
#include "workflows/cloud_session.h"

#include <cstddef>
#include <functional>
#include <map>
#include <stop_token>
#include <string>

namespace vantora::workflows {

enum class CatalogueKind { subjects, products, qrcodes };

struct CatalogueOutcome {
    std::string error;        // the operator's text; empty when all went through
    bool cloud_done = false;  // the cloud took the call; an error after it is the cache's
    std::size_t count = 0;    // records the cloud listed, or 1 when a saved record was cached
    bool ok() const { return error.empty(); }
};

class Catalogue {
  public:
    Catalogue(store::ClientStore store, CloudSession build_api);

    // The cloud's list into the cache; the subject the cloud marks as default becomes the local one.
    CatalogueOutcome fetch(CatalogueKind kind) const;
    // Sends a record; the one the cloud answers with goes into the cache.
    CatalogueOutcome save(CatalogueKind kind, const nlohmann::ordered_json& payload) const;
    // Deleted in the cloud, then from the cache.
    CatalogueOutcome remove(CatalogueKind kind, const std::string& id) const;

    // The tax regions into the cache; `provinces` gets each province's tax site.
    CatalogueOutcome fetch_regions(std::map<std::string, std::string>& provinces) const;
    // The QR code's high-resolution image.
    CatalogueOutcome download_qrcode_png(const std::string& id, std::string& png) const;
    // The local default at once; the cloud hears of it as best it can.
    void tell_default_subject(const std::string& subject_id, const std::stop_token& stop) const;

  private:
    // Runs `call` with a client; cloud and cache failures become the outcome's error.
    CatalogueOutcome with_cloud(
        const std::function<void(const cloud::MerchantClientApi&, CatalogueOutcome&)>& call,
        const std::stop_token& stop = {}) const;

    store::ClientStore store_;
    CloudSession build_api_;
};

}  // namespace vantora::workflows
