/*
 * Keeps the local store in step with the cloud's subjects, products and QR codes, and fetches tax
 * regions and QR code images. Each operation runs through with_cloud, which supplies the client
 * and turns exceptions into an outcome. Operations that touch both sides call the cloud first,
 * then set cloud_done, then change the store; that flag tells with_cloud which side a failure came
 * from. The differences between the kinds sit in a table of function pointers, KindCalls, chosen
 * by calls_of.
 */
#include "workflows/catalogue.h"

#include "cloud/api_errors.h"
#include "platform/diagnostic_log.h"
#include "platform/json_fields.h"

namespace vantora::workflows {

using nlohmann::ordered_json;

namespace {

// One kind's list from the cloud into the cache; how many records it held.
template <class Record>
std::size_t cache_list(const store::ClientStore& store, const std::vector<Record>& list,
                       void (store::ClientStore::*cache)(const std::vector<Record>&) const) {
    (store.*cache)(list);
    return list.size();
}

// The subject the cloud marks as default becomes the local one; other kinds have no default.
void adopt_default(const store::ClientStore& store, const std::vector<records::SubjectRecord>& subjects) {
    // With no subject marked as default nothing is saved here, so an empty or unmarked list does
    // not clear the local default.
    for (const auto& subject : subjects)
        if (subject.is_default) store.save_default_subject(subject.id);
}
// Lets calls_for compile for every kind. For subjects the plain function above matches equally
// well and is preferred to a template.
template <class Record>
void adopt_default(const store::ClientStore&, const std::vector<Record>&) {}

// What each kind of record takes in the cloud and in the cache.
struct KindCalls {
    // Lists the kind in the cloud; `then` marks the cloud done before the cache takes the list.
    std::size_t (*fetch)(const cloud::MerchantClientApi&, const store::ClientStore&,
                         const std::function<void()>& then);
    ordered_json (cloud::MerchantClientApi::*save)(const ordered_json&) const;
    ordered_json (cloud::MerchantClientApi::*remove)(const std::string&) const;
    // The record the cloud answered a save with, into the cache.
    void (*cache_saved)(const store::ClientStore&, const ordered_json& record);
    void (store::ClientStore::*uncache)(const std::string&) const;
    // For example "subject" when the answer is {"subject": {...}}.
    const char* answer_key;  // where the saved record stands in the cloud's answer
};

// The list, parse and cache functions are template arguments because the lambdas below must
// capture nothing: only such lambdas convert to the plain function pointers of KindCalls. The
// other members are merely stored, so they come as ordinary arguments.
template <auto List, auto Parse, auto Cache>
constexpr KindCalls calls_for(ordered_json (cloud::MerchantClientApi::*save)(const ordered_json&) const,
                              ordered_json (cloud::MerchantClientApi::*remove)(const std::string&) const,
                              void (store::ClientStore::*uncache)(const std::string&) const,
                              const char* answer_key) {
    return KindCalls{[](const cloud::MerchantClientApi& api, const store::ClientStore& store,
                        const std::function<void()>& then) {
                         const auto list = (api.*List)();
                         // Has to stand between the two steps: a throw from the line above still
                         // counts as the cloud's failure, one from the lines below as the store's.
                         then();
                         const std::size_t count = cache_list(store, list, Cache);
                         adopt_default(store, list);
                         return count;
                     },
                     save,
                     remove,
                     [](const store::ClientStore& store, const ordered_json& record) {
                         // Parse reads a list, so the single record is wrapped in an array of one.
                         cache_list(store, Parse(ordered_json::array({record})), Cache);
                     },
                     uncache,
                     answer_key};
}

const KindCalls& calls_of(CatalogueKind kind) {
    using Api = cloud::MerchantClientApi;
    using Store = store::ClientStore;
    // Static, so the returned reference stays valid after the call and can be captured by the
    // operations below.
    static const KindCalls subjects =
        calls_for<&Api::fetch_subjects, &records::subjects_from_json, &Store::sync_subject_cache>(
            &Api::save_subject, &Api::delete_subject, &Store::delete_cached_subject, "subject");
    static const KindCalls products =
        calls_for<&Api::fetch_products, &records::products_from_json, &Store::sync_product_cache>(
            &Api::save_product, &Api::delete_product, &Store::delete_cached_product, "product");
    static const KindCalls qrcodes =
        calls_for<&Api::fetch_qrcodes, &records::qrcodes_from_json, &Store::sync_qrcode_cache>(
            &Api::save_qrcode, &Api::delete_qrcode, &Store::delete_cached_qrcode, "qrcode");
    switch (kind) {
        case CatalogueKind::subjects:
            return subjects;
        case CatalogueKind::products:
            return products;
        // Leaves the switch for the return at the end, which gives the function a result on every
        // path.
        case CatalogueKind::qrcodes:
            break;
    }
    return qrcodes;
}

}  // namespace

Catalogue::Catalogue(store::ClientStore store, CloudSession build_api)
    : store_(std::move(store)), build_api_(std::move(build_api)) {}

// Runs one operation and reports its end as an outcome. The client is built inside the try, so a
// failure there is worded like any other cloud failure. A call that works on the store must set
// outcome.cloud_done first, or a store error would be shown as a cloud error.
CatalogueOutcome Catalogue::with_cloud(
    const std::function<void(const cloud::MerchantClientApi&, CatalogueOutcome&)>& call,
    const std::stop_token& stop) const {
    CatalogueOutcome outcome;
    try {
        if (!build_api_) {
            outcome.error = cloud::SERVER_NO_RESPONSE_MESSAGE;
            return outcome;
        }
        call(client_for(build_api_, stop), outcome);
    } catch (const std::exception& error) {
        // The cloud's failures in its operator's words; the cache's as they are.
        outcome.error =
            outcome.cloud_done ? std::string(error.what()) : cloud::client_visible_api_error_message(error);
    }
    return outcome;
}

CatalogueOutcome Catalogue::fetch(CatalogueKind kind) const {
    const KindCalls& calls = calls_of(kind);
    return with_cloud([&](const cloud::MerchantClientApi& api, CatalogueOutcome& outcome) {
        outcome.count = calls.fetch(api, store_, [&] { outcome.cloud_done = true; });
    });
}

CatalogueOutcome Catalogue::save(CatalogueKind kind, const ordered_json& payload) const {
    const KindCalls& calls = calls_of(kind);
    return with_cloud([&](const cloud::MerchantClientApi& api, CatalogueOutcome& outcome) {
        const ordered_json answer = (api.*calls.save)(payload);
        outcome.cloud_done = true;
        const ordered_json* record = platform::field_of(answer, calls.answer_key);
        // The cloud has already saved by now, so an answer without a usable record is no error:
        // the cache is left alone and count is not set.
        if (!record || !record->is_object()) return;
        calls.cache_saved(store_, *record);
        outcome.count = 1;
    });
}

// The cloud deletes first; if it refuses, the exception skips the cache step and the local record
// stays. If only the cache step fails, the outcome carries an error with cloud_done set.
CatalogueOutcome Catalogue::remove(CatalogueKind kind, const std::string& id) const {
    const KindCalls& calls = calls_of(kind);
    return with_cloud([&](const cloud::MerchantClientApi& api, CatalogueOutcome& outcome) {
        (api.*calls.remove)(id);
        outcome.cloud_done = true;
        (store_.*calls.uncache)(id);
        outcome.count = 1;
    });
}

CatalogueOutcome Catalogue::fetch_regions(std::map<std::string, std::string>& provinces) const {
    return with_cloud([&](const cloud::MerchantClientApi& api, CatalogueOutcome& outcome) {
        const auto regions = api.fetch_tax_regions();
        outcome.cloud_done = true;
        store_.sync_tax_regions(regions);
        // Reached only after both the cloud and the store have succeeded, so on a failure of
        // either the caller's map keeps its old content.
        provinces.clear();
        for (const auto& region : regions) provinces[region.province] = region.tax_url;
        // Counts distinct provinces, not regions: three regions of which two name the same
        // province give 2, and the later tax_url of that pair is kept.
        outcome.count = provinces.size();
    });
}

CatalogueOutcome Catalogue::download_qrcode_png(const std::string& id, std::string& png) const {
    return with_cloud([&](const cloud::MerchantClientApi& api, CatalogueOutcome& outcome) {
        // Nothing goes into the store here. If the download throws, the assignment does not happen
        // and png keeps its previous value.
        png = api.download_qrcode_png(id);
        outcome.cloud_done = true;
        outcome.count = 1;
    });
}

// Passes the caller's stop token on to the client. A failure is only logged, and since nothing is
// returned, the caller cannot tell whether the cloud took the new default.
void Catalogue::tell_default_subject(const std::string& subject_id, const std::stop_token& stop) const {
    const CatalogueOutcome told = with_cloud(
        [&](const cloud::MerchantClientApi& api, CatalogueOutcome&) { api.set_default_subject(subject_id); },
        stop);
    if (!told.ok())
        platform::diagnostic_warning("workflows", "default subject not told to the cloud: " + told.error);
}

}  // namespace vantora::workflows
