#include "workflows/manual_entry_rules.h"

#include "invoice_rules/line_rules.h"
#include "invoice_rules/text.h"
#include "platform/json_fields.h"

#include <initializer_list>

namespace vantora::workflows {
namespace {

using invoice_rules::Decimal;
using invoice_rules::decimal_or_none;
using invoice_rules::trim_text;

std::string trimmed(std::string_view text) { return std::string(trim_text(text)); }

std::string field_text(const ordered_json& record, const char* key) {
    return trimmed(platform::text_of(record, key));
}

// The first of the keys with a non-blank value.
std::string first_text(const ordered_json& record, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        std::string value = field_text(record, key);
        if (!value.empty()) return value;
    }
    return {};
}

bool is_positive(const std::string& text) {
    const auto value = decimal_or_none(text);
    return value && value->sign() > 0;
}

bool is_blank_value(const ordered_json& value) {
    if (value.is_null()) return true;
    if (value.is_string()) return trim_text(value.get_ref<const std::string&>()).empty();
    if (value.is_array() || value.is_object()) return value.empty();
    return false;
}

bool has_any(const ordered_json& record, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        auto it = record.find(key);
        if (it != record.end() && !is_blank_value(*it)) return true;
    }
    return false;
}

Decimal count_of(const ordered_json& policy, const char* key) {
    auto it = policy.find(key);
    if (it == policy.end()) return Decimal(0);
    return invoice_rules::decimal_of_json(*it).value_or(Decimal(0));
}

}  // namespace

std::string manual_entry_product_label(const ordered_json& product) {
    return first_text(product, {"name", "product_name"});
}

std::string manual_entry_product_id(const ordered_json& product) {
    return first_text(product, {"id", "public_id", "product_id"});
}

std::string manual_entry_subject_id(const ordered_json& subject) {
    return first_text(subject, {"id", "public_id"});
}

std::string manual_entry_default_product_for_subject(std::string_view subject_id,
                                                     const ordered_json& products,
                                                     const ordered_json& qrcodes) {
    const std::string wanted = trimmed(subject_id);
    if (qrcodes.is_array()) {
        for (const auto& qrcode : qrcodes) {
            if (field_text(qrcode, "invoice_subject_id") != wanted) continue;
            std::string product_id = field_text(qrcode, "default_product_id");
            if (!product_id.empty()) return product_id;
        }
    }
    if (products.is_array() && !products.empty()) return manual_entry_product_id(products.front());
    return {};
}

InvoiceLine manual_entry_line_from_product(const ordered_json& product, std::string_view amount) {
    std::string quantity = first_text(product, {"default_quantity", "quantity"});
    if (quantity.empty()) quantity = "1";
    std::string price = first_text(product, {"unit_price", "default_unit_price"});

    InvoiceLine line;
    line.product_id = manual_entry_product_id(product);
    line.product_name = manual_entry_product_label(product);
    line.search_keyword = platform::text_of(product, "search_keyword");
    line.spec = platform::text_of(product, "spec");
    line.unit = field_text(product, "unit");
    if (line.unit.empty()) line.unit = MANUAL_ENTRY_DEFAULT_UNIT;

    const std::string given_amount = trimmed(amount);
    if (is_positive(price) || is_positive(given_amount)) {
        // A positive default price wins; otherwise the amount derives the price.
        auto recalculated = is_positive(price)
                                ? invoice_rules::recalculate_invoice_line(quantity, price, {})
                                : invoice_rules::recalculate_invoice_line(quantity, {}, given_amount);
        line.quantity = std::move(recalculated.quantity);
        line.unit_price = std::move(recalculated.unit_price);
        line.amount = std::move(recalculated.amount);
    } else {
        // A zero price is left empty rather than shown as "0".
        line.quantity = invoice_rules::format_quantity_display(quantity);
    }
    return line;
}

ManualEntryItems normalize_manual_entry_items(const std::vector<InvoiceLine>& lines) {
    auto normalized = invoice_rules::normalize_task_edit_items(lines);
    if (normalized.items.empty()) throw ManualEntryInputError("请至少添加一条商品明细。");
    for (const auto& line : normalized.items) {
        if (!is_positive(line.quantity)) throw ManualEntryInputError("商品明细数量必须大于 0。");
        if (!is_positive(line.unit_price)) throw ManualEntryInputError("商品明细单价必须大于 0。");
        if (!is_positive(line.amount)) throw ManualEntryInputError("商品明细金额必须大于 0。");
    }
    if (!is_positive(normalized.total_amount)) throw ManualEntryInputError("开票金额必须大于 0。");
    return {std::move(normalized.items), std::move(normalized.total_amount)};
}

std::string manual_entry_total_text(const std::vector<InvoiceLine>& lines) {
    try {
        return invoice_rules::normalize_task_edit_items(lines).total_amount;
    } catch (const std::exception&) {
        return "0.00";
    }
}

ordered_json flatten_manual_entry_ai_result(const ordered_json& result) {
    ordered_json flat = result.is_object() ? result : ordered_json::object();
    for (const char* key : {"result", "data", "parsed", "invoice"}) {
        auto it = flat.find(key);
        if (it == flat.end() || !it->is_object()) continue;
        const ordered_json nested = *it;
        for (const auto& [name, value] : nested.items()) flat[name] = value;
        break;
    }
    return flat;
}

ManualEntryAiBuyer manual_entry_ai_buyer(const ordered_json& result) {
    return {first_text(result, {"buyer_name", "company_name", "name"}),
            first_text(result, {"buyer_tax_id", "tax_id", "tax_no"}),
            first_text(result, {"buyer_email", "email"}), first_text(result, {"note", "remark"})};
}

std::vector<InvoiceLine> manual_entry_items_from_ai_result(const ordered_json& result,
                                                           const ordered_json& default_product) {
    const ordered_json base = default_product.is_object() ? default_product : ordered_json::object();
    std::vector<InvoiceLine> lines;
    const ordered_json items = platform::array_of(result, "items");
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        ordered_json merged = base;
        // The recognised quantity and price replace the product's defaults under either spelling;
        // otherwise the product's default quantity would hide the quantity the text gave.
        if (has_any(item, {"quantity", "default_quantity"})) {
            merged.erase("quantity");
            merged.erase("default_quantity");
        }
        if (has_any(item, {"unit_price", "default_unit_price"})) {
            merged.erase("unit_price");
            merged.erase("default_unit_price");
        }
        for (const auto& [key, value] : item.items()) {
            if (!is_blank_value(value)) merged[key] = value;
        }
        std::string amount = first_text(item, {"amount", "total_amount"});
        if (amount.empty()) amount = field_text(result, "total_amount");
        lines.push_back(manual_entry_line_from_product(merged, amount));
    }
    if (lines.empty()) {
        lines.push_back(manual_entry_line_from_product(base, first_text(result, {"total_amount", "amount"})));
    }
    return lines;
}

std::string manual_entry_ai_quota_text(const ordered_json& policy) {
    Decimal remaining(0);
    if (policy.is_object()) {
        auto it = policy.find("remaining_quota");
        if (it != policy.end() && !it->is_null()) {
            remaining = invoice_rules::decimal_of_json(*it).value_or(Decimal(0));
        } else {
            remaining = count_of(policy, "total_quota") - count_of(policy, "used_count");
        }
    }
    if (remaining.sign() < 0) remaining = Decimal(0);
    return "AI识别剩余次数：" + remaining.to_display_text() + " 次";
}

}  // namespace vantora::workflows
