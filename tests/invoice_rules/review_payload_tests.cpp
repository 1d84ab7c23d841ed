/*
 * Follows one sample request through review: it is shown as a table row, turned into a flat
 * payload with or without edits, written back into a copy of the request, and compared with what a
 * server might answer. Most tests start from the same sample, and the apply and match tests build
 * on payloads made by the build step. Without edited lines the values keep their spelling; with
 * them the line rules recalculate everything, so the same total reads 120.00 in one case and 120
 * in the other.
 */
#include "invoice_rules/review_payload.h"
#include "tests/invoice_rules/printers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantora::invoice_rules {
namespace {

// A request as the cloud sends it.
ordered_json sample_request() {
    // Several details are there to be checked later: the trailing line break in the note, the
    // empty unit of the second line, the extra key cloud_only, and two-decimal numbers that reveal
    // whether a value was recalculated. The value is parsed anew on each call, so a test may
    // change its copy freely.
    return ordered_json::parse(R"({
        "id": "req-1",
        "buyer": {"name": "上海某某科技有限公司", "tax_id": "91310000MA1FL0001X", "email": "buyer@example.com",
                  "phone": "13800000000"},
        "account": {"username": "buyer01"},
        "invoice_subject": {"id": "s-1", "name": "销方公司", "tax_id": "91310000MA1FL0002Y"},
        "total_amount": "120.00",
        "note": "合同号 A-1\n",
        "items": [
            {"product_id": "p-1", "product_name": "服务A", "search_keyword": "*信息技术服务*服务A", "spec": "",
             "unit": "次", "quantity": "2", "unit_price": "50.00", "amount": "100.00", "cloud_only": 1},
            {"product_id": "p-2", "product_name": "服务B", "search_keyword": "*信息技术服务*服务B", "spec": "",
             "unit": "", "quantity": "1", "unit_price": "20.00", "amount": "20.00"}
        ],
        "created_at": "2026-07-28T09:32:04+00:00",
        "status": "submitted"
    })");
}

// Stands for a line from the edit form. The unit and the spec are left as the record initialises
// them.
InvoiceLine edit_line(std::string id, std::string name, std::string quantity, std::string price,
                      std::string amount) {
    InvoiceLine line;
    line.product_id = std::move(id);
    line.product_name = std::move(name);
    // Reads the stored name, because the parameter has already been moved from.
    line.search_keyword = "*信息技术服务*" + line.product_name;
    line.quantity = std::move(quantity);
    line.unit_price = std::move(price);
    line.amount = std::move(amount);
    return line;
}

// Returns the keys in stored order, which ordered_json keeps, so comparing the result also catches
// keys that changed places.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// The values of the lines are joined with a slash in line order, and numbers appear trimmed, so
// 50.00 and 20.00 read as 50 / 20.
TEST(ReviewTableValues, ShowsOneRowPerRequest) {
    EXPECT_EQ(review_table_values(sample_request()),
              (ReviewTableValues{"req-1", "上海某某科技有限公司", "91310000MA1FL0001X", "buyer@example.com",
                                 "服务A / 服务B", "2 / 1", "50 / 20", "120"}));

    // Same buyer twice stays two rows, told apart by their ids.
    auto other = sample_request();
    // A numeric id must come out as text.
    other["id"] = 42;
    EXPECT_EQ(review_table_values(other).id, "42");
    EXPECT_EQ(review_table_values(other).buyer_name, review_table_values(sample_request()).buyer_name);
}

// Numbers are accepted where text is expected, so a tax id of 123 is shown, while null, lists and
// wrongly placed text read as empty. List elements that are not objects are skipped, but an object
// without a usable name keeps its place: the names read "A / ", which keeps them aligned with the
// quantities "2 / abc".
TEST(ReviewTableValues, TreatsWrongTypesAndNullsAsAbsent) {
    const std::pair<const char*, ReviewTableValues> cases[] = {
        {R"({})", {"", "", "", "", "", "", "", ""}},
        {R"({"id": null, "buyer": "张三", "items": "服务A", "total_amount": null})",
         {"", "", "", "", "", "", "", ""}},
        {R"({"buyer": {"name": null, "tax_id": 123, "email": ["x"]}, "items": [null, "x", {"product_name": "A"}]})",
         {"", "", "123", "", "A", "", "", ""}},
        {R"({"items": [{"product_name": "A", "quantity": 2, "unit_price": 50.5}, {"product_name": null,
             "quantity": "abc", "unit_price": "0.2500"}], "total_amount": 120.5})",
         {"", "", "", "", "A / ", "2 / abc", "50.5 / 0.25", "120.5"}},
    };
    for (const auto& [request, expected] : cases) {
        EXPECT_EQ(review_table_values(ordered_json::parse(request)), expected) << request;
    }
    // A request that is not an object gives an empty row instead of an exception.
    EXPECT_EQ(review_table_values(ordered_json::parse("[1, 2]")), (ReviewTableValues{}));
}

// With no edits given, the lines and the total are taken over as text, so 50.00 is not shortened
// to 50. What does change is small: outer white space goes, keys outside the payload's own set are
// dropped, and the empty unit receives its default.
TEST(BuildReviewPayload, TakesAnUneditedRequestAsItIs) {
    const auto payload = build_review_payload(sample_request());
    EXPECT_EQ(keys_of(payload), (std::vector<std::string>{"buyer_name", "buyer_tax_id", "buyer_email",
                                                          "buyer_phone", "total_amount", "note", "items"}));
    EXPECT_EQ(payload["buyer_name"], "上海某某科技有限公司");
    EXPECT_EQ(payload["buyer_phone"], "13800000000");
    EXPECT_EQ(payload["total_amount"], "120.00");  // not recalculated
    EXPECT_EQ(payload["note"], "合同号 A-1");      // trailing newline of the text field dropped
    ASSERT_EQ(payload["items"].size(), 2u);
    EXPECT_EQ(keys_of(payload["items"][0]),
              (std::vector<std::string>{"product_id", "product_name", "search_keyword", "spec", "unit",
                                        "quantity", "unit_price", "amount"}));
    EXPECT_EQ(payload["items"][0]["unit_price"], "50.00");
    EXPECT_EQ(payload["items"][1]["unit"], "项");
}

// Gaps are filled without any calculation. The blank quantity becomes 1, the null price becomes 0,
// and the blank amount takes the request's total, 88.00, although a second line with its own
// amount exists. A price derived from that amount would have been 88.
TEST(BuildReviewPayload, FillsEmptyLineValuesOfAnUneditedRequest) {
    auto request = ordered_json::parse(R"({"total_amount": " 88.00 ", "items": [
        {"product_name": " 服务A ", "quantity": "", "unit_price": null, "amount": "  "},
        {"product_name": "服务B", "quantity": 3, "unit_price": 29.3, "amount": 87.9}, "ignored"]})");
    const auto payload = build_review_payload(request);
    EXPECT_EQ(
        payload["items"].dump(),
        R"([{"product_id":"","product_name":"服务A","search_keyword":"","spec":"","unit":"项","quantity":"1","unit_price":"0","amount":"88.00"},)"
        R"({"product_id":"","product_name":"服务B","search_keyword":"","spec":"","unit":"项","quantity":"3","unit_price":"29.3","amount":"87.9"}])");
    // The key is present with empty text even though the request has no buyer at all.
    EXPECT_EQ(payload["buyer_name"], "");
    EXPECT_EQ(payload["total_amount"], "88.00");
}

// A set of edited lines with a typed total, and the numbers expected in the finished payload.
struct EditCase {
    const char* name;
    std::vector<InvoiceLine> items;
    // Typed text that is always set on the edits in this test, so an empty string here means an
    // emptied total, not a missing one.
    const char* total;
    std::vector<RecalculatedLine> expected_lines;
    const char* expected_total;
};

// Two named lines keep their own arithmetic, so 3 x 40 + 1 x 30 = 150 stands against a typed
// 999.00. A single named line follows the typed total: 160.00 over quantity 2 turns the price 50
// into 80. In the last row the total was emptied, so the request's 120.00 does not step in and the
// remaining line gives 1 x 5 = 5.
TEST(BuildReviewPayload, NormalisesEditedLinesAgainstTheTypedTotal) {
    const EditCase cases[] = {
        {"two lines keep their amounts",
         {edit_line("p-1", "服务A", "2", "50.50", "101.00"),
          edit_line("p-2", "服务B", "1", "20.00", "20.00")},
         "121.00",
         {{"2", "50.5", "101"}, {"1", "20", "20"}},
         "121"},
        {"two lines ignore a typed total",
         {edit_line("p-1", "服务A", "3", "40.00", ""), edit_line("p-2", "服务B", "1", "30.00", "")},
         "999.00",
         {{"3", "40", "120"}, {"1", "30", "30"}},
         "150"},
        {"one line follows the total",
         {edit_line("p-1", "服务A", "2", "50.00", "100.00")},
         "160.00",
         {{"2", "80", "160"}},
         "160"},
        {"one line without a price",
         {edit_line("p-1", "服务A", "3", "0", "100.00")},
         "100.00",
         {{"3", "33.333333", "100"}},
         "100"},
        {"one line with a fractional price",
         {edit_line("p-1", "服务A", "160", "0.32", "51.20")},
         "51.85",
         {{"160", "0.324063", "51.85"}},
         "51.85"},
        {"nameless lines disappear",
         {edit_line("p-1", "", "1", "5", ""), edit_line("p-2", "服务B", "1", "5", "")},
         "",
         {{"1", "5", "5"}},
         "5"},
    };
    for (const auto& c : cases) {
        // Fields left unassigned count as not edited and fall back to the request, which the check
        // of the tax id relies on.
        ReviewEdits edits;
        edits.buyer_name = " 北京某某有限公司 ";
        edits.buyer_email = "new@example.com";
        edits.total_amount = c.total;
        edits.items = c.items;
        const auto payload = build_review_payload(sample_request(), edits);

        EXPECT_EQ(payload["buyer_name"], "北京某某有限公司") << c.name;
        EXPECT_EQ(payload["buyer_email"], "new@example.com") << c.name;
        EXPECT_EQ(payload["buyer_tax_id"], "91310000MA1FL0001X") << c.name;  // not edited: from the request
        EXPECT_EQ(payload["total_amount"], c.expected_total) << c.name;
        ASSERT_EQ(payload["items"].size(), c.expected_lines.size()) << c.name;
        // Counts payload lines separately from input lines, because nameless inputs have no
        // counterpart in the payload. In the last row p-2 is the second input but is found at
        // index 0.
        std::size_t expected_index = 0;
        for (const auto& input : c.items) {
            if (input.product_name.empty()) continue;
            const auto& got = payload["items"][expected_index];
            EXPECT_EQ(got["product_id"], input.product_id) << c.name;
            EXPECT_EQ(got["search_keyword"], input.search_keyword) << c.name;
            // Equality of the text matters here, not equality by value: 50.50 left untrimmed would
            // fail.
            EXPECT_EQ((RecalculatedLine{got["quantity"], got["unit_price"], got["amount"]}),
                      c.expected_lines[expected_index])
                << c.name << ", line " << expected_index;
            ++expected_index;
        }
    }
}

// Leaving a field unset differs from setting it to empty text. With no total typed, the request's
// 120.00 overrides the line's own 2 x 40 = 80. A note set to empty text replaces the old note
// instead of falling back to it.
TEST(BuildReviewPayload, EditedLinesUseTheRequestTotalWhenNoneIsTyped) {
    ReviewEdits edits;
    edits.items = std::vector<InvoiceLine>{edit_line("p-1", "服务A", "2", "40", "")};
    EXPECT_EQ(build_review_payload(sample_request(), edits)["total_amount"],
              "120");  // the request's 120.00 drives
    edits.note = "";
    EXPECT_EQ(build_review_payload(sample_request(), edits)["note"], "");  // an emptied note is an edit
}

// The flat buyer keys go back into the nested buyer record, and the lines are replaced as a whole.
// Everything the payload has no key for, such as the account and the status, must survive from the
// request.
TEST(ApplyReviewPayload, PutsThePayloadIntoACopyOfTheRequest) {
    const auto request = sample_request();
    ReviewEdits edits;
    edits.buyer_name = "北京某某有限公司";
    edits.total_amount = "88";
    edits.items = std::vector<InvoiceLine>{edit_line("p-9", "服务C", "1", "88", "")};
    auto payload = build_review_payload(request, edits);
    // A key that belongs to the submission and not to the request; it must not end up in the
    // updated copy.
    payload["request_id"] = "req-1";

    const auto updated = apply_review_payload_to_request(request, payload);
    EXPECT_EQ(request, sample_request());  // input unchanged
    EXPECT_EQ(updated["buyer"]["name"], "北京某某有限公司");
    EXPECT_EQ(updated["buyer"]["email"], "buyer@example.com");
    EXPECT_EQ(updated["total_amount"], "88");
    EXPECT_EQ(updated["items"], payload["items"]);
    for (const char* kept : {"id", "account", "invoice_subject", "created_at", "status"}) {
        EXPECT_EQ(updated[kept], request[kept]) << kept;
    }
    EXPECT_FALSE(updated.contains("request_id"));
    // Ties the two steps together: a request that has just received a payload must count as
    // matching it, or a faithful server answer would be refused.
    EXPECT_TRUE(request_matches_review_payload(updated, payload));
}

// A key missing from the payload leaves the old value alone, so a payload with just a note cannot
// blank the buyer or the total.
TEST(ApplyReviewPayload, KeepsWhatThePayloadDoesNotCarry) {
    const auto request = sample_request();
    const auto updated =
        apply_review_payload_to_request(request, ordered_json::parse(R"({"note": "新备注", "items": "x"})"));
    EXPECT_EQ(updated["note"], "新备注");
    EXPECT_EQ(updated["buyer"], request["buyer"]);
    EXPECT_EQ(updated["items"], request["items"]);  // not a list: lines untouched
    EXPECT_EQ(updated["total_amount"], "120.00");
}

// A buyer that is missing, null or plain text is replaced by a fresh record holding just the keys
// the payload carries. No empty tax id or e-mail is added.
TEST(ApplyReviewPayload, GivesTheRequestABuyerRecord) {
    const auto payload = ordered_json::parse(R"({"buyer_name": "张三", "buyer_phone": "139"})");
    for (const char* request :
         {R"({"id": "r"})", R"({"id": "r", "buyer": "张三"})", R"({"id": "r", "buyer": null})"}) {
        const auto updated = apply_review_payload_to_request(ordered_json::parse(request), payload);
        EXPECT_EQ(updated["buyer"], ordered_json::parse(R"({"name": "张三", "phone": "139"})")) << request;
        EXPECT_TRUE(request_matches_review_payload(updated, payload)) << request;
    }
}

// Describes one server answer as a difference from the faithful one.
struct MatchCase {
    const char* name;
    const char* server_change;  // merged into the request built from the payload
    bool matches;
};

// Numbers are compared by value, so 120.00, "120" and the JSON number 120 agree, while buyer texts
// are compared exactly apart from outer white space. Lines must agree in count and in their
// numbers; a different or missing product name or id does not matter, because the server may store
// its own name for the product.
TEST(RequestMatchesReviewPayload, AdoptsOnlyAnswersThatHoldWhatWasSent) {
    const auto payload = build_review_payload(sample_request());
    const MatchCase cases[] = {
        {"the same", R"({})", true},
        {"total in another spelling", R"({"total_amount": "120"})", true},
        {"total as a JSON number", R"({"total_amount": 120})", true},
        {"another total", R"({"total_amount": "88.00"})", false},
        {"buyer name padded", R"({"buyer": {"name": " 上海某某科技有限公司 "}})", true},
        {"buyer e-mail in other case", R"({"buyer": {"email": "Buyer@example.com"}})", false},
        {"buyer phone lost", R"({"buyer": {"phone": null}})", false},
        {"buyer not a record", R"({"buyer": "上海某某科技有限公司"})", false},
        {"another note", R"({"note": "别的"})", false},
        {"canonical product name", R"({"items": [{"product_name": "信息技术服务", "quantity": "2.00",
            "unit_price": "50", "amount": "100"}, {"quantity": 1, "unit_price": 20, "amount": 20}]})",
         true},
        {"another amount", R"({"items": [{"quantity": "2", "unit_price": "50", "amount": "100.01"},
            {"quantity": "1", "unit_price": "20", "amount": "20"}]})",
         false},
        {"fewer lines", R"({"items": [{"quantity": "2", "unit_price": "50", "amount": "100"}]})", false},
        {"lines not a list", R"({"items": null})", false},
    };
    for (const auto& c : cases) {
        // Starts from the answer that holds exactly what was sent, so a row fails to match because
        // of its own change alone.
        auto server = apply_review_payload_to_request(sample_request(), payload);
        // A merge patch joins objects key by key but replaces lists whole, so a row that changes
        // the lines has to spell out both of them. A null removes the key, which is how the phone
        // gets lost.
        server.merge_patch(ordered_json::parse(c.server_change));
        // The patch has removed the key at this point, so the null is put in by hand to test a key
        // that is present without being a list. The string_view makes the comparison look at the
        // characters and not at the pointers.
        if (c.server_change == std::string_view(R"({"items": null})")) server["items"] = nullptr;
        EXPECT_EQ(request_matches_review_payload(server, payload), c.matches) << c.name;
    }
}

// Keys the payload lacks are not compared, and keys that are not part of the request's content,
// such as attempts, are ignored. A null tax id is still carried: it reads as empty text and so
// differs from the stored id. Likewise, text in place of the lines is skipped, but an empty list
// is a real claim that fails against two lines.
TEST(RequestMatchesReviewPayload, ChecksOnlyWhatThePayloadCarries) {
    const auto request = sample_request();
    const std::pair<const char*, bool> cases[] = {
        {R"({})", true},
        {R"({"request_id": "other", "local_operation_id": "x", "attempts": 3})", true},
        {R"({"total_amount": "120"})", true},
        {R"({"total_amount": "一百二十"})", false},
        {R"({"buyer_name": "上海某某科技有限公司", "note": "合同号 A-1"})", true},
        {R"({"buyer_tax_id": null})", false},  // an absent value reads as empty text
        {R"({"items": "not a list"})", true},
        {R"({"items": []})", false},
    };
    for (const auto& [payload, matches] : cases) {
        EXPECT_EQ(request_matches_review_payload(request, ordered_json::parse(payload)), matches) << payload;
    }
}

// The text check ignores outer white space but not letter case or digit form. The decimal check
// compares exact values and falls back to the text when the values are not numbers, so abc matches
// abc, and blank does not match 0. The pair 0.1 and 0.10000000000000001 would be equal as doubles,
// so this row fails if the comparison ever goes through floating point.
TEST(ReviewPayloadComparison, MatchesTextExactlyAndNumbersByValue) {
    struct Case {
        const char* actual;
        const char* expected;
        bool text;
        bool decimal;
    };
    const Case cases[] = {
        {"120.00", "120", false, true}, {"1E+2", "100", false, true},
        {" 120 ", "120", true, true},   {"abc", "abc", true, true},
        {"abc", "ABC", false, false},   {"", "", true, true},
        {"", "0", false, false},        {"0.1", "0.10000000000000001", false, false},
        {"１２０", "120", false, true}, {"NaN", "NaN", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(review_payload_text_matches(c.actual, c.expected), c.text)
            << c.actual << " / " << c.expected;
        EXPECT_EQ(review_payload_decimal_matches(c.actual, c.expected), c.decimal)
            << c.actual << " / " << c.expected;
    }
}

}  // namespace
}  // namespace vantora::invoice_rules
