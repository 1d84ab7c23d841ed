// The history's resend: which address and kind each path sends with, and the PDF retention.
#include "workflows/invoice_resend.h"

#include "tests/store/store_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantora::workflows {
namespace {

// Captures what reaches the send step instead of sending mail. Each call of resend() builds a new
// InvoiceResend over the same store, and its start callback appends to the shared list, so a test
// reads the sends by index in the order it made them.
class InvoiceResendTest : public store::testing::StoreTest {
  protected:
    struct Sent {
        std::string address;  // the task's, as the sender got it
        // Empty when the stored address is used, and the new address when the operator gave one.
        std::optional<std::string> recipient;
        std::string delivery;
    };
    std::vector<Sent> sent;
    InvoiceResend resend() {
        return InvoiceResend(
            store, dir.path(), {}, {}, {},
            [this](const ResendContext&, const store::TaskRecord& task,
                   const std::optional<std::string>& recipient, const std::string& delivery, ResendDone) {
                // The address is read from the task the callback receives, so a changed address
                // shows up here only if the task itself carries it.
                sent.push_back({task.buyer_email, recipient, delivery});
                return ResendStart{true, std::nullopt};
            });
    }
};

TEST_F(InvoiceResendTest, EachPathSendsItsAddressAndKind) {
    store::TaskRecord task;
    task.task_id = "t1";
    task.buyer_email = "old@buyer.cn";
    EXPECT_TRUE(resend().to_stored_address(task, {}).started);
    EXPECT_TRUE(resend().to_address(task, "new@buyer.cn", {}).started);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].address, "old@buyer.cn");
    EXPECT_FALSE(sent[0].recipient);
    EXPECT_EQ(sent[0].delivery, RESEND_ORIGINAL);
    EXPECT_EQ(sent[1].address, "new@buyer.cn");
    EXPECT_EQ(sent[1].recipient, "new@buyer.cn");
    EXPECT_EQ(sent[1].delivery, RESEND_CHANGED);

    EXPECT_FALSE(resend().hosted());
    // The next resend() works on the same store, so the saved provider alone turns hosted() true.
    store.save_email_config("official", "", "", "", "", true);
    EXPECT_TRUE(resend().hosted());
    EXPECT_EQ(normalized_resend_address(" a@b.cn "), "a@b.cn");
    // A domain without a dot gives an empty string, not an exception.
    EXPECT_EQ(normalized_resend_address("a@b"), "");
}

TEST_F(InvoiceResendTest, RetentionDaysDefaultAndKeepTheSetting) {
    EXPECT_EQ(pdf_retention_days(store), 180);
    set_pdf_retention_days(store, 30);
    EXPECT_EQ(pdf_retention_days(store), 30);
}

}  // namespace
}  // namespace vantora::workflows
