#pragma once
// What the settings section sends for subjects, products and QR codes, and the fixed tables
// of its pages. Pure functions: form text in, JSON out; a failed check throws with the message.
#include "store/reference_records.h"

#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantora::workflows {

class SettingsValidationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using SettingsValues = std::map<std::string, std::string>;  // a missing key counts as empty

struct SettingsColumn {
    const char* id;
    const char* heading;
    int width;
};

inline constexpr std::array<SettingsColumn, 9> SUBJECT_TABLE_COLUMNS{{
    {"is_default", "默认", 70},
    {"name", "主体名称", 220},
    {"tax_id", "税号", 180},
    {"province", "省份", 100},
    {"bank_info_preset", "预留银行", 90},
    {"bank_name", "开户银行", 200},
    {"bank_account", "银行账号", 190},
    {"contact_name", "联系人", 110},
    {"contact_phone", "电话", 130},
}};

inline constexpr std::array<SettingsColumn, 8> PRODUCT_TABLE_COLUMNS{{
    {"name", "商品名称", 190},
    {"search_keyword", "税局完整项目名称", 190},
    {"spec", "规格型号", 150},
    {"unit", "单位", 110},
    {"default_quantity", "默认数量", 110},
    {"default_unit_price", "默认单价", 110},
    {"allow_quantity_edit", "允许改数量", 110},
    {"allow_price_edit", "允许改单价", 110},
}};

inline constexpr std::array<SettingsColumn, 5> QRCODE_TABLE_COLUMNS{{
    {"name", "二维码名称", 180},
    {"invoice_subject_name", "绑定开票主体", 220},
    {"default_product_name", "默认商品", 220},
    {"allow_buyer_email_blank", "邮箱留空", 110},
    {"scan_url", "扫码链接", 520},
}};

std::vector<std::string> product_table_columns();
std::vector<std::string> product_table_headings();
// The permissions the product dialog offers: (key, label). The amount permission is not one.
std::vector<std::pair<std::string, std::string>> product_edit_check_options();

// Subject save body; `existing` is the subject being edited, if any.
nlohmann::ordered_json build_subject_payload(const SettingsValues& values, bool bank_info_preset = false,
                                             const store::SubjectRecord* existing = nullptr);

struct ProductFlags {
    bool allow_quantity_edit = true;
    bool allow_price_edit = true;
    bool allow_amount_edit = true;
};
nlohmann::ordered_json build_product_payload(const SettingsValues& values, const ProductFlags& flags,
                                             const store::ProductRecord* existing = nullptr);

nlohmann::ordered_json build_qrcode_payload(const std::string& name, const std::string& subject_id,
                                            const std::string& product_id, bool allow_buyer_email_blank,
                                            const store::QrCodeRecord* existing = nullptr);

}  // namespace vantora::workflows
