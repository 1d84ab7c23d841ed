// Base URL defaults and operator-facing error texts.
#include "cloud/base_url.h"
#include "cloud/deployment.h"
#include "cloud/merchant_client_api.h"

#include <gtest/gtest.h>

#include <map>

namespace vantora::cloud {
namespace {

// Tables of inputs and expected results for the helpers that pick the API address, word errors for
// the operator and fill in the support contact. The address tests build on one another: a default
// comes from environment lookups, normalising swaps a legacy address for that default, and the
// session config falls back to it when given a blank. Where the default is expected, the tests
// call default_api_base_url() instead of spelling it out, so they hold whatever it returns. The
// contact tests first settle how loose JSON becomes a contact, then how a contact becomes text.
TEST(DefaultApiBaseUrl, BuiltFromTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string expected;
    };
    // A full CLIENT_API_BASE_URL beats PUBLIC_API_HOST, which beats "api." plus
    // PUBLIC_ROOT_DOMAIN. Blank counts as unset: the third row skips its three spaces and uses the
    // http scheme with the default host. Outer spaces and trailing slashes go, but a path such as
    // /prefix stays.
    const std::vector<Case> cases = {
        {{}, "https://api.vantora-invoice.com"},
        {{{"CLIENT_API_BASE_URL", "  http://127.0.0.1:8765// "}}, "http://127.0.0.1:8765"},
        {{{"CLIENT_API_BASE_URL", "   "}, {"PUBLIC_SCHEME", "http"}}, "http://api.vantora-invoice.com"},
        {{{"PUBLIC_ROOT_DOMAIN", "example.cn"}}, "https://api.example.cn"},
        {{{"PUBLIC_ROOT_DOMAIN", "example.cn"}, {"PUBLIC_API_HOST", " gw.example.cn/ "}},
         "https://gw.example.cn"},
        {{{"CLIENT_API_BASE_URL", "https://a.cn/prefix/"}, {"PUBLIC_API_HOST", "ignored"}},
         "https://a.cn/prefix"},
    };
    for (const auto& c : cases) {
        // Lookups read the row's map, not the process environment, so the machine's own variables
        // cannot change the outcome. A missing name gives nullopt, which is distinct from a
        // variable set to blanks.
        auto lookup = [&](const char* name) -> std::optional<std::string> {
            auto it = c.environment.find(name);
            if (it == c.environment.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(build_default_api_base_url(lookup), c.expected);
    }
}

// The whole address must match once spaces and trailing slashes are gone, so legacy + "/api" is
// kept. Blank input stays empty here; it is session_client_config that turns it into the default.
TEST(NormalizeClientBaseUrl, ReplacesOnlyTheLegacyAddress) {
    // Needs at least one entry in LEGACY_BASE_URLS; the rows exercise just the first.
    const std::string legacy = deployment::LEGACY_BASE_URLS[0];
    const std::vector<std::pair<std::string, std::string>> cases = {
        {legacy, default_api_base_url()},
        {legacy + "/", default_api_base_url()},
        {"  " + legacy + "//  ", default_api_base_url()},
        {"http://127.0.0.1:8765/", "http://127.0.0.1:8765"},
        {" https://api.example.cn ", "https://api.example.cn"},
        {legacy + "/api", legacy + "/api"},
        {"", ""},
        {"  ", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(normalize_client_base_url(input), expected) << input;
}

// The workers and the window build their clients from the same saved session alike.
TEST(SessionClientConfig, TheSavedBaseUrlIsNormalisedAndEmptyMeansTheDefault) {
    const std::string legacy = deployment::LEGACY_BASE_URLS[0];
    for (const std::string& saved : {std::string(), std::string("  "), legacy, legacy + "/ "})
        EXPECT_EQ(session_client_config(saved, "d", "t", "0.2.76").base_url, default_api_base_url()) << saved;
    EXPECT_EQ(session_client_config(" http://127.0.0.1:8765// ", "d", "t", "0.2.76").base_url,
              "http://127.0.0.1:8765");
    auto config = session_client_config("http://127.0.0.1:8765", "d", "t", "0.2.76");
    EXPECT_EQ(config.base_url, "http://127.0.0.1:8765");
    EXPECT_EQ(config.device_id, "d");
    EXPECT_EQ(config.device_token, "t");
    EXPECT_EQ(config.client_version, "0.2.76");
    EXPECT_EQ(config.timeout, 30);
}

TEST(ClientVisibleApiErrorMessage, NoAnswerBecomesNoResponseAndAnythingElseKeepsItsText) {
    struct Case {
        CloudFailure kind;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {CloudFailure::network, "网络连接失败: 无法连接到服务器（127.0.0.1:1）", SERVER_NO_RESPONSE_MESSAGE},
        {CloudFailure::timed_out, "网络连接失败: 连接超时（127.0.0.1:1）", SERVER_NO_RESPONSE_MESSAGE},
        {CloudFailure::cancelled, "网络连接失败: 请求已取消", SERVER_NO_RESPONSE_MESSAGE},
        {CloudFailure::refused, "  账号或密码错误 ", "账号或密码错误"},
        // The kind decides, not the words: a refusal that mentions a time-out is shown as it is.
        {CloudFailure::refused, "验证码超时，请重新获取", "验证码超时，请重新获取"},
        {CloudFailure::server, "服务器内部错误，请稍后重试", "服务器内部错误，请稍后重试"},
        {CloudFailure::server, "   ", SERVER_NO_RESPONSE_MESSAGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(client_visible_api_error_message(MerchantClientApiError(c.text, c.kind)), c.expected);
    }
    // Not the cloud's: the text as it is, the no-response text only for none.
    EXPECT_EQ(client_visible_api_error_message(std::runtime_error(" 磁盘已满 ")), "磁盘已满");
    EXPECT_EQ(client_visible_api_error_message(std::runtime_error("")), SERVER_NO_RESPONSE_MESSAGE);
    EXPECT_FALSE(is_password_changed_error(std::runtime_error("账号密码已修改，请重新登录。")));
}

}  // namespace
}  // namespace vantora::cloud
