#pragma once
// Local copies of the merchant's catalogue and the other reference data the cloud owns.
#include "records/reference.h"
#include "records/support_contact.h"

#include <string>

namespace vantora::store {

using records::AnnouncementRecord;
using records::ProductRecord;
using records::QrCodeRecord;
using records::SubjectRecord;
using records::TaxRegionRecord;

// Local bank details waiting for upload.
struct PendingSubjectUpdate {
    std::string id;
    std::string bank_name;
    std::string bank_account;
    int bank_info_preset = 0;
};

// Normalised: empty values carry the deployment's own contact.
using SupportContactRecord = records::SupportContact;

}  // namespace vantora::store
