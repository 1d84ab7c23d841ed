#include "records/support_contact.h"

#include "platform/json_fields.h"
#include "platform/text.h"

#include <initializer_list>

namespace vantora::records {
namespace {

std::string first_text(const nlohmann::ordered_json& record, std::initializer_list<const char*> keys,
                       const std::string& fallback) {
    for (const char* key : keys) {
        std::string value = platform::trim_blanks(platform::text_of(record, key));
        if (!value.empty()) return value;
    }
    return fallback;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const SupportContact& contact) {
    json = {{"qq", contact.qq},
            {"wechat", contact.wechat},
            {"wechat_qr_url", contact.wechat_qr_url},
            {"config_version", contact.config_version},
            {"note", contact.note},
            {"updated_at", contact.updated_at}};
}

SupportContact normalize_support_contact(const nlohmann::ordered_json& record) {
    SupportContact contact;
    contact.qq = first_text(record, {"qq"}, SUPPORT_QQ);
    contact.wechat = first_text(record, {"wechat", "wechat_id"}, SUPPORT_WECHAT);
    contact.wechat_qr_url = first_text(record, {"wechat_qr_url", "qr_url"}, SUPPORT_WECHAT_QR_URL);
    contact.config_version = first_text(record, {"config_version", "version"}, "1");
    contact.note = first_text(record, {"note"}, "");
    contact.updated_at = first_text(record, {"updated_at", "synced_at"}, "");
    return contact;
}

std::string support_contact_line(const SupportContact& contact) {
    return "客服QQ：" + contact.qq + "    微信号：" + contact.wechat;
}

std::string support_contact_dialog_text(const SupportContact& contact) {
    std::string text = "客服QQ：" + contact.qq + "\n微信号：" + contact.wechat;
    if (!contact.note.empty()) text += "\n\n" + contact.note;
    return text;
}

}  // namespace vantora::records
