#include "workflows/settings_payloads.h"
#include "platform/text.h"

#include "invoice_rules/line_rules.h"
#include "workflows/account_payloads.h"

namespace vantora::workflows {

using nlohmann::ordered_json;

namespace {

std::string value_of(const SettingsValues& values, const char* key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : platform::trim_blanks(it->second);
}

}  // namespace

std::vector<std::string> product_table_columns() {
    std::vector<std::string> out;
    for (const auto& column : PRODUCT_TABLE_COLUMNS) out.emplace_back(column.id);
    return out;
}

std::vector<std::string> product_table_headings() {
    std::vector<std::string> out;
    for (const auto& column : PRODUCT_TABLE_COLUMNS) out.emplace_back(column.heading);
    return out;
}

std::vector<std::pair<std::string, std::string>> product_edit_check_options() {
    return {{"allow_quantity_edit", "允许改数量"}, {"allow_price_edit", "允许改单价"}};
}

ordered_json build_subject_payload(const SettingsValues& values, bool bank_info_preset,
                                   const store::SubjectRecord* existing) {
    ordered_json payload = ordered_json::object();
    for (const char* key :
         {"name", "province", "bank_name", "bank_account", "tax_id", "contact_name", "contact_phone"}) {
        payload[key] = value_of(values, key);
    }
    if (existing && !existing->id.empty()) payload["public_id"] = existing->id;
    if (bank_info_preset && existing) {
        // Bank data already saved stays when the preset hides the entries.
        if (payload["bank_name"].get<std::string>().empty())
            payload["bank_name"] = platform::trim_blanks(existing->bank_name);
        if (payload["bank_account"].get<std::string>().empty()) {
            payload["bank_account"] = platform::trim_blanks(existing->bank_account);
        }
    }
    payload["bank_info_preset"] = bank_info_preset;
    std::vector<std::pair<const char*, const char*>> required{{"name", "主体名称"}, {"province", "省份"}};
    if (!bank_info_preset) {
        required.emplace_back("bank_name", "开户银行");
        required.emplace_back("bank_account", "银行账号");
    }
    for (const auto& [key, label] : required) {
        if (payload[key].get<std::string>().empty())
            throw SettingsValidationError(std::string(label) + "不能为空");
    }
    return payload;
}

ordered_json build_product_payload(const SettingsValues& values, const ProductFlags& flags,
                                   const store::ProductRecord* existing) {
    ordered_json payload = ordered_json::object();
    for (const char* key :
         {"name", "search_keyword", "spec", "unit", "default_quantity", "default_unit_price"}) {
        payload[key] = value_of(values, key);
    }
    payload["allow_quantity_edit"] = flags.allow_quantity_edit;
    payload["allow_price_edit"] = flags.allow_price_edit;
    payload["allow_amount_edit"] = flags.allow_amount_edit;
    if (existing && !existing->id.empty()) payload["public_id"] = existing->id;
    if (payload["name"].get<std::string>().empty()) throw SettingsValidationError("商品名称不能为空");
    if (payload["search_keyword"].get<std::string>().empty())
        throw SettingsValidationError("税局完整项目名称不能为空");
    // The defaults are decimal text for the invoice lines; a typo is caught here, not on the tax site.
    for (const auto& [key, label] :
         {std::pair{"default_quantity", "默认数量"}, std::pair{"default_unit_price", "默认单价"}}) {
        const std::string text = payload[key].get<std::string>();
        if (text.empty()) continue;
        auto value = invoice_rules::decimal_or_none(text);
        if (!value || value->sign() < 0)
            throw SettingsValidationError(std::string(label) + "必须是不小于0的数字");
    }
    return payload;
}

ordered_json build_qrcode_payload(const std::string& name, const std::string& subject_id,
                                  const std::string& product_id, bool allow_buyer_email_blank,
                                  const store::QrCodeRecord* existing) {
    ordered_json payload = {{"name", platform::trim_blanks(name)},
                            {"invoice_subject_id", subject_id},
                            {"default_product_id", product_id},
                            {"allow_buyer_email_blank", allow_buyer_email_blank}};
    if (existing && !existing->id.empty()) payload["public_id"] = existing->id;
    if (payload["name"].get<std::string>().empty()) throw SettingsValidationError("二维码名称不能为空");
    return payload;
}

}  // namespace vantora::workflows
