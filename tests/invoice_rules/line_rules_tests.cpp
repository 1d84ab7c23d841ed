/*
 * Feeds tables of typed text through the line rules and compares the display strings that come
 * back. Number formatting is pinned first, then the arithmetic of a single line, then the
 * normalisation of a whole list, which shows the same results per line and adds a total. The last
 * test reads lines from loosely typed JSON and writes them back. The rows are independent of one
 * another, and expected values are exact strings, so a change in rounding or in trailing zeros
 * fails a row.
 */
#include "invoice_rules/line_rules.h"
#include "tests/invoice_rules/printers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantora::invoice_rules {
namespace {

// Trailing zeros, leading zeros, a plain exponent and the sign of zero all disappear, while text
// that is no finite number comes back with just its outer white space removed. The digit limit
// concerns significant digits: 1e30 is written out with thirty zeros, yet a number with 29
// significant digits stays as typed.
TEST(NumberDisplay, ShowsTheTrimmedFormOrTheTextUnchanged) {
    const std::pair<const char*, std::string> cases[] = {
        {"1.0000", "1"},
        {"1.5000", "1.5"},
        {"0.2500", "0.25"},
        {"50.50", "50.5"},
        {"20.00", "20"},
        {"0.00", "0"},
        {"abc", "abc"},
        {"1E+2", "100"},
        {"1E-7", "0.0000001"},
        {"120", "120"},
        {".5", "0.5"},
        {"5.", "5"},
        {"0010", "10"},
        {"-1.50", "-1.5"},
        {"-0.00", "0"},
        {"１２.５０", "12.5"},
        {" 12.30 ", "12.3"},
        {" abc ", "abc"},
        {"", ""},
        {"\u3000 ", ""},
        {"NaN", "NaN"},
        {"Infinity", "Infinity"},
        {"1e30", "1" + std::string(30, '0')},
        {"12345678901234567890123456789", "12345678901234567890123456789"},  // beyond 28 digits: as typed
    };
    // Both formatters get the same row, so a change to one that is not made to the other fails
    // here.
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(format_quantity_display(value), expected) << value;
        EXPECT_EQ(format_decimal_display(value), expected) << value;
    }
}

// The inputs are raw text as a user might type it, while the expected line is in display form, so
// a typed price of 40.00 is expected back as 40.
struct LineCase {
    const char* name;
    const char* quantity;
    const char* unit_price;
    const char* amount;
    // Lets the amount win over a usable price, provided the amount itself is above zero. A
    // preferred amount that is zero or blank leaves the price in charge.
    bool prefer_amount;
    RecalculatedLine expected;
};

// One of two values drives the line. A positive price gives amount = quantity x price, and
// otherwise a positive amount gives price = amount / quantity; with neither, both become 0. A
// quantity that is not a positive number counts as 1. For 160 pieces at 0.32 with amount 51.85,
// the price yields 51.2, but with the amount preferred 51.85 / 160 = 0.3240625 yields the price
// 0.324063.
TEST(RecalculateInvoiceLine, KeepsQuantityPriceAndAmountConsistent) {
    // Prices round half up to six places and money rounds half to even to two, so the money values
    // 0.125 and 0.135 become 0.12 and 0.14. A price is rounded before it is multiplied: 1.2345674
    // becomes 1.234567, and times 100000 gives 123456.7 rather than 123456.74. The digit limit
    // applies to the rounded form: the price 1e22 has 23 digits before the point and six after, 29
    // in all, and is therefore rejected.
    const LineCase cases[] = {
        {"price drives", "3", "40.00", "0", false, {"3", "40", "120"}},
        {"zero price lets the amount drive", "2", "0", "100.00", false, {"2", "50", "100"}},
        {"preferred amount wins over the price", "2", "40.00", "120.00", true, {"2", "60", "120"}},
        {"preferred amount derives the price", "160", "0.32", "51.85", true, {"160", "0.324063", "51.85"}},
        {"typed amount loses to the price", "160", "0.32", "51.85", false, {"160", "0.32", "51.2"}},
        {"money tie to even, down", "1", "0.125", "", false, {"1", "0.125", "0.12"}},
        {"money tie to even, up", "1", "0.135", "", false, {"1", "0.135", "0.14"}},
        {"amount kept to the fen, price unrounded source", "1", "", "10.005", false, {"1", "10.005", "10"}},
        {"price rounded before multiplying", "1.5", "3.3333333", "", false, {"1.5", "3.333333", "5"}},
        {"rounded price times a large quantity",
         "100000",
         "1.2345674",
         "",
         false,
         {"100000", "1.234567", "123456.7"}},
        {"price below half a step", "2", "0.0000004", "", false, {"2", "0", "0"}},
        {"price tie rounds up", "2", "0.0000005", "", false, {"2", "0.000001", "0"}},
        {"zero quantity", "0", "5", "", false, {"1", "5", "5"}},
        {"negative quantity", "-2", "5", "", false, {"1", "5", "5"}},
        {"quantity not a number", "abc", "5", "", false, {"1", "5", "5"}},
        {"everything blank", "", "", "", false, {"1", "0", "0"}},
        {"amount keeps its value though q x p differs", "3", "", "100", false, {"3", "33.333333", "100"}},
        {"negative price lets the amount drive", "2", "-5", "10", false, {"2", "5", "10"}},
        {"invalid price lets the amount drive", "2", "五", "10", false, {"2", "5", "10"}},
        {"negative amount is never used", "2", "", "-10", false, {"2", "0", "0"}},
        {"preferred but zero amount: price drives", "2", "3", "0", true, {"2", "3", "6"}},
        {"preferred but blank amount: price drives", "2", "3", "", true, {"2", "3", "6"}},
        {"quantity never rounded", "0.3333333333", "3", "", false, {"0.3333333333", "3", "1"}},
        {"quantity trimmed form", "2.500", "4", "", false, {"2.5", "4", "10"}},
        {"full-width point is not a point", "３", "４０．００", "", false, {"3", "0", "0"}},
        {"full-width digits", "３", "４０", "", false, {"3", "40", "120"}},
        {"exponent input", "1e1", "2.5E0", "", false, {"10", "2.5", "25"}},
        {"amount below half a fen still drives", "1", "", "0.004", false, {"1", "0.004", "0"}},
        {"half-up price from an amount", "2", "", "0.000001", false, {"2", "0.000001", "0"}},
        {"amount tie to even on the line", "1", "", "0.015", false, {"1", "0.015", "0.02"}},
        // The quotient is first rounded to 28 digits (…0.1234565), then half-up to six places.
        {"quotient rounded to 28 digits first",
         "4",
         "",
         "400000000000000000000.4938259",
         false,
         {"4", "100000000000000000000.123457", "400000000000000000000.49"}},
        // …and a tie at the 28th digit goes to even (…0.1234564), not up.
        {"quotient tie at 28 digits",
         "2",
         "",
         "200000000000000000000.2469129",
         false,
         {"2", "100000000000000000000.123456", "200000000000000000000.25"}},
        // Values whose rounded form needs more than 28 digits count as not numbers.
        {"amount beyond 28 digits", "1", "", "1e26", false, {"1", "0", "0"}},
        {"price beyond 28 digits falls to the amount", "1", "1e22", "7", false, {"1", "7", "7"}},
        {"product beyond 28 digits falls to the amount",
         "1e20",
         "1e6",
         "5",
         false,
         {"100000000000000000000", "0", "5"}},
        {"quantity beyond 28 digits", "1.0000000000000000000000000001", "2", "", false, {"1", "2", "2"}},
        {"largest amount whose price fits",
         "1",
         "",
         "9999999999999999999999.99",
         false,
         {"1", "9999999999999999999999.99", "9999999999999999999999.99"}},
        {"amount whose price needs 29 digits", "1", "", "10000000000000000000000", false, {"1", "0", "0"}},
    };
    // The case name is the message, since the printed values alone would not say which row failed.
    for (const auto& c : cases) {
        EXPECT_EQ(recalculate_invoice_line(c.quantity, c.unit_price, c.amount, c.prefer_amount), c.expected)
            << c.name;
    }
}

// Sets the name and the three numbers and leaves the remaining fields as the record initialises
// them. Tests that need an id or a keyword assign it afterwards.
InvoiceLine line(std::string name, std::string quantity, std::string price, std::string amount) {
    InvoiceLine result;
    result.product_name = std::move(name);
    result.quantity = std::move(quantity);
    result.unit_price = std::move(price);
    result.amount = std::move(amount);
    return result;
}

// With two named lines the total is the sum of the recalculated amounts. The first line has a zero
// price, so its amount drives and gives 100 / 2 = 50; the second has no amount, so 1 x 20 = 20,
// and the sum is 120.
TEST(NormalizeTaskEditItems, RecomputesTheTotalFromSeveralLines) {
    InvoiceLine first = line("服务A", "2", "0", "100.00");
    first.product_id = "p-1";
    first.search_keyword = "*信息技术服务*服务A";
    InvoiceLine second = line("服务B", "1", "20.00", "");
    second.product_id = "p-2";
    second.search_keyword = "*信息技术服务*服务B";
    const std::vector<InvoiceLine> input{first, second};

    const auto result = normalize_task_edit_items(input, "999", true);  // a typed total is ignored
    // A fatal check, because the indexing below needs both lines to exist.
    ASSERT_EQ(result.items.size(), 2u);
    EXPECT_EQ(result.items[0],
              (InvoiceLine{"p-1", "服务A", "*信息技术服务*服务A", "", "项", "2", "50", "100"}));
    EXPECT_EQ(result.items[1],
              (InvoiceLine{"p-2", "服务B", "*信息技术服务*服务B", "", "项", "1", "20", "20"}));
    EXPECT_EQ(result.total_amount, "120");
    EXPECT_EQ(input[0].unit_price, "0");  // the caller's lines are not changed
}

// One whole call of the normalisation: the list, the typed total and the mode go in, the surviving
// lines and the new total come out.
struct NormalizeCase {
    const char* name;
    std::vector<InvoiceLine> items;
    const char* total;
    // Takes effect when exactly one named line remains and the total is a positive number. In the
    // other rows the lines are calculated from their own values.
    bool prefer_single_total;
    // Lists just the lines that survive, in input order, so it can be shorter than the items
    // above.
    std::vector<RecalculatedLine> expected_lines;
    const char* expected_total;
};

// A driving total acts as a preferred amount: 120.00 over quantity 2 replaces the price 40 with
// 60. It is rounded to money before the price is derived, so 10.005 gives price 10 here, whereas
// the same text passed directly as a line amount gives price 10.005. Lines whose name is blank are
// dropped before lines are counted, which is why a named line beside a nameless one still follows
// the total.
TEST(NormalizeTaskEditItems, LetsASingleTotalDriveOneLine) {
    const NormalizeCase cases[] = {
        {"total drives the only line",
         {line("服务A", "2", "40.00", "80.00")},
         "120.00",
         true,
         {{"2", "60", "120"}},
         "120"},
        {"total derives an unrounded price",
         {line("服务A", "3", "0", "100.00")},
         "100.00",
         true,
         {{"3", "33.333333", "100"}},
         "100"},
        {"total rounded to the fen",
         {line("服务A", "1", "5", "")},
         "10.005",
         true,
         {{"1", "10", "10"}},
         "10"},
        {"without the mode the line drives",
         {line("服务A", "2", "40.00", "80.00")},
         "120.00",
         false,
         {{"2", "40", "80"}},
         "80"},
        {"zero total leaves the line alone",
         {line("服务A", "2", "40.00", "")},
         "0",
         true,
         {{"2", "40", "80"}},
         "80"},
        {"invalid total leaves the line alone",
         {line("服务A", "2", "40.00", "")},
         "abc",
         true,
         {{"2", "40", "80"}},
         "80"},
        {"blank total", {line("服务A", "2", "40.00", "")}, "", true, {{"2", "40", "80"}}, "80"},
        {"lines without a name do not count",
         {line("服务A", "2", "40", ""), line("\u3000", "1", "5", "")},
         "100",
         true,
         {{"2", "50", "100"}},
         "100"},
        {"several lines ignore the total",
         {line("A", "3", "40.00", ""), line("B", "1", "30.00", "")},
         "999.00",
         true,
         {{"3", "40", "120"}, {"1", "30", "30"}},
         "150"},
        {"no lines", {}, "120", true, {}, "0"},
        {"only nameless lines", {line("", "1", "5", ""), line(" ", "1", "5", "")}, "", false, {}, "0"},
        {"invalid quantity of the single line",
         {line("A", "abc", "", "")},
         "9.99",
         true,
         {{"1", "9.99", "9.99"}},
         "9.99"},
    };
    for (const auto& c : cases) {
        const auto result = normalize_task_edit_items(c.items, c.total, c.prefer_single_total);
        // Must be fatal, since the loop below indexes the expected lines by the position of the
        // result. A mismatch ends the whole test, so later rows are not run.
        ASSERT_EQ(result.items.size(), c.expected_lines.size()) << c.name;
        for (std::size_t i = 0; i < result.items.size(); ++i) {
            const auto& got = result.items[i];
            // The extra parentheses keep the commas of the braced record from being read as
            // separate macro arguments.
            EXPECT_EQ((RecalculatedLine{got.quantity, got.unit_price, got.amount}), c.expected_lines[i])
                << c.name << ", line " << i;
        }
        EXPECT_EQ(result.total_amount, c.expected_total) << c.name;
    }
}

// A unit made of spaces counts as blank and gets the default, while a padded one is kept without
// its padding. The second line has a name but no numbers, so it stays in the list with quantity 1
// and zero money and adds nothing to the total.
TEST(NormalizeTaskEditItems, TrimsTextsAndDefaultsTheUnit) {
    // Positional order is id, name, keyword, spec, unit, quantity, price, amount; the expected
    // records below rely on the same order.
    InvoiceLine input{" p-9 ", " 服务C ", " *现代服务*服务C ", " 标准版 ", "  ", "1", "9.9", ""};
    const auto result =
        normalize_task_edit_items({input, InvoiceLine{"", "服务D", "", "", " 次 ", "", "", ""}});
    ASSERT_EQ(result.items.size(), 2u);
    EXPECT_EQ(result.items[0],
              (InvoiceLine{"p-9", "服务C", "*现代服务*服务C", "标准版", "项", "1", "9.9", "9.9"}));
    EXPECT_EQ(result.items[1], (InvoiceLine{"", "服务D", "", "", "次", "1", "0", "0"}));
    EXPECT_EQ(result.total_amount, "9.9");
}

// Numbers turn into their text, and null, arrays and objects turn into empty text. An element that
// is not an object is skipped, so three elements give two lines, and a value that is not a list
// gives none. Defaults are not filled in at this stage: the missing unit and quantity stay empty.
TEST(InvoiceLineJson, ReadsCloudLinesWithoutThrowing) {
    const auto items = ordered_json::parse(R"([
        {"product_id": 7, "product_name": "服务A", "quantity": 2, "unit_price": 50.5, "amount": null,
         "spec": ["x"], "unit": {"a": 1}, "extra": "dropped"},
        "not a line",
        {"product_name": "服务B"}
    ])");
    const auto lines = invoice_lines_of(items);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (InvoiceLine{"7", "服务A", "", "", "", "2", "50.5", ""}));
    EXPECT_EQ(lines[1], (InvoiceLine{"", "服务B", "", "", "", "", "", ""}));
    EXPECT_TRUE(invoice_lines_of(ordered_json("x")).empty());

    // The conversion writes all eight fields, empty ones included, in a fixed key order that the
    // exact dump below depends on. Unknown input keys such as extra are gone by then.
    ordered_json written = lines[0];
    EXPECT_EQ(
        written.dump(),
        R"({"product_id":"7","product_name":"服务A","search_keyword":"","spec":"","unit":"","quantity":"2","unit_price":"50.5","amount":""})");
    EXPECT_EQ(written.get<InvoiceLine>(), lines[0]);
}

}  // namespace
}  // namespace vantora::invoice_rules
