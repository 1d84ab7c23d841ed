#pragma once
// Local copies of the merchant's catalogue and the other reference data the cloud owns.
#include "records/support_contact.h"

#include <cstdint>
#include <string>

namespace vantora::store {

struct SubjectRecord {
    std::string id;  // the cloud's public_id
    std::string name;
    std::string tax_id;
    std::string province;
    std::string bank_name;
    std::string bank_account;
    int bank_info_preset = 0;  // 1: the tax site already holds the bank details
    std::string contact_name;
    std::string contact_phone;
    int is_default = 0;
    std::string synced_at;  // empty in get_subject_by_name
};

// Local bank details waiting for upload.
struct PendingSubjectUpdate {
    std::string id;
    std::string bank_name;
    std::string bank_account;
    int bank_info_preset = 0;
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

// Normalised: empty values carry the deployment's own contact.
using SupportContactRecord = records::SupportContact;

}  // namespace vantora::store
