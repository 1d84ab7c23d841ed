// The main window's own update check against an in-process update information host.
#include "sync/ui_messages.h"
#include "tests/ui/ui_test_support.h"
#include "ui/common/progress_row.h"
#include "ui/shell/main_window.h"
#include "ui/shell/update_progress_window.h"

#include <httplib.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>

#include <atomic>
#include <mutex>
#include <thread>

namespace vantora::ui {
namespace {

using testing::MessageRecorder;
using testing::settle;

// Answers the update path with one fixed JSON document from a server thread of its own. The
// handler runs on httplib's threads while the test thread reads the results, hence the atomic
// counter and the locked flags.
class UpdateInfoHost {
  public:
    explicit UpdateInfoHost(nlohmann::ordered_json document) : document_(std::move(document)) {
        server_.set_tcp_nodelay(true);
        server_.Get("/updates/latest.json",
                    [this](const httplib::Request& request, httplib::Response& response) {
                        {
                            std::lock_guard lock(mutex_);
                            // The flags only turn on, so an identity header in an early request is
                            // still known after later requests without one.
                            device_header_ = device_header_ || request.has_header("X-Device-ID");
                            version_header_ = version_header_ || request.has_header("X-Client-Version");
                        }
                        ++requests_;
                        response.set_content(document_.dump(), "application/json");
                    });
        // Binding happens here, before the thread exists, so port_ is set by the time base_url()
        // is called.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The constructor returns only once the server is running. A request sent after that finds
        // a listener, and the destructor's stop() has a running server to end.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~UpdateInfoHost() {
        // listen_after_bind() blocks its thread until stop(), so joining first would hang; leaving
        // the thread unjoined would end the program when thread_ is destroyed.
        server_.stop();
        thread_.join();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int requests() const { return requests_; }
    bool sent_identity() {
        std::lock_guard lock(mutex_);
        return device_header_ || version_header_;
    }

  private:
    nlohmann::ordered_json document_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    bool device_header_ = false;
    bool version_header_ = false;
};

// Windows reach back into this fixture through their hooks: boxes_, worker_starts_ and opened_ are
// all written from there. Each test keeps its window in a local, which goes before these members
// do.
class UpdateCheckWindowTest : public ::testing::Test {
  protected:
    store::ClientStore store_ = testing::fresh_store("update_check");
    MessageRecorder boxes_;
    int worker_starts_ = 0;
    std::vector<QString> opened_;

    std::unique_ptr<MerchantClientApp> open_window(const std::string& base_url) {
        // The host's address reaches the window through the saved session alone, so this must come
        // before the window is built.
        store_.save_session(base_url, "shop01", "secret-pass", "dev-1", "tok-1", "星桥商户", true);
        UiServices services = testing::test_services(boxes_);
        services.open_url = [this](const QUrl& url) { opened_.push_back(url.toString()); };
        // Only the start hook is set and it merely counts, so a test can tell when the window
        // would have started its workers.
        services.workers = [this](const WorkerContext&) {
            WorkerHooks hooks;
            hooks.start = [this] { ++worker_starts_; };
            return hooks;
        };
        auto app = std::make_unique<MerchantClientApp>(store_, services, default_section_factory(), false);
        app->show();
        settle();
        return app;
    }

    // Until the check has asked its question or finished, at most a few seconds.
    void wait_for_check(MerchantClientApp& app) {
        // Running out of time is not reported here; the caller's assertions have to notice it.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000 && boxes_.shown.empty() && !app.update_gate().update_check_complete())
            QTest::qWait(20);
        settle(50);
    }
};

TEST_F(UpdateCheckWindowTest, AnOptionalUpdateIsOfferedAndDecliningStartsTheWorkers) {
    UpdateInfoHost host(
        {{"latest_version", "99.0.0"}, {"message", "新增批量开票"}, {"download_url", "https://dl/s.exe"}});
    boxes_.answers = {false};
    auto app = open_window(host.base_url());
    EXPECT_EQ(worker_starts_, 0);
    EXPECT_TRUE(app->workers_pending());
    wait_for_check(*app);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].kind, MessageKind::question);
    EXPECT_EQ(boxes_.shown[0].title, QStringLiteral("发现新版本"));
    EXPECT_EQ(boxes_.shown[0].text, QStringLiteral("新增批量开票\n\n当前版本：") +
                                        QString::fromUtf8(client_version()) +
                                        QStringLiteral("\n最新版本：99.0.0\n\n是否立即更新？"));
    EXPECT_EQ(worker_starts_, 1);
    EXPECT_TRUE(app->isVisible());
    EXPECT_TRUE(opened_.empty());
    EXPECT_EQ(host.requests(), 1);
    EXPECT_FALSE(host.sent_identity());
}

TEST_F(UpdateCheckWindowTest, AcceptingInADevelopmentRunOpensTheDownloadPage) {
    UpdateInfoHost host({{"latest_version", "99.0.0"},
                         {"download_url", "https://dl/s.exe"},
                         {"manifest_url", "https://u/m.json"}});
    boxes_.answers = {true};
    auto app = open_window(host.base_url());
    wait_for_check(*app);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(opened_, std::vector<QString>{QStringLiteral("https://dl/s.exe")});
    EXPECT_EQ(worker_starts_, 1);
    EXPECT_EQ(store_.get_setting("update_manifest_url"), "https://u/m.json");
}

TEST_F(UpdateCheckWindowTest, DecliningARequiredUpdateClosesTheWindow) {
    // 98.0 is the lowest version still accepted; the client is below it, so the update is required
    // rather than offered.
    UpdateInfoHost host({{"latest_version", "99.0.0"}, {"minimum_supported_version", "98.0"}});
    boxes_.answers = {false};
    auto app = open_window(host.base_url());
    wait_for_check(*app);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].title, QStringLiteral("必须更新客户端"));
    EXPECT_TRUE(boxes_.shown[0].text.endsWith(QStringLiteral(
        "当前客户端必须更新后才能继续使用。\n\n若更新失败或需要协助，请到 www.vantora-invoice.com "
        "联系客服，我们会提供帮助。")));
    // The close may come after wait_for_check() has returned, so it gets a little longer.
    settle(300);
    EXPECT_FALSE(app->isVisible());
    EXPECT_EQ(worker_starts_, 0);
    // A direct request to start must be refused too, or a declined client would go on working
    // behind its closed window.
    app->start_workers_after_update_check();
    EXPECT_EQ(worker_starts_, 0);
}

TEST_F(UpdateCheckWindowTest, AnUnreachableServerLetsTheWorkersStart) {
    // Port 1 is expected to have no listener, so the connection fails. A failed check counts as
    // complete and shows no box, which keeps the client usable while the server is away.
    auto app = open_window("http://127.0.0.1:1");
    wait_for_check(*app);
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_TRUE(app->update_gate().update_check_complete());
    EXPECT_EQ(worker_starts_, 1);
}

// The preparation window counts the bytes of the updater files it downloads, and stays until
// the flow closes it.
TEST(UpdateProgressWindowTest, ShowsTheBytesOfTheDownloadUnderWay) {
    // Deletes itself once closed.
    QPointer<UpdateProgressWindow> window =
        new UpdateProgressWindow(nullptr, QStringLiteral("准备更新"), QString());
    window->set_text(QStringLiteral("正在同步更新组件 2/3..."));
    ProgressRow* bytes = window->bytes();
    EXPECT_TRUE(bytes->isHidden());

    // 524288 bytes are 512 KB and 2097152 are 2.0 MB, a quarter of the way. The bar is compared as
    // its value times four, so the test does not depend on its scale.
    window->set_bytes(524288, 2097152);
    EXPECT_FALSE(bytes->isHidden());
    EXPECT_EQ(bytes->text_label()->text(), QStringLiteral("已下载 512 KB / 2.0 MB"));
    EXPECT_EQ(bytes->bar()->value() * 4, bytes->bar()->maximum());
    settle();
    if (const QString shots = qEnvironmentVariable("VANTORA_SCREENSHOT_DIR"); !shots.isEmpty())
        window->grab().save(shots + "/update_progress_bytes.png");
    // A size no document gave: busy, with the bytes so far.
    window->set_bytes(1048576, -1);
    // A maximum of 0, equal to the minimum, is how a QProgressBar shows that it is busy without a
    // known end.
    EXPECT_EQ(bytes->bar()->maximum(), 0);
    EXPECT_EQ(bytes->text_label()->text(), QStringLiteral("已下载 1.0 MB"));

    // close() alone is turned away; finish() is the way out, and settle() then runs the deferred
    // deletion that clears the QPointer.
    window->close();
    EXPECT_TRUE(window->isVisible());
    window->finish();
    settle();
    EXPECT_TRUE(window.isNull());
}

}  // namespace
}  // namespace vantora::ui
