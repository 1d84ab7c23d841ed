#pragma once
// A task's invoice data in the terms of the page flows, and the pure rules the flows apply to
// what they read back from the page.
#include "store/task_record.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace vantora::tax_site::flows {

struct RpaData {
    std::string renwu_id;
    std::string client_name;
    std::string tax_id;
    std::string email;
    std::string project_name;
    std::string guige_xinghao;
    std::string danwei;
    std::string shuliang;
    std::string danjia;
    std::string jine;
    std::string merchant_name;
    std::string merchant_bank_name;
    std::string merchant_bank_account;
    bool merchant_bank_info_preset = false;
    std::string note;
};

struct MerchantProduct {
    std::string shangpin_jiancheng;
    std::string shousuo_guanjianci;
    std::string guige_xinghao;
    std::string danwei;
};

struct MerchantConfig {
    std::string shanghu_ming;
    std::vector<MerchantProduct> shangpin_list;
};

void to_json(nlohmann::ordered_json& j, const RpaData& data);
void to_json(nlohmann::ordered_json& j, const MerchantConfig& config);

// The cloud's task form (nested "buyer", "invoice_subject" and "items" objects allowed).
RpaData task_to_rpa_data(const nlohmann::ordered_json& task);
MerchantConfig task_to_merchant_config(const nlohmann::ordered_json& task);
// The stored task.
nlohmann::ordered_json task_form_of(const store::TaskRecord& task);
RpaData task_to_rpa_data(const store::TaskRecord& task);
MerchantConfig task_to_merchant_config(const store::TaskRecord& task);

// The buyer's name for log prefixes: "buyer_name", else the nested buyer's "name".
std::string buyer_label_of(const nlohmann::ordered_json& task);

// "1.0000" -> "1", "" -> "1"; text that is no number stays as it is.
std::string format_rpa_quantity(const nlohmann::ordered_json& value);
std::string format_rpa_quantity(const std::string& value);

// Truth of a cloud value: booleans, non-zero numbers, "是"/"1"/"on"/"yes"/"true".
bool truth_of(const nlohmann::ordered_json& value);

// Full-width blank to blank, ends trimmed.
std::string normalize_field_text(const std::string& text);
// Runs of white space to one blank, ends trimmed.
std::string collapse_blanks(const std::string& text);
// Equal as decimals when both parse; an empty expectation always passes.
bool same_number(const std::string& actual, const std::string& expected);

// What the pre-submit check reads from the form.
struct DetailRowState {
    std::string project_name, spec, unit, quantity, unit_price, amount, tax_rate, tax_amount;
    bool popup_visible = false;
    std::vector<std::string> messages;
};

struct BuyerState {
    std::string client_name;
    std::string tax_id;
};

// The mismatches between the form and the task, in the order the operator reads them.
std::vector<std::string> detail_mismatches(const DetailRowState& row, const BuyerState& buyer,
                                           const RpaData& data, const std::string& product_name,
                                           const std::string& search_keyword);

// The last run of 10 or more digits in the file's stem, or empty text.
// A fully digital e-invoice number: exactly 20 digits (for example 26342000002239653841). A
// shorter run, such as the issuing time 20261221102233, never counts.
bool is_digital_invoice_number(const std::string& text);
// The single 20-digit run in text that stands alone (no digit right before or after), else empty;
// two different ones give empty too.
std::string lone_invoice_number_in(const std::string& text);
// The last run of exactly 20 digits in the file name without its extension, or empty.
std::string invoice_number_from_path(const std::filesystem::path& path);
// Shown text of a result page: digits in one run of 20, or in five groups of four split by single
// blanks ("2634 2000 0022 3965 3842"), as a person reads a number.
// The number the text starts with (blanks first allowed), followed by no digit; else empty.
std::string invoice_number_at_start(const std::string& text);
// The one number in the text; none, or two different ones, give empty.
std::string lone_invoice_number_shown(const std::string& text);

// The buyer name without the characters Windows refuses in file names; "unknown_buyer" when none is left.
std::string clean_buyer_for_file_name(const std::string& buyer);

// Downloads of all days share the parent's staging folder when the folder is a day folder.
std::filesystem::path staging_folder_for(const std::filesystem::path& final_folder);
// Each task downloads into a folder of its own inside the staging folder, so a late PDF of one task
// never blocks or mixes with the next; any text of the identifier gives a safe single folder name.
std::filesystem::path task_staging_folder(const std::filesystem::path& final_folder,
                                          const std::string& task_id);

}  // namespace vantora::tax_site::flows
