#include "tax_site/flows/invoice_data.h"

#include "invoice_rules/decimal.h"
#include "platform/json_fields.h"
#include "tax_site/text_util.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <regex>

namespace vantora::tax_site::flows {

using nlohmann::ordered_json;
using platform::object_of;
using platform::text_of;

namespace {

// A, else B: B when A is missing or empty.
std::string either(const std::string& first, const std::string& second) {
    // Only a zero-length string falls through to the second value; a string of blanks counts as
    // present.
    return first.empty() ? second : first;
}

// The conversions below use this one item and ignore later ones. A missing, empty or malformed
// list gives an empty object, so the callers' defaults apply.
ordered_json first_item(const ordered_json& task) {
    const ordered_json* items = platform::field_of(task, std::string("items"));
    if (items && items->is_array() && !items->empty() && items->front().is_object()) return items->front();
    return ordered_json::object();
}

// Numbers take their JSON spelling, so 2 becomes "2". Booleans, null, arrays and objects become
// empty text, which callers treat as no value.
std::string json_text(const ordered_json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return value.dump();
    return {};
}

}  // namespace

// The JSON library finds this overload through the argument's namespace, so it has to stay beside
// the type. ordered_json keeps the keys in the order written here.
void to_json(ordered_json& j, const RpaData& d) {
    j = ordered_json{{"renwu_id", d.renwu_id},
                     {"client_name", d.client_name},
                     {"tax_id", d.tax_id},
                     {"email", d.email},
                     {"project_name", d.project_name},
                     {"guige_xinghao", d.guige_xinghao},
                     {"danwei", d.danwei},
                     {"shuliang", d.shuliang},
                     {"danjia", d.danjia},
                     {"jine", d.jine},
                     {"merchant_name", d.merchant_name},
                     {"merchant_bank_name", d.merchant_bank_name},
                     {"merchant_bank_account", d.merchant_bank_account},
                     {"merchant_bank_info_preset", d.merchant_bank_info_preset},
                     {"note", d.note}};
}

void to_json(ordered_json& j, const MerchantConfig& c) {
    // Starting from an explicit array makes an empty product list come out as [] and not null.
    ordered_json list = ordered_json::array();
    for (const auto& p : c.shangpin_list)
        list.push_back({{"shangpin_jiancheng", p.shangpin_jiancheng},
                        {"shousuo_guanjianci", p.shousuo_guanjianci},
                        {"guige_xinghao", p.guige_xinghao},
                        {"danwei", p.danwei}});
    j = ordered_json{{"shanghu_ming", c.shanghu_ming}, {"shangpin_list", std::move(list)}};
}

// Any non-zero number is true, but text must be one of the listed words after trimming and
// lower-casing: " Yes " is true, while the string "2" is false although the number 2 is true.
// Null, arrays and objects are false.
bool truth_of(const ordered_json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer()) return value.get<long long>() != 0;
    if (value.is_number()) return value.get<double>() != 0.0;
    std::string text = ascii_lower(trim_blanks(json_text(value)));
    return text == "是" || text == "1" || text == "on" || text == "yes" || text == "true";
}

// Blank input means a quantity of 1. Text that is not a number is returned trimmed, not rejected,
// so a bad value stays readable in the form and in later mismatch messages.
std::string format_rpa_quantity(const std::string& value) {
    const std::string text = trim_blanks(value);
    if (text.empty()) return "1";
    auto number = invoice_rules::Decimal::parse(text);
    if (!number) return text;
    return number->to_display_text();
}

// A JSON null, boolean or object becomes empty text first and so also gives "1".
std::string format_rpa_quantity(const ordered_json& value) { return format_rpa_quantity(json_text(value)); }

std::string buyer_label_of(const ordered_json& task) {
    return either(text_of(task, "buyer_name"), text_of(object_of(task, "buyer"), "name"));
}

// Flat keys on the task win over the nested buyer and invoice_subject objects, field by field, so
// one result may mix both sources.
RpaData task_to_rpa_data(const ordered_json& task) {
    const ordered_json item = first_item(task);
    const ordered_json buyer = object_of(task, "buyer");
    const ordered_json subject = object_of(task, "invoice_subject");
    RpaData d;
    d.renwu_id = either(text_of(task, "task_id"), text_of(task, "id"));
    d.client_name = buyer_label_of(task);
    d.tax_id = either(text_of(task, "buyer_tax_id"), text_of(buyer, "tax_id"));
    d.email = either(text_of(task, "buyer_email"), text_of(buyer, "email"));
    d.project_name = text_of(item, "product_name");
    d.guige_xinghao = text_of(item, "spec");
    d.danwei = either(text_of(item, "unit"), "项");
    d.shuliang = format_rpa_quantity(either(text_of(item, "quantity"), "1"));
    // Price and amount each fall back to the task's total. A task with only total_amount "88"
    // therefore gives quantity 1, unit price 88 and amount 88.
    d.danjia = either(text_of(item, "unit_price"), text_of(task, "total_amount"));
    d.jine = either(text_of(item, "amount"), text_of(task, "total_amount"));
    d.merchant_name = either(text_of(task, "invoice_subject_name"), text_of(subject, "name"));
    d.merchant_bank_name = either(text_of(task, "invoice_subject_bank_name"), text_of(subject, "bank_name"));
    d.merchant_bank_account =
        either(text_of(task, "invoice_subject_bank_account"), text_of(subject, "bank_account"));
    // Here presence decides, not content: a flat false wins over a nested true. With neither key
    // found, the field keeps its default.
    if (const auto* preset = platform::field_of(task, std::string("invoice_subject_bank_info_preset")))
        d.merchant_bank_info_preset = truth_of(*preset);
    else if (const auto* nested = platform::field_of(subject, std::string("bank_info_preset")))
        d.merchant_bank_info_preset = truth_of(*nested);
    d.note = text_of(task, "note");
    return d;
}

// The list always gets exactly one product, even when the task has no usable item; its name and
// keyword may then be empty. The unit default matches the one in task_to_rpa_data.
MerchantConfig task_to_merchant_config(const ordered_json& task) {
    const ordered_json item = first_item(task);
    MerchantConfig c;
    c.shanghu_ming =
        either(text_of(task, "invoice_subject_name"), text_of(object_of(task, "invoice_subject"), "name"));
    MerchantProduct p;
    p.shangpin_jiancheng = text_of(item, "product_name");
    // Without a keyword of its own, the product is searched for by its name.
    p.shousuo_guanjianci = either(text_of(item, "search_keyword"), p.shangpin_jiancheng);
    p.guige_xinghao = text_of(item, "spec");
    p.danwei = either(text_of(item, "unit"), "项");
    c.shangpin_list.push_back(std::move(p));
    return c;
}

// These keys must match those read by the JSON overloads above: a renamed one would silently take
// the fallback value. A value of items that is not an array is replaced by an empty one.
ordered_json task_form_of(const store::TaskRecord& t) {
    return ordered_json{{"task_id", t.task_id},
                        {"buyer_name", t.buyer_name},
                        {"buyer_tax_id", t.buyer_tax_id},
                        {"buyer_email", t.buyer_email},
                        {"total_amount", t.total_amount},
                        {"invoice_subject_id", t.invoice_subject_id},
                        {"invoice_subject_name", t.invoice_subject_name},
                        {"invoice_subject_bank_name", t.invoice_subject_bank_name},
                        {"invoice_subject_bank_account", t.invoice_subject_bank_account},
                        {"invoice_subject_bank_info_preset", t.invoice_subject_bank_info_preset},
                        {"items", t.items.is_array() ? t.items : ordered_json::array()},
                        {"note", t.note}};
}

RpaData task_to_rpa_data(const store::TaskRecord& task) { return task_to_rpa_data(task_form_of(task)); }
MerchantConfig task_to_merchant_config(const store::TaskRecord& task) {
    return task_to_merchant_config(task_form_of(task));
}

std::string normalize_field_text(const std::string& text) {
    std::string out;
    const std::string ideographic_space = "\xE3\x80\x80";
    for (std::size_t i = 0; i < text.size();) {
        // These three bytes are U+3000 in UTF-8. Stepping byte by byte cannot match inside another
        // character, since 0xE3 is never a continuation byte. Replacing before the trim lets
        // leading and trailing wide spaces go too.
        if (text.compare(i, 3, ideographic_space) == 0) {
            out += ' ';
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return trim_blanks(out);
}

std::string collapse_blanks(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            blank = true;
            continue;
        }
        // A gap is written only when another character follows, which drops blanks at both ends: "
        // a \n b " gives "a b".
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

bool same_number(const std::string& actual_text, const std::string& expected_text) {
    const std::string actual = normalize_field_text(actual_text);
    const std::string expected = normalize_field_text(expected_text);
    // No expectation accepts any actual value, even an unreadable one. Otherwise both sides must
    // parse to be compared as numbers; if one does not, the normalized texts must be identical.
    if (expected.empty()) return true;
    auto a = invoice_rules::Decimal::parse(actual);
    auto e = invoice_rules::Decimal::parse(expected);
    if (a && e) return *a == *e;
    return actual == expected;
}

// Every check runs, so the operator sees all differences at once; an empty result means the row
// passed. The unit price and specification are not compared.
std::vector<std::string> detail_mismatches(const DetailRowState& row, const BuyerState& buyer,
                                           const RpaData& data, const std::string& product_name,
                                           const std::string& search_keyword) {
    std::vector<std::string> errors;
    auto shown = [](const std::string& value) { return value.empty() ? std::string("<空>") : value; };
    auto text_check = [&](const std::string& label, const std::string& actual_text,
                          const std::string& expected_text) {
        const std::string actual = normalize_field_text(actual_text);
        const std::string expected = normalize_field_text(expected_text);
        if (!expected.empty() && actual != expected)
            errors.push_back(label + "不匹配：当前 " + shown(actual) + "，预期 " + expected);
    };
    auto number_check = [&](const std::string& label, const std::string& actual,
                            const std::string& expected) {
        if (!same_number(actual, expected))
            errors.push_back(label + "不匹配：当前 " + shown(normalize_field_text(actual)) + "，预期 " +
                             normalize_field_text(expected));
    };
    text_check("购方名称", buyer.client_name, data.client_name);
    text_check("购方纳税人识别号", buyer.tax_id, data.tax_id);
    const std::string keyword = normalize_field_text(search_keyword);
    // A non-blank search keyword replaces the product name as the expected text.
    text_check("项目名称", row.project_name, keyword.empty() ? product_name : keyword);
    if (row.popup_visible) errors.push_back("项目名称候选弹层仍未关闭");
    text_check("单位", row.unit, data.danwei);
    number_check("数量", row.quantity, data.shuliang);
    number_check("金额小计", row.amount, data.jine);
    // Page messages count as errors even when all values match; at most the first three are
    // quoted.
    if (!row.messages.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < row.messages.size() && i < 3; ++i)
            joined += (i ? "；" : "") + row.messages[i];
        errors.push_back("页面存在校验提示：" + joined);
    }
    return errors;
}

bool is_digital_invoice_number(const std::string& text) {
    return text.size() == 20 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {
std::vector<std::string> digit_runs(const std::string& text) {
    std::vector<std::string> runs;
    std::string run;
    for (char c : text + '.') {
        if (c >= '0' && c <= '9') {
            run += c;
        } else {
            if (!run.empty()) runs.push_back(run);
            run.clear();
        }
    }
    return runs;
}
}  // namespace

std::string lone_invoice_number_in(const std::string& text) {
    std::string found;
    for (const auto& run : digit_runs(text)) {
        if (!is_digital_invoice_number(run)) continue;
        if (!found.empty() && found != run) return {};
        found = run;
    }
    return found;
}

std::string invoice_number_from_path(const std::filesystem::path& path) {
    std::string last;
    for (const auto& run : digit_runs(utf8_of(path.filename().replace_extension())))
        if (is_digital_invoice_number(run)) last = run;
    return last;
}

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digit runs joined by single blanks, starting at pos; pos ends after the last run.
std::vector<std::string> blank_joined_runs(const std::string& text, std::size_t& pos) {
    std::vector<std::string> runs;
    while (pos < text.size() && is_digit(text[pos])) {
        std::size_t end = pos;
        while (end < text.size() && is_digit(text[end])) ++end;
        runs.push_back(text.substr(pos, end - pos));
        pos = end;
        if (pos + 1 < text.size() && text[pos] == ' ' && is_digit(text[pos + 1])) ++pos;
    }
    return runs;
}

// Numbers a chain of runs shows: a whole 20-digit run, or the chain itself as five groups of four.
std::vector<std::string> numbers_in_chain(const std::vector<std::string>& runs, bool first_only) {
    std::vector<std::string> found;
    if (runs.size() == 5 &&
        std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r.size() == 4; })) {
        std::string joined;
        for (const auto& r : runs) joined += r;
        found.push_back(joined);
        return found;
    }
    for (const auto& r : runs) {
        if (is_digital_invoice_number(r)) found.push_back(r);
        if (first_only) break;
    }
    return found;
}
}  // namespace

std::string invoice_number_at_start(const std::string& text) {
    std::size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    const auto found = numbers_in_chain(blank_joined_runs(text, pos), true);
    return found.empty() ? std::string() : found.front();
}

std::string lone_invoice_number_shown(const std::string& text) {
    std::string lone;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!is_digit(text[pos])) {
            ++pos;
            continue;
        }
        for (const auto& number : numbers_in_chain(blank_joined_runs(text, pos), false)) {
            if (!lone.empty() && lone != number) return {};
            lone = number;
        }
    }
    return lone;
}

std::string clean_buyer_for_file_name(const std::string& buyer) {
    std::string out;
    // Control characters are refused by Windows as well; a name read from the page may hold one.
    for (char c : buyer)
        if (std::string_view("<>:\"/\\|?*").find(c) == std::string_view::npos &&
            static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            out += c;
    // Trimming comes after the removal, which can expose blanks: "/ A" becomes "A". A name with
    // nothing left still gives a usable file name part.
    out = trim_blanks(out);
    return out.empty() ? "unknown_buyer" : out;
}

// A folder named like a day shares one inbox with its siblings: "/out/2024-05-01" gives
// "/out/.download_inbox", while "/out/acme" gives "/out/acme/.download_inbox". Only the digit
// pattern is tested, not whether the date exists.
std::filesystem::path staging_folder_for(const std::filesystem::path& final_folder) {
    static const std::regex day(R"(\d{4}-\d{2}-\d{2})");
    const std::filesystem::path absolute = std::filesystem::absolute(final_folder).lexically_normal();
    std::filesystem::path folder = absolute;
    // A trailing separator leaves an empty file name, which would hide the day folder from the
    // test below.
    if (!folder.has_filename()) folder = folder.parent_path();
    if (std::regex_match(utf8_of(folder.filename()), day)) return folder.parent_path() / ".download_inbox";
    return folder / ".download_inbox";
}

std::filesystem::path task_staging_folder(const std::filesystem::path& final_folder,
                                          const std::string& task_id) {
    std::string name = "task-";
    bool changed = task_id.empty();
    for (char c : task_id) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           c == '-' || c == '_';
        name += plain ? c : '_';
        changed = changed || !plain;
    }
    if (name.size() > 80) {
        name.resize(80);
        changed = true;
    }
    if (changed) {
        // Two identifiers that clean to the same text still get folders of their own.
        std::uint32_t hash = 2166136261u;
        for (unsigned char c : task_id) hash = (hash ^ c) * 16777619u;
        char tail[16];
        std::snprintf(tail, sizeof tail, "-%08x", hash);
        name += tail;
    }
    return staging_folder_for(final_folder) / name;
}

}  // namespace vantora::tax_site::flows
