#pragma once
// The merchant's catalogue and the other reference data the cloud owns, as the cloud's lists
// are read once and the store keeps them.
#include "records/record_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vantora::records {

struct SubjectRecord {
    std::string id;  // the cloud's public_id
    std::string name;
    std::string tax_id;
    std::string province;
    std::string bank_name;     // empty: the cloud sent none, a local one stays
    std::string bank_account;  // likewise
    int bank_info_preset = 0;  // 1: the tax site already holds the bank details
    std::string contact_name;
    std::string contact_phone;
    int is_default = 0;
    std::string synced_at;  // the store's; empty in get_subject_by_name
};

struct ProductRecord {
    std::string id;
    std::string name;
    std::string search_keyword;
    std::string spec;
    std::string unit;
    std::string default_quantity;
    std::string default_unit_price;
    int allow_quantity_edit = 0;
    int allow_price_edit = 1;
    int allow_amount_edit = 1;
    std::string synced_at;
};

struct QrCodeRecord {
    std::string id;
    std::string name;
    std::string invoice_subject_id;
    std::string invoice_subject_name;
    std::string default_product_id;
    std::string default_product_name;
    int allow_buyer_email_blank = 0;
    std::string scan_url;
    std::string synced_at;
};

struct TaxRegionRecord {
    std::string province;
    std::string tax_url;
};

struct AnnouncementRecord {
    std::string id;
    std::string title;
    std::string url;
    bool is_pinned = false;
    std::int64_t pin_order = 0;
    std::string active_until;
    std::string published_at;
    std::string synced_at;
};

// The cloud's lists. Anything but a list is an empty one; an entry the client cannot key (or,
// for regions and announcements, cannot show) is left out. A subject without `public_id`
// fails the whole list with RecordError.
std::vector<SubjectRecord> subjects_from_json(const nlohmann::ordered_json& list);
std::vector<ProductRecord> products_from_json(const nlohmann::ordered_json& list);
std::vector<QrCodeRecord> qrcodes_from_json(const nlohmann::ordered_json& list);
std::vector<TaxRegionRecord> tax_regions_from_json(const nlohmann::ordered_json& list);
std::vector<AnnouncementRecord> announcements_from_json(const nlohmann::ordered_json& list);

}  // namespace vantora::records
