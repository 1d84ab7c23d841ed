// The cloud's mail settings against a fake cloud.
#include "workflows/mail_settings.h"

#include "tests/store/store_test_support.h"
#include "tests/workflows/fake_cloud.h"

#include <gtest/gtest.h>

namespace vantora::workflows {
namespace {

// Pairs a real store with a fake cloud. Each test registers the cloud's answers, starts it, and
// builds MailSettings over both, then compares the outcome with what was written to the store.
class MailSettingsTest : public store::testing::StoreTest {
  protected:
    testing::FakeCloud cloud;
};

TEST_F(MailSettingsTest, TheQuotaIsShownAndKeptForTheStatusLine) {
    cloud.answer("GET", "/api/client/official-email/quota/",
                 {{"quota", {{"remaining_count", 12}, {"pending_delivery_count", 3}}}});
    cloud.start();
    // The cloud answers with numbers, while the outcome and the settings hold text: 12 becomes
    // "12" and 3 becomes "3".
    const MailSettingsOutcome quota = MailSettings(store, cloud.build_api()).check_official_quota();
    EXPECT_TRUE(quota.ok()) << quota.error;
    EXPECT_EQ(quota.remaining, "12");
    EXPECT_EQ(store.get_setting("official_email_remaining_count"), "12");
    EXPECT_EQ(store.get_setting("official_email_pending_delivery_count"), "3");
}

TEST_F(MailSettingsTest, ARefusedCallChangesNothingAndSaysWhy) {
    cloud.answer("GET", "/api/client/email-config/", {{"message", "服务繁忙"}}, 503);
    cloud.answer("GET", "/api/client/official-email/quota/", {{"message", "未开通官方邮件代发"}}, 400);
    cloud.start();
    const MailSettings settings(store, cloud.build_api());
    const MailSettingsOutcome quota = settings.check_official_quota();
    // The refusal's own message is passed on as the error.
    EXPECT_EQ(quota.error, "未开通官方邮件代发");
    // An empty string is what a setting that was never saved reads as, so the refused check wrote
    // no count.
    EXPECT_TRUE(store.get_setting("official_email_remaining_count").empty());
    const MailSettingsOutcome imported = settings.import_from_cloud();
    EXPECT_FALSE(imported.ok());
    // Checked apart from ok(), so a failed import also reports that nothing was changed.
    EXPECT_FALSE(imported.changed);
}

}  // namespace
}  // namespace vantora::workflows
