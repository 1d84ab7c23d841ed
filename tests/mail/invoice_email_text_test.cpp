/*
 * Checks the subject and body built for an invoice mail, both from loose JSON tasks and from a
 * stored task record. The expected subject joins the product names with "、" and appends the total
 * in its shortest form, and the body repeats the subject. A table drives the JSON cases, a second
 * table checks the amount formatting alone, and the last test feeds the same data through the
 * record overload.
 */
#include "mail/invoice_email_text.h"

#include <gtest/gtest.h>

namespace vantora::mail {
namespace {

using json = nlohmann::ordered_json;

// Each inner pair starts with a string, so the JSON library turns the braces into an object rather
// than a nested array. The line amount of "1" differs from every total used here, so a subject
// built from line amounts would fail.
json lines(std::initializer_list<const char*> names) {
    json items = json::array();
    for (const char* name : names) items.push_back({{"product_name", name}, {"amount", "1"}});
    return items;
}

struct TextCase {
    const char* name;
    json task;
    const char* subject;
};

TEST(InvoiceEmailText, SubjectFromLinesNamesAndTotal) {
    // The product text is looked for in the lines first, then in product_name, then in
    // product_names, and falls back to "发票". A blank total counts as 0, while text that is not a
    // number is shown as it came.
    const TextCase cases[] = {
        {"lines joined",
         {{"items", lines({"咨询服务", "维护费"})}, {"total_amount", "88.50"}},
         "发票请查收-咨询服务、维护费-发票金额(88.5元)"},
        {"nothing known", json::object(), "发票请查收-发票-发票金额(0元)"},
        {"empty total", {{"total_amount", "  "}}, "发票请查收-发票-发票金额(0元)"},
        {"not a number", {{"total_amount", "abc"}}, "发票请查收-发票-发票金额(abc元)"},
        {"blank and missing line names skipped",
         {{"items",
           json::array(
               {{{"product_name", " "}}, {{"spec", "x"}}, "not an object", {{"product_name", " 软件 "}}})},
          {"total_amount", "100.00"}},
         "发票请查收-软件-发票金额(100元)"},
        {"full-width blanks trimmed",
         {{"items", lines({"\u3000咨询服务\u3000"})}, {"total_amount", "1E+2"}},
         "发票请查收-咨询服务-发票金额(100元)"},
        {"task product name when no line has one",
         {{"items", lines({""})},
          {"product_name", " 维护费 "},
          {"product_names", "其他"},
          {"total_amount", 88.5}},
         "发票请查收-维护费-发票金额(88.5元)"},
        {"product names when product name is blank",
         {{"items", "not a list"},
          {"product_name", "  "},
          {"product_names", "咨询、维护"},
          {"total_amount", " 12.340 "}},
         "发票请查收-咨询、维护-发票金额(12.34元)"},
        {"blank product names give the default",
         {{"product_names", "\t"}, {"total_amount", "0.000"}},
         "发票请查收-发票-发票金额(0元)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const InvoiceEmailText text = build_invoice_email_message(c.task);
        EXPECT_EQ(text.subject, c.subject);
        EXPECT_EQ(text.body, text.subject);
    }
}

TEST(InvoiceEmailText, ShortestAmount) {
    // Exponents are written out: "1.5e-3" moves the point three places left and gives "0.0015".
    // Text that does not parse comes back unchanged, and so does "1e99999", which would otherwise
    // expand to about 100,000 digits.
    const std::pair<const char*, const char*> cases[] = {
        {"88.50", "88.5"},    {"100.00", "100"},  {"1E+2", "100"},      {"1.20e1", "12"},
        {"1.5e-3", "0.0015"}, {"-0.50", "-0.5"},  {"+7", "7"},          {".5", "0.5"},
        {"5.", "5"},          {"007.10", "7.1"},  {"0", "0"},           {"", ""},
        {"abc", "abc"},       {"1e", "1e"},       {"12.3.4", "12.3.4"}, {"1e99999", "1e99999"},
        {"NaN", "NaN"},       {"1,000", "1,000"},
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(shortest_amount_text(given), expected) << given;
}

TEST(InvoiceEmailText, TaskRecordLeavesOutSellerAndBuyer) {
    store::TaskRecord task;
    task.buyer_name = "购方有限公司";
    task.invoice_subject_name = "销方科技有限公司";
    task.total_amount = "88.50";
    task.items = lines({"咨询服务", "维护费"});
    const InvoiceEmailText text = build_invoice_email_message(task);
    EXPECT_EQ(text.subject, "发票请查收-咨询服务、维护费-发票金额(88.5元)");
    EXPECT_EQ(text.body, text.subject);
    // Both the buyer and the seller name end in "有限公司", so this one search covers both.
    EXPECT_EQ(text.subject.find("有限公司"), std::string::npos);
}

}  // namespace
}  // namespace vantora::mail
