#include "workflows/catalogue.h"

#include "cloud/api_errors.h"
#include "platform/diagnostic_log.h"
#include "platform/json_fields.h"
#include "platform/text.h"

namespace vantora::workflows {

using nlohmann::ordered_json;

namespace {

// What each kind of record takes in the cloud and in the cache.
struct KindCalls {
    ordered_json (cloud::MerchantClientApi::*list)() const;
    ordered_json (cloud::MerchantClientApi::*save)(const ordered_json&) const;
    ordered_json (cloud::MerchantClientApi::*remove)(const std::string&) const;
    void (store::ClientStore::*cache)(const ordered_json&) const;
    void (store::ClientStore::*uncache)(const std::string&) const;
    const char* answer_key;  // where the saved record stands in the cloud's answer
};

const KindCalls& calls_of(CatalogueKind kind) {
    using Api = cloud::MerchantClientApi;
    using Store = store::ClientStore;
    static const KindCalls subjects{&Api::fetch_subjects,          &Api::save_subject,
                                    &Api::delete_subject,          &Store::sync_subject_cache,
                                    &Store::delete_cached_subject, "subject"};
    static const KindCalls products{&Api::fetch_products,          &Api::save_product,
                                    &Api::delete_product,          &Store::sync_product_cache,
                                    &Store::delete_cached_product, "product"};
    static const KindCalls qrcodes{&Api::fetch_qrcodes,          &Api::save_qrcode,
                                   &Api::delete_qrcode,          &Store::sync_qrcode_cache,
                                   &Store::delete_cached_qrcode, "qrcode"};
    switch (kind) {
        case CatalogueKind::subjects:
            return subjects;
        case CatalogueKind::products:
            return products;
        case CatalogueKind::qrcodes:
            break;
    }
    return qrcodes;
}

}  // namespace

Catalogue::Catalogue(store::ClientStore store, CloudSession build_api)
    : store_(std::move(store)), build_api_(std::move(build_api)) {}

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
        const ordered_json records = (api.*calls.list)();
        outcome.cloud_done = true;
        (store_.*calls.cache)(records);
        if (kind == CatalogueKind::subjects) {
            for (const auto& subject : records) {
                if (subject.is_object() && subject.contains("is_default") &&
                    store::truthy(subject["is_default"]))
                    store_.save_default_subject(platform::text_of(subject, "public_id"));
            }
        }
        outcome.count = records.is_array() ? records.size() : 0;
    });
}

CatalogueOutcome Catalogue::save(CatalogueKind kind, const ordered_json& payload) const {
    const KindCalls& calls = calls_of(kind);
    return with_cloud([&](const cloud::MerchantClientApi& api, CatalogueOutcome& outcome) {
        const ordered_json answer = (api.*calls.save)(payload);
        outcome.cloud_done = true;
        const ordered_json* record = platform::field_of(answer, calls.answer_key);
        if (!record || !record->is_object()) return;
        (store_.*calls.cache)(ordered_json::array({*record}));
        outcome.count = 1;
    });
}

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
        const ordered_json regions = api.fetch_tax_regions();
        outcome.cloud_done = true;
        store_.sync_tax_regions(regions);
        provinces.clear();
        for (const auto& region : regions.is_array() ? regions : ordered_json::array()) {
            const std::string province = platform::trim_blanks(platform::text_of(region, "province"));
            const std::string url = platform::trim_blanks(platform::text_of(region, "tax_url"));
            if (!province.empty() && !url.empty()) provinces[province] = url;
        }
        outcome.count = provinces.size();
    });
}

CatalogueOutcome Catalogue::download_qrcode_png(const std::string& id, std::string& png) const {
    return with_cloud([&](const cloud::MerchantClientApi& api, CatalogueOutcome& outcome) {
        png = api.download_qrcode_png(id);
        outcome.cloud_done = true;
        outcome.count = 1;
    });
}

void Catalogue::tell_default_subject(const std::string& subject_id, const std::stop_token& stop) const {
    const CatalogueOutcome told = with_cloud(
        [&](const cloud::MerchantClientApi& api, CatalogueOutcome&) { api.set_default_subject(subject_id); },
        stop);
    if (!told.ok())
        platform::diagnostic_warning("workflows", "default subject not told to the cloud: " + told.error);
}

}  // namespace vantora::workflows
