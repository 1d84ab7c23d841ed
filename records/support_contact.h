#pragma once
// The support contact shown on the login screen and in the shell: what the cloud tells, what
// the store keeps, and the deployment's own contact until the cloud has told another.
#include <nlohmann/json.hpp>

#include <string>

namespace vantora::records {

// A different deployment changes these here.
inline constexpr const char* SUPPORT_QQ = "800012580";
inline constexpr const char* SUPPORT_WECHAT = "vantora_kefu";
inline constexpr const char* SUPPORT_WECHAT_QR_URL =
    "https://www.vantora-invoice.com/static/support/wechat_qr.png";

struct SupportContact {
    std::string qq;
    std::string wechat;
    std::string wechat_qr_url;
    std::string config_version;
    std::string note;
    std::string updated_at;
};

void to_json(nlohmann::ordered_json& json, const SupportContact& contact);

// Accepts every spelling the cloud or the store uses; empty values take the defaults.
SupportContact normalize_support_contact(const nlohmann::ordered_json& record);

std::string support_contact_line(const SupportContact& contact);
std::string support_contact_dialog_text(const SupportContact& contact);

}  // namespace vantora::records
