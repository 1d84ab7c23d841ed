// Helpers under the page layer and the manager: text cuts, locators, the DevTools HTTP
// endpoints, and the platform probes the manager relies on.
#include "platform/executable_search.h"
#include "platform/file_version.h"
#include "platform/process_launcher.h"
#include "platform/user_paths.h"
#include "platform/windows_version.h"
#include "tax_site/cdp_connection.h"
#include "tax_site/locator.h"
#include "tax_site/page_error.h"
#include "tax_site/text_util.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

namespace vantora::tax_site {
namespace {

// The cut limit counts characters: each one in the first sample takes three UTF-8 bytes, so a
// limit of 2 keeps six bytes. Text shorter than the limit comes back whole.
TEST(TextUtil, CutsCountCharactersAndInvalidBytesAreReplaced) {
    EXPECT_EQ(cut_chars("蓝字发票开具", 2), "蓝字");
    EXPECT_EQ(cut_chars("ab", 5), "ab");
    EXPECT_EQ(utf8_with_replacement("a\xff"
                                    "b"),
              "a\xEF\xBF\xBD"
              "b");
    // E8 93 opens a three-byte sequence whose last byte is missing. Each of the two stray bytes
    // gets its own U+FFFD instead of one mark for the pair.
    EXPECT_EQ(utf8_with_replacement("\xE8\x93"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8_with_replacement("发票"), "发票");
    EXPECT_EQ(trim_blanks("  Chrome \t"), "Chrome");
}

TEST(Locators, XPathLiteralsQuoteAnyText) {
    EXPECT_EQ(xpath_literal("上海测试"), "'上海测试'");
    EXPECT_EQ(xpath_literal("it's"), "\"it's\"");
    // An XPath literal has no escape for quotes, so text holding both kinds is split at the
    // apostrophe and joined again by concat.
    EXPECT_EQ(xpath_literal("a'b\"c"), "concat('a', \"'\", 'b\"c')");
}

class LocalHttp : public ::testing::Test {
  protected:
    void SetUp() override {
        server_.set_tcp_nodelay(true);
        server_.Get("/json/version", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"Browser":"Chrome/120.0.0.0"})", "application/json");
        });
        server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            res.set_content("late", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The port is bound before the thread starts, so port_ is already known here. Waiting for
        // is_running keeps a test's request, or the stop() in TearDown, from coming before the
        // accept loop is up.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    void TearDown() override {
        // stop() makes listen_after_bind return. Without it the join below would wait forever.
        server_.stop();
        thread_.join();
    }
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

TEST_F(LocalHttp, AnswersStatusAndBodyAndFailsOnSilenceOrNoListener) {
    HttpAnswer answer = http_get_local(port_, "/json/version", Millis(1000));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"Browser":"Chrome/120.0.0.0"})");
    EXPECT_EQ(http_get_local(port_, "/missing", Millis(1000)).status, 404);

    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(http_get_local(port_, "/slow", Millis(200)), PageError);
    // The handler sleeps 700 ms, so a failure within 600 ms can come from the 200 ms limit but not
    // from waiting out the reply.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));

    httplib::Server closed;
    // This server never enters its accept loop, so a request to its port gets no answer.
    int unused = closed.bind_to_any_port("127.0.0.1");
    closed.stop();
    EXPECT_THROW(http_get_local(unused, "/json/version", Millis(500)), PageError);
    // The fixture's server does listen on port_, but it has no handler for this path, so the
    // WebSocket handshake cannot succeed.
    EXPECT_THROW(
        CdpConnection::open("ws://127.0.0.1:" + std::to_string(port_) + "/devtools/page/x", Millis(500)),
        PageError);
}

TEST(PlatformProbes, VersionsAreReadFromFilesWithoutStartingAnything) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux by nature: Debian's package records; the Windows probes have their own test";
#endif
    EXPECT_FALSE(platform::read_windows_version());  // this is not Windows
    EXPECT_FALSE(platform::read_file_version("/nonexistent/chrome"));
    auto chromium = platform::read_file_version("/usr/bin/chromium");
    ASSERT_TRUE(chromium) << "Debian's package records the browser's version";
    EXPECT_GE(chromium->major, 100u);
}

TEST(PlatformProbes, VersionTexts) {
    const std::vector<std::pair<std::string, std::optional<unsigned>>> cases = {
        {"156.0.8078.149-1~deb12u1", 156},
        {"2:109.0.5414.120", 109},
        {"", std::nullopt},
        {"beta", std::nullopt}};
    for (const auto& [text, major] : cases) {
        SCOPED_TRACE(text);
        auto parsed = platform::parse_version_text(text);
        EXPECT_EQ(parsed ? std::optional<unsigned>(parsed->major) : std::nullopt, major);
    }
    auto full = platform::parse_version_text("109.0.5414.120");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->minor, 0u);
    EXPECT_EQ(full->build, 5414u);
    EXPECT_EQ(full->patch, 120u);
}

TEST(PlatformProbes, ProgramsAreFoundOnPathAndStartedDetached) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux by nature: sh on PATH, started detached as a Linux process";
#endif
    auto shell = platform::find_executable_on_path("sh");
    ASSERT_TRUE(shell);
    EXPECT_FALSE(platform::find_executable_on_path("surely-no-such-program-here"));
    EXPECT_FALSE(platform::home_dir().empty());

    const auto marker =
        std::filesystem::temp_directory_path() / ("vantora-launch-" + std::to_string(::getpid()));
    std::filesystem::remove(marker);
    long long pid = platform::launch_detached(
        {shell->string(), "-c", "echo out; echo err >&2; touch '" + marker.string() + "'"});
    EXPECT_GT(pid, 0);
    EXPECT_NE(pid, platform::current_process_id());
    for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(std::filesystem::exists(marker));
    std::filesystem::remove(marker);
    EXPECT_TRUE(platform::process_exists(platform::current_process_id()));
    EXPECT_THROW(platform::launch_detached({"/nonexistent/program"}), std::system_error);
}

}  // namespace
}  // namespace vantora::tax_site
