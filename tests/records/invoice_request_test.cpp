// Waiting requests read from the cloud's answer: the whole record kept, what fails the batch.
#include "records/invoice_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantora::records {
namespace {

using nlohmann::ordered_json;

// Keeps the order of the records, so comparing the result also checks the order of the list.
std::vector<std::string> ids_of(const std::vector<InvoiceRequest>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.id);
    return out;
}

TEST(InvoiceRequestRecords, TheRecordKeepsItsWholeDocumentAndTheKeysTheClientReads) {
    // The id is a number, the public_id has blanks around it and the keys are not in alphabetical
    // order, so the checks below cover conversion to text, trimming and key order.
    const std::string text = R"({"zeta":1,"id":77,"buyer":{"name":"安徽青禾"},"total_amount":"12.50",)"
                             R"("invoice_subject":{"public_id":" s-9 "},"extra":{"nested":[true,null]}})";
    const auto requests = invoice_requests_in_answer(R"({"requests":[)" + text + "]}");
    ASSERT_TRUE(requests);
    ASSERT_EQ(requests->size(), 1u);
    const InvoiceRequest& r = requests->front();
    EXPECT_EQ(r.id, "77");
    EXPECT_EQ(r.invoice_subject_id, "s-9");
    EXPECT_EQ(r.buyer_name, "安徽青禾");
    EXPECT_EQ(r.total_amount, "12.50");
    // The document must equal the input byte for byte. Unknown keys such as extra stay, and so
    // does the order: a parser that sorts keys would put buyer first and zeta last.
    EXPECT_EQ(r.document, text);
    // Reading from the answer's text and reading from a parsed value must give equal records.
    EXPECT_EQ(r, invoice_request_from_json(ordered_json::parse(text)));
}

TEST(InvoiceRequestRecords, OnlyTheAnswersOwnListIsRead) {
    struct Case {
        const char* answer;
        std::optional<std::vector<std::string>> ids;
    };
    // An empty list and no list are different results: [] gives a value without entries, while
    // null, an object, a missing key or an array at the top gives nullopt.
    const std::vector<Case> cases = {
        {R"({"requests":[{"id":"a"},{"id":"b"}],"count":2})", std::vector<std::string>{"a", "b"}},
        {R"({"requests":[]})", std::vector<std::string>{}},
        // Lists and keys of the same name deeper down are not the waiting list.
        {R"({"meta":{"requests":[{"id":"x"}]},"requests":[{"id":"a"}]})", std::vector<std::string>{"a"}},
        {R"({"pages":[[{"id":"x"}]],"requests":[{"id":"a","requests":[{"id":"y"}]}]})",
         std::vector<std::string>{"a"}},
        {R"({"requests":null})", std::nullopt},
        {R"({"requests":{"id":"a"}})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([{"id":"a"}])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const auto read = invoice_requests_in_answer(c.answer);
        ASSERT_EQ(read.has_value(), c.ids.has_value());
        if (read) {
            EXPECT_EQ(ids_of(*read), *c.ids);
        }
    }
}

TEST(InvoiceRequestRecords, AnEntryWithoutIdOrABrokenAnswerFailsTheBatch) {
    // Each bad entry follows a valid one, so the throw shows that ok-1 is not returned on its own:
    // one entry without a usable id rejects the batch.
    for (const char* bad : {R"({"buyer":"x"})", R"({"id":null})", R"({"id":""})", R"({"id":{}})",
                            R"("req-2")", R"([1])", "3"}) {
        SCOPED_TRACE(bad);
        const std::string answer = std::string(R"({"requests":[{"id":"ok-1"},)") + bad + "]}";
        EXPECT_THROW(invoice_requests_in_answer(answer), RecordError);
        EXPECT_THROW(invoice_requests_from_json(ordered_json::parse(answer)["requests"]), RecordError);
    }
    // Text that is not one complete JSON value raises the parser's own exception and not
    // RecordError. In the second text the list is already complete when the stray x comes, so the
    // reader must go on to the end of the text before it returns anything.
    for (const char* broken : {R"({"requests":[{"id":"a"})", R"({"requests":[{"id":"a"}]} x)", ""}) {
        SCOPED_TRACE(broken);
        EXPECT_THROW(invoice_requests_in_answer(broken), nlohmann::json::exception);
    }
}

}  // namespace
}  // namespace vantora::records
