// The account calls against a fake cloud: before a login at an address, after it through the session.
#include "workflows/account.h"

#include "cloud/api_errors.h"
#include "cloud/base_url.h"
#include "tests/workflows/fake_cloud.h"

#include <gtest/gtest.h>

namespace vantora::workflows {
namespace {

using nlohmann::ordered_json;

std::string address_of(const CloudSession& session) { return session().config().base_url; }

TEST(AccountAccess, LoginSendsTheDeviceAndTheClientsVersionToTheGivenAddress) {
    testing::FakeCloud cloud;
    cloud.answer("POST", "/api/client/login/", {{"device_id", "d1"}, {"device_token", "t1"}});
    cloud.answer("POST", "/api/client/register/", {{"message", "账号已存在"}}, 400);
    cloud.start();
    const AccountAccess access(address_of(cloud.build_api()), "0.2.76");
    EXPECT_EQ(access.login("demo", "secret", "前台电脑", "uid-1").value("device_token", ""), "t1");
    const ordered_json sent =
        ordered_json::parse(cloud.received().at(0).substr(cloud.received()[0].find(' ') + 1));
    EXPECT_EQ(sent, (ordered_json{{"username", "demo"},
                                  {"password", "secret"},
                                  {"device_name", "前台电脑"},
                                  {"device_uid", "uid-1"},
                                  {"version", "0.2.76"}}));
    EXPECT_THROW(access.register_account({{"username", "demo"}}), cloud::MerchantClientApiError);
}

TEST(AccountAccess, AnEmptyAddressIsTheDefaultOne) {
    EXPECT_EQ(AccountAccess("", "1").base_url(), cloud::default_api_base_url());
}

TEST(Account, TheProfileCallsAnswerWithTheRecordOrTheOperatorsReason) {
    testing::FakeCloud cloud;
    cloud.answer("GET", "/api/client/account/profile/",
                 {{"profile", {{"username", "demo"}, {"phone", "138"}}}});
    cloud.answer("POST", "/api/client/account/password/change/", {{"message", "当前密码不正确"}}, 400);
    cloud.start();
    const Account account(cloud.build_api());
    const AccountOutcome profile = account.fetch_profile();
    EXPECT_TRUE(profile.ok()) << profile.error;
    EXPECT_EQ(profile.answer.value("phone", ""), "138");
    const AccountOutcome refused = account.change_password({{"old_password", "x"}});
    EXPECT_EQ(refused.error, "当前密码不正确");

    EXPECT_EQ(Account({}).fetch_profile().error, cloud::SERVER_NO_RESPONSE_MESSAGE)
        << "no session, nothing sent";
}

}  // namespace
}  // namespace vantora::workflows
