#include "records/reference.h"

#include "platform/json_fields.h"
#include "platform/text.h"

#include <charconv>
#include <cmath>
#include <initializer_list>

namespace vantora::records {
namespace {

using nlohmann::ordered_json;
using platform::field_of;
using platform::text_of;
using platform::trim_blanks;

const ordered_json& as_list(const ordered_json& value) {
    static const ordered_json empty = ordered_json::array();
    return value.is_array() ? value : empty;
}

// The trimmed text of the first key that gives a non-empty one.
std::string first_text_of(const ordered_json& record, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        std::string value = trim_blanks(text_of(record, key));
        if (!value.empty()) return value;
    }
    return {};
}

// A flag the cloud may leave out (or send as null): then the column's default applies.
int flag_or(const ordered_json& record, const char* key, bool fallback) {
    const ordered_json* value = field_of(record, key);
    if (!value || value->is_null()) return fallback ? 1 : 0;
    return platform::truthy(*value) ? 1 : 0;
}

// The cloud marks the default subject loosely: any true boolean, non-zero number or non-empty text.
int default_flag(const ordered_json& record) {
    const ordered_json* value = field_of(record, "is_default");
    if (!value) return 0;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number()) return value->get<double>() != 0.0 ? 1 : 0;
    if (value->is_string()) return value->get_ref<const std::string&>().empty() ? 0 : 1;
    return 0;
}

// The cloud's identifier of a product or QR code.
std::string record_key(const ordered_json& record) { return first_text_of(record, {"public_id", "id"}); }

std::int64_t whole_number(const ordered_json& record, const char* key) {
    const ordered_json* value = field_of(record, key);
    if (!value) return 0;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        return n > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(n);
    }
    if (value->is_number_float()) {
        const double d = value->get<double>();
        return std::isfinite(d) && std::fabs(d) < 9.0e18 ? static_cast<std::int64_t>(d) : 0;
    }
    if (!value->is_string()) return 0;
    std::string text = trim_blanks(value->get_ref<const std::string&>());
    if (!text.empty() && text[0] == '+') text.erase(0, 1);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? n : 0;
}

}  // namespace

std::vector<SubjectRecord> subjects_from_json(const ordered_json& list) {
    std::vector<SubjectRecord> out;
    for (const auto& subject : as_list(list)) {
        SubjectRecord s;
        s.id = trim_blanks(text_of(subject, "public_id"));
        if (s.id.empty()) throw RecordError("开票主体缺少 public_id，本次主体同步未保存");
        s.name = text_of(subject, "name");
        s.tax_id = text_of(subject, "tax_id");
        s.province = text_of(subject, "province");
        s.bank_name = text_of(subject, "bank_name");
        s.bank_account = text_of(subject, "bank_account");
        s.bank_info_preset = flag_or(subject, "bank_info_preset", false);
        s.contact_name = text_of(subject, "contact_name");
        s.contact_phone = text_of(subject, "contact_phone");
        s.is_default = default_flag(subject);
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<ProductRecord> products_from_json(const ordered_json& list) {
    std::vector<ProductRecord> out;
    for (const auto& product : as_list(list)) {
        ProductRecord p;
        p.id = record_key(product);
        if (p.id.empty()) continue;  // nothing to key it by; the next refresh brings it again
        p.name = text_of(product, "name");
        p.search_keyword = text_of(product, "search_keyword");
        p.spec = text_of(product, "spec");
        p.unit = text_of(product, "unit");
        if (trim_blanks(p.unit).empty()) p.unit = "项";
        p.default_quantity = text_of(product, "default_quantity", "1");
        p.default_unit_price = text_of(product, "default_unit_price", "0");
        p.allow_quantity_edit = flag_or(product, "allow_quantity_edit", false);
        p.allow_price_edit = flag_or(product, "allow_price_edit", true);
        p.allow_amount_edit = flag_or(product, "allow_amount_edit", true);
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<QrCodeRecord> qrcodes_from_json(const ordered_json& list) {
    std::vector<QrCodeRecord> out;
    for (const auto& code : as_list(list)) {
        QrCodeRecord q;
        q.id = record_key(code);
        if (q.id.empty()) continue;
        q.name = text_of(code, "name");
        q.invoice_subject_id = text_of(code, "invoice_subject_id");
        q.invoice_subject_name = text_of(code, "invoice_subject_name");
        q.default_product_id = text_of(code, "default_product_id");
        q.default_product_name = text_of(code, "default_product_name");
        q.allow_buyer_email_blank = flag_or(code, "allow_buyer_email_blank", false);
        q.scan_url = text_of(code, "scan_url");
        out.push_back(std::move(q));
    }
    return out;
}

std::vector<TaxRegionRecord> tax_regions_from_json(const ordered_json& list) {
    std::vector<TaxRegionRecord> out;
    for (const auto& region : as_list(list)) {
        TaxRegionRecord r{trim_blanks(text_of(region, "province")), trim_blanks(text_of(region, "tax_url"))};
        if (r.province.empty() || r.tax_url.empty()) continue;
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<AnnouncementRecord> announcements_from_json(const ordered_json& list) {
    std::vector<AnnouncementRecord> out;
    for (const auto& entry : as_list(list)) {
        AnnouncementRecord a;
        a.id = first_text_of(entry, {"id", "public_id"});
        a.title = trim_blanks(text_of(entry, "title"));
        a.url = trim_blanks(text_of(entry, "url"));
        if (a.id.empty() || a.title.empty() || a.url.empty()) continue;
        a.is_pinned = flag_or(entry, "is_pinned", false) != 0;
        a.pin_order = whole_number(entry, "pin_order");
        a.active_until = text_of(entry, "active_until");
        a.published_at = text_of(entry, "published_at");
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace vantora::records
