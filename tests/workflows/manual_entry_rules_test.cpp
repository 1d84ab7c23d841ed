// The manual entry section's arithmetic and choices without widgets.
#include "workflows/manual_entry_rules.h"

#include <gtest/gtest.h>

namespace vantora::workflows {
namespace {

// The order matters: p1 comes first and is therefore the fallback.
const ordered_json PRODUCTS = ordered_json::parse(R"([
    {"id": "p1", "name": "服务A", "default_quantity": "1", "default_unit_price": "0"},
    {"id": "p2", "name": "服务B", "default_quantity": "1", "default_unit_price": "0"}])");
// The padding is deliberate. " s2 " must match the subject "s2" and " p2 " must come back as "p2",
// while the blank product id of s1 counts as none.
const ordered_json QRCODES = ordered_json::parse(R"([
    {"invoice_subject_id": "s1", "default_product_id": " "},
    {"invoice_subject_id": " s2 ", "default_product_id": " p2 "}])");

TEST(ManualEntryRules, DefaultProductFollowsTheSubjectsQrCodeElseTheFirstProduct) {
    struct Case {
        const char* subject;
        // A pointer, so that one case can swap in an empty product list. The list it points to has
        // to outlive the loop.
        const ordered_json* products;
        const char* expected;
    };
    const ordered_json none = ordered_json::array();
    for (const Case& c : {Case{"s2", &PRODUCTS, "p2"}, Case{"unknown", &PRODUCTS, "p1"},
                          Case{"s1", &PRODUCTS, "p1"},  // its QR code names no product
                          Case{"unknown", &none, ""}}) {
        SCOPED_TRACE(c.subject);
        // "s2" finds its QR code and gives p2. "unknown" finds none and "s1" finds a blank one, so
        // both fall back to p1; with no products at all the result is an empty string.
        EXPECT_EQ(manual_entry_default_product_for_subject(c.subject, *c.products, QRCODES), c.expected);
    }
}

TEST(ManualEntryRules, LineFromProduct) {
    struct Case {
        const char* product;
        const char* amount;
        // The values stand in this order: product id, name, search keyword, spec, unit, quantity,
        // unit price, amount.
        InvoiceLine expected;
    };
    // A missing unit becomes 项, a missing or blank quantity becomes 1, and a zero or unreadable
    // price stays blank. With a price, the amount is quantity times price: 2 × 30 gives 60. With
    // only an amount, the price is derived to six decimals: 100 / 3 gives 33.333333, and the
    // amount stays 100 instead of being multiplied back. Numbers are accepted as well as strings,
    // and trailing zeros go: 1.50 × 4 gives 6.
    const Case cases[] = {
        {R"({"id": "p", "name": "服务", "default_quantity": "2", "default_unit_price": "0.00"})",
         "",
         {"p", "服务", "", "", "项", "2", "", ""}},
        {R"({"id": "p", "name": "服务", "default_quantity": "2", "default_unit_price": "30.00"})",
         "",
         {"p", "服务", "", "", "项", "2", "30", "60"}},
        // A blank unit_price falls back to the default price; a given amount does not drive then.
        {R"({"public_id": "p", "product_name": " 服务 ", "unit_price": " ", "default_unit_price": "12.5",
             "unit": "次", "spec": "A4", "search_keyword": "纸*打印纸"})",
         "100",
         {"p", "服务", "纸*打印纸", "A4", "次", "1", "12.5", "12.5"}},
        // Without a price a positive amount derives it.
        {R"({"product_id": "p", "name": "服务", "quantity": "3", "default_unit_price": "0"})",
         "100.00",
         {"p", "服务", "", "", "项", "3", "33.333333", "100"}},
        {R"({"id": "p", "name": "服务", "default_quantity": " ", "default_unit_price": "abc"})",
         "0",
         {"p", "服务", "", "", "项", "1", "", ""}},
        {R"({"id": "p", "name": "服务", "default_quantity": 1.50, "unit_price": 4})",
         "",
         {"p", "服务", "", "", "项", "1.5", "4", "6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        EXPECT_EQ(manual_entry_line_from_product(ordered_json::parse(c.product), c.amount), c.expected);
    }
}

// Leaves keyword, spec and unit blank, so the unit seen after normalizing must have been filled in
// by the code under test.
InvoiceLine line(const char* name, const char* quantity, const char* price, const char* amount) {
    return {"p", name, "", "", "", quantity, price, amount};
}

// Lines without a product name are dropped first, then each remaining line needs a positive price
// and after that a positive amount. One bad line rejects the whole entry.
TEST(ManualEntryRules, ChecksBeforeSavingInTheirOrder) {
    struct Case {
        const char* title;
        std::vector<InvoiceLine> lines;
        const char* error;  // empty: accepted
        const char* total;
    };
    // A price of 0.001 passes the price check, but one unit of it rounds to an amount of 0, hence
    // the other message. In the accepted case 100.00 / 2 gives a price of 50, the second line adds
    // 1 × 20.00, and the nameless third line is left out, so the total is 120.
    const Case cases[] = {
        {"no lines", {}, "请至少添加一条商品明细。", ""},
        {"only lines without product", {line(" ", "1", "10", "10")}, "请至少添加一条商品明细。", ""},
        {"zero price and amount", {line("服务", "1", "0", "0")}, "商品明细单价必须大于 0。", ""},
        {"amount rounds to nothing", {line("服务", "1", "0.001", "")}, "商品明细金额必须大于 0。", ""},
        {"second line bad",
         {line("服务", "2", "0", "100.00"), line("服务", "1", "", "")},
         "商品明细单价必须大于 0。",
         ""},
        {"accepted",
         {line("服务", "2", "0", "100.00"), line("服务", "1", "20.00", ""), line("", "1", "", "")},
         "",
         "120"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        if (*c.error) {
            try {
                normalize_manual_entry_items(c.lines);
                // Reached only if nothing was thrown. An exception of another type is not caught
                // here and fails the test too.
                ADD_FAILURE() << "accepted";
            } catch (const ManualEntryInputError& error) {
                EXPECT_STREQ(error.what(), c.error);
            }
        } else {
            const ManualEntryItems items = normalize_manual_entry_items(c.lines);
            EXPECT_EQ(items.total_amount, c.total);
            // These checks are written for the one accepted case, in which two of three lines
            // remain. Another accepted case would need its own expectations.
            ASSERT_EQ(items.items.size(), 2u);
            EXPECT_EQ(items.items[0].unit_price, "50");
            EXPECT_EQ(items.items[0].unit, "项");
        }
    }
    EXPECT_EQ(manual_entry_total_text({line("服务", "2", "0", "100.00"), line("服务", "1", "20.00", "")}),
              "120");
    // Unlike normalizing, the total text does not reject an empty entry; it shows 0.
    EXPECT_EQ(manual_entry_total_text({}), "0");
}

// The price is 0 and the unit blank, so a price in the lines below comes from the recognised
// result and the unit from the default.
const ordered_json DEFAULT_PRODUCT = ordered_json::parse(R"({"id": "d1", "name": "默认服务",
    "search_keyword": "服务*默认", "spec": "", "unit": "", "default_quantity": "1", "default_unit_price": "0"})");

TEST(ManualEntryRules, AiResultIsFlattenedAndReadWithFallbacks) {
    // The same field appears at several levels to show which one wins. The record under "result"
    // is used before "data", and outer fields such as tax_no still fill what it lacks.
    const ordered_json flat = flatten_manual_entry_ai_result(ordered_json::parse(R"({
        "name": "外层公司", "tax_no": "OUTER",
        "data": {"company_name": "数据公司"},
        "result": {"buyer_name": "结果公司", "remark": "备注一", "email": "a@b.cn"}})"));
    const ManualEntryAiBuyer buyer = manual_entry_ai_buyer(flat);
    EXPECT_EQ(buyer.name, "结果公司");
    EXPECT_EQ(buyer.tax_id, "OUTER");
    EXPECT_EQ(buyer.email, "a@b.cn");
    EXPECT_EQ(buyer.note, "备注一");
    // value() gives the fallback when the key is absent, so an empty string means that "data" was
    // not merged in.
    EXPECT_EQ(flat.value("company_name", ""), "");  // only the first nested record counts

    // Text in place of a record yields an empty buyer and does not throw.
    EXPECT_EQ(manual_entry_ai_buyer(flatten_manual_entry_ai_result("not a record")).name, "");
}

TEST(ManualEntryRules, AiResultLines) {
    struct Case {
        const char* result;
        std::vector<InvoiceLine> expected;
    };
    // Without usable items, one default line with quantity 1 carries the total. An item without a
    // price or amount of its own takes the result's total: 300 / 3 gives a price of 100. An item
    // with a price ignores its stated amount: 12 × 2 gives 24, not 999. The keyword comes from the
    // default product even for x9, since the item has none.
    const Case cases[] = {
        {R"({"total_amount": "88.88"})", {{"d1", "默认服务", "服务*默认", "", "项", "1", "88.88", "88.88"}}},
        {R"({"amount": 50, "items": []})", {{"d1", "默认服务", "服务*默认", "", "项", "1", "50", "50"}}},
        // Items that are no records give the default line.
        {R"({"total_amount": "10", "items": ["x", 3]})",
         {{"d1", "默认服务", "服务*默认", "", "项", "1", "10", "10"}}},
        // The item's own fields win; blanks leave the product's; its amount, else the result's total.
        {R"({"total_amount": "300", "items": [
              {"product_name": "识别名", "spec": "大号", "unit": " ", "quantity": "3"},
              {"name": "别的服务", "id": "x9", "unit_price": "12", "quantity": "2", "amount": "999"}]})",
         {{"d1", "默认服务", "服务*默认", "大号", "项", "3", "100", "300"},
          {"x9", "别的服务", "服务*默认", "", "项", "2", "12", "24"}}},
        // A recognised quantity replaces the product's default quantity.
        {R"({"items": [{"quantity": "3", "unit_price": "10"}]})",
         {{"d1", "默认服务", "服务*默认", "", "项", "3", "10", "30"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(manual_entry_items_from_ai_result(ordered_json::parse(c.result), DEFAULT_PRODUCT),
                  c.expected);
    }
}

TEST(ManualEntryRules, AiQuotaText) {
    struct Case {
        const char* policy;
        const char* expected;
    };
    // A given remaining_quota wins, so 5 is shown and not 20 - 1. If it is null or missing, the
    // used count is subtracted from the total: 20 - 3 gives 17, and a missing used count is taken
    // as 0. Use beyond the total, 20 - 25, shows 0 and never a negative number.
    for (const Case& c : {Case{R"({"remaining_quota": 5, "total_quota": 20, "used_count": 1})", "5"},
                          Case{R"({"remaining_quota": null, "total_quota": 20, "used_count": 3})", "17"},
                          Case{R"({"total_quota": "20", "used_count": "25"})", "0"},
                          Case{R"({"total_quota": 8})", "8"}, Case{R"({})", "0"}, Case{"null", "0"}}) {
        SCOPED_TRACE(c.policy);
        EXPECT_EQ(manual_entry_ai_quota_text(ordered_json::parse(c.policy)),
                  std::string("AI识别剩余次数：") + c.expected + " 次");
    }
}

}  // namespace
}  // namespace vantora::workflows
