// The manual entry section against the cloud stand-in: bootstrap, AI recognition, lines,
// buyer suggestions, the checks before saving and the created task.
#include "ui/manual_entry/manual_entry_section.h"
#include "tests/ui/ui_test_support.h"
#include "ui/common/background_jobs.h"
#include "ui/shell/main_shell.h"
#include "ui/shell/main_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>

#include <httplib.h>

#include <atomic>
#include <thread>

namespace vantora::ui {
namespace {

using testing::MessageRecorder;
using testing::settle;

// qWaitFor returns as soon as its condition holds, so this long limit costs time only when a test
// is about to fail.
constexpr int WAIT_MS = 10000;
// Used both to filter the recorded requests and to aim a planted failure, so the two cannot drift
// apart.
const char* const TASK_CREATE_PATH = "/api/client/manual-entry/tasks/create/";
const char* const SUBJECT_NAME = "合肥星桥信息技术有限公司";
// The name, tax number, e-mail and amount in this text come back as literal expectations in the
// tests below; change them together.
const char* const AI_TEXT =
    "购方名称：杭州云帆网络科技有限公司，税号：91330106MA2H4W9E1X，"
    "邮箱：invoice@yunfan.net，金额：1280元";

QString qs(const char* text) { return QString::fromUtf8(text); }

// What an input method delivers: committed text, with the edit signals of typing.
void commit_text(QWidget* widget, const QString& text) {
    // A committed string makes QLineEdit emit textEdited, which setText() does not. sendEvent()
    // delivers it synchronously, so the effects can be checked right after the call.
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(widget, &event);
}

class ManualEntryTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { cloud_ = new testing::DevCloud; }
    static void TearDownTestSuite() {
        delete cloud_;
        cloud_ = nullptr;
    }

    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // missing server. TearDown still runs.
        ASSERT_TRUE(cloud_->running()) << "devcloud did not start";
        cloud::ClientConfig config;
        config.base_url = cloud_->base_url();
        const auto login = cloud::MerchantClientApi(config).login("demo", "demo1234", "测试电脑 客户端",
                                                                  "manual-entry-test", "0.2.76");
        // A missing key gives an empty string and no exception, so a login answer without
        // credentials shows up later as refused calls.
        device_id_ = login.value("device_id", "");
        device_token_ = login.value("device_token", "");
        store_.save_session(cloud_->base_url(), "demo", "", device_id_, device_token_, "demo", false);
        // Unused failure rules and recorded requests would otherwise leak from the previous test:
        // a rule could hit the wrong call, and created_bodies() would count old tasks.
        admin().Delete("/__admin/failures");
        admin().Delete("/__admin/received");
    }

    void TearDown() override {
        // topLevelWidgets() returns a copy of the list, so closing dialogs does not disturb the
        // loop. The test's own locals, such as the tab, are already destroyed by now.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(widget)) widget->close();
        }
        settle();
    }

    static httplib::Client admin() { return httplib::Client(cloud_->base_url()); }

    // Reads the credentials that SetUp stored, so it is usable only after the login there.
    cloud::MerchantClientApi api() const {
        cloud::ClientConfig config;
        config.base_url = cloud_->base_url();
        config.device_id = device_id_;
        config.device_token = device_token_;
        return cloud::MerchantClientApi(config);
    }

    static void fail_next(const std::string& path, int status, const ordered_json& body,
                          const std::string& method = {}) {
        ordered_json rule = {{"path", path}, {"status", status}, {"body", body}};
        // Without a method the key is left out altogether, so the rule names just the path.
        if (!method.empty()) rule["method"] = method;
        auto res = admin().Post("/__admin/failures", rule.dump(), "application/json");
        ASSERT_TRUE(res && res->status == 200);
    }

    // Bodies of the task creations the stand-in received, oldest first.
    static std::vector<ordered_json> created_bodies() {
        std::vector<ordered_json> out;
        auto res = admin().Get(std::string("/__admin/received?path=") + TASK_CREATE_PATH);
        // A request without a response gives the same empty list as no creation at all.
        if (!res) return out;
        const ordered_json received = ordered_json::parse(res->body);
        for (const auto& entry : received["received"]) {
            // The recorded body is itself JSON text inside a JSON string, hence the second parse.
            out.push_back(ordered_json::parse(entry.value("body", "{}")));
        }
        return out;
    }

    std::unique_ptr<ManualEntryTab> open(bool with_cloud = true, ManualEntryAiPolling polling = {},
                                         std::function<cloud::MerchantClientApi()> build_api = {}) {
        // Must be worked out before build_api is moved from below; a moved-from std::function can
        // no longer be asked whether it was set.
        const bool cloud_used = with_cloud || build_api;
        SectionContext context(store_, services_);
        context.jobs = &jobs_;
        context.jobs = &jobs_;
        if (build_api) {
            // A given factory wins over with_cloud, so a test can pass false and still talk to its
            // own server.
            context.build_api = std::move(build_api);
        } else if (with_cloud) {
            context.build_api = [this] { return api(); };
        }
        // Counts calls of the callback, so tests can tell a finished creation from a refused or
        // failed one.
        context.on_manual_entry_task_created = [this] { ++created_; };
        auto tab = std::make_unique<ManualEntryTab>(nullptr, context, polling);
        tab->resize(920, 690);
        tab->show();
        if (cloud_used) {
            // bootstrap_done() also turns true after a failed bootstrap, so this wait serves the
            // failure tests as well.
            EXPECT_TRUE(QTest::qWaitFor([&] { return tab->bootstrap_done(); }, WAIT_MS));
        }
        return tab;
    }

    // The click disables the button before it returns and the end of the run enables it again, so
    // the button's state marks the end for success and failure alike. A click that is refused at
    // once leaves it enabled and the wait ends immediately.
    void recognise(ManualEntryTab& tab, const char* text) {
        tab.ai_text_edit()->setPlainText(qs(text));
        tab.ai_button()->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return tab.ai_button()->isEnabled(); }, WAIT_MS));
    }

    void save(ManualEntryTab& tab) {
        // Boxes pile up in the recorder, so the wait compares with the count before the click.
        // Success, refusal and error all show a box; callers must check which one came.
        const size_t shown = boxes_.shown.size();
        tab.save_button()->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return boxes_.shown.size() > shown; }, WAIT_MS));
    }

    // The AI quota the stand-in has left for the demo account.
    static int remaining_ai_quota() {
        auto res = admin().Get("/__admin/state?username=demo");
        if (!res) return -1;
        return 20 - ordered_json::parse(res->body)["accounts"]["demo"].value("ai_used_count", 0);
    }

    static QString quota_text(int remaining) {
        return QStringLiteral("AI识别剩余次数：%1 次").arg(remaining);
    }

    static std::vector<std::string> combo_items(const QComboBox* combo) {
        std::vector<std::string> out;
        for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i).toStdString());
        return out;
    }

    static void select_row(ManualEntryTab& tab, int row) {
        // With the view's usual selection model, making a row current also selects it, which is
        // what the edit and delete actions look at.
        tab.items_view()->setCurrentIndex(tab.items_view()->model()->index(row, 0));
    }

    // Subject s2 is the default and its QR code points to p2, whose line is 2 × 30.00 = 60.
    // Subject s1 has no QR code, so it falls back to the first product, p1. With price "0" and no
    // quantity, p1 gives a line with an empty price, which the save check refuses.
    void seed_cache() {
        store_.sync_subject_cache(records::subjects_from_json(ordered_json::parse(R"([
            {"public_id": "s1", "name": "主体一", "is_default": false},
            {"public_id": "s2", "name": "主体二", "is_default": true}])")));
        store_.sync_product_cache(records::products_from_json(ordered_json::parse(R"([
            {"public_id": "p1", "name": "服务A", "search_keyword": "服务*A", "default_unit_price": "0"},
            {"public_id": "p2", "name": "服务B", "default_quantity": "2", "default_unit_price": "30.00"}])")));
        store_.sync_qrcode_cache(records::qrcodes_from_json(ordered_json::parse(R"([
            {"public_id": "q1", "name": "码", "invoice_subject_id": "s2", "default_product_id": "p2"}])")));
    }

    static testing::DevCloud* cloud_;
    store::ClientStore store_ = testing::fresh_store("manual_entry");
    MessageRecorder boxes_;
    // Built from boxes_, so it has to be declared after it. jobs_ follows both and is therefore
    // destroyed before them.
    UiServices services_ = testing::test_services(boxes_);
    BackgroundJobs jobs_;
    std::string device_id_;
    std::string device_token_;
    int created_ = 0;
};
testing::DevCloud* ManualEntryTest::cloud_ = nullptr;

TEST_F(ManualEntryTest, CachedChoicesFirstThenTheCloudsBootstrap) {
    store_.sync_subject_cache(records::subjects_from_json(ordered_json::parse(
        R"([{"public_id": "sub-demo-1", "name": "合肥星桥信息技术有限公司", "is_default": true}])")));
    store_.sync_product_cache(
        records::products_from_json(ordered_json::parse(R"([{"public_id": "prod-old", "name": "旧商品"}])")));
    // The tab is built by hand because open() would wait for the bootstrap and miss the state
    // before it.
    SectionContext context(store_, services_);
    context.jobs = &jobs_;
    context.build_api = [this] { return api(); };
    ManualEntryTab tab(nullptr, context);
    // Before any answer: what the caches hold.
    EXPECT_EQ(tab.subject_combo()->currentText(), qs(SUBJECT_NAME));
    EXPECT_EQ(combo_items(tab.product_combo()), std::vector<std::string>{"旧商品"});
    EXPECT_EQ(tab.ai_quota_text(), qs("AI识别剩余次数：-- 次"));
    EXPECT_EQ(tab.total_text(), qs("0"));

    // This wait is the first point where the test itself lets events run, so the checks above see
    // the tab as the constructor left it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.bootstrap_done(); }, WAIT_MS));
    EXPECT_EQ(combo_items(tab.product_combo()),
              (std::vector<std::string>{"技术服务费", "软件维护费", "办公用品"}));
    // The old choice is gone: the subject's QR code names the default product.
    EXPECT_EQ(tab.product_combo()->currentText(), qs("技术服务费"));
    EXPECT_EQ(tab.ai_quota_text(), quota_text(remaining_ai_quota()));
    EXPECT_EQ(tab.ai_status_text(), QString());
    std::vector<std::string> cached;
    for (const auto& product : store_.list_cached_products()) cached.push_back(product.id);
    // The cache holds four products while the combo box offers three, so the two are not the same
    // set.
    EXPECT_EQ(cached.size(), 4u);
    EXPECT_EQ(store_.list_cached_qrcodes().size(), 1u);
}

TEST_F(ManualEntryTest, AFailedBootstrapKeepsTheCachedChoicesAndSaysSo) {
    seed_cache();
    // Planted before the tab exists, since the bootstrap starts without further action from the
    // test.
    fail_next("/api/client/manual-entry/bootstrap/", 400, {{"ok", false}, {"message", "服务维护中"}});
    auto tab = open();
    EXPECT_EQ(tab->ai_status_text(), qs("基础资料同步失败：服务维护中"));
    // The default subject comes first although it was stored second.
    EXPECT_EQ(combo_items(tab->subject_combo()), (std::vector<std::string>{"主体二", "主体一"}));
    EXPECT_EQ(tab->subject_combo()->currentText(), qs("主体二"));
    // The product follows from the QR code of the chosen subject, not from the list order, where
    // p1 comes first.
    EXPECT_EQ(tab->product_combo()->currentText(), qs("服务B"));
    EXPECT_EQ(tab->ai_quota_text(), qs("AI识别剩余次数：-- 次"));
    ASSERT_EQ(tab->lines().size(), 1u);
    EXPECT_EQ(tab->lines()[0].quantity, "2");
    // 2 × 30.00, shown without trailing zeros.
    EXPECT_EQ(tab->total_text(), qs("60"));
}

TEST_F(ManualEntryTest, RecognisedTextIsSavedAsATaskLocallyAndInTheCloud) {
    auto tab = open();
    ASSERT_EQ(tab->subject_combo()->currentText(), qs(SUBJECT_NAME));
    // Read before the click, because a recognition costs one use and the label must then show one
    // less.
    const int quota = remaining_ai_quota();
    tab->ai_text_edit()->setPlainText(qs(AI_TEXT));
    tab->ai_button()->click();
    // The worker runs while the window stays responsive.
    EXPECT_FALSE(tab->ai_button()->isEnabled());
    EXPECT_EQ(tab->ai_status_text(), qs("AI识别中..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->ai_button()->isEnabled(); }, WAIT_MS));
    ASSERT_TRUE(boxes_.shown.empty()) << boxes_.last_text().toStdString();

    EXPECT_EQ(tab->ai_status_text(), qs("AI识别已填入左侧，请确认后保存。"));
    EXPECT_EQ(tab->ai_quota_text(), quota_text(quota - 1));
    EXPECT_EQ(tab->buyer_name_combo()->currentText(), qs("杭州云帆网络科技有限公司"));
    EXPECT_EQ(tab->tax_id_edit()->text(), qs("91330106MA2H4W9E1X"));
    EXPECT_EQ(tab->email_combo()->currentText(), qs("invoice@yunfan.net"));
    // Field order: product id, name, search keyword, specification, unit, quantity, unit price,
    // amount. The text names only a sum, so it becomes one piece at 1280.
    const std::vector<InvoiceLine> expected_lines = {
        {"prod-demo-1", "技术服务费", "信息技术服务*技术服务费", "", "项", "1", "1280", "1280"}};
    EXPECT_EQ(tab->lines(), expected_lines);
    EXPECT_EQ(tab->total_text(), qs("1280"));
    // Kept now because a successful save clears it from the tab, and it is needed to check
    // ai_log_id in the request and in the cloud's task.
    const std::string job_id = tab->ai_job_id();
    ASSERT_FALSE(job_id.empty());

    // The blanks around the note must be gone in the request body below.
    tab->note_edit()->setPlainText(qs(" 三月服务费 "));
    save(*tab);
    EXPECT_EQ(boxes_.last_title(), qs("已添加开票任务"));
    EXPECT_EQ(boxes_.last_text(), qs("任务已成功添加并进入待开票队列。"));
    EXPECT_EQ(created_, 1);
    // The form is cleared; subject and default product stay.
    EXPECT_EQ(tab->buyer_name_combo()->currentText(), QString());
    EXPECT_EQ(tab->tax_id_edit()->text(), QString());
    EXPECT_EQ(tab->email_combo()->currentText(), QString());
    EXPECT_EQ(tab->note_edit()->toPlainText(), QString());
    EXPECT_EQ(tab->ai_text_edit()->toPlainText(), QString());
    EXPECT_EQ(tab->ai_status_text(), QString());
    EXPECT_EQ(tab->ai_job_id(), "");
    EXPECT_EQ(tab->subject_combo()->currentText(), qs(SUBJECT_NAME));
    ASSERT_EQ(tab->lines().size(), 1u);
    // One line for the default product is put back, but the recognised price of 1280 must not
    // survive in it.
    EXPECT_EQ(tab->lines()[0].unit_price, "");

    auto bodies = created_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    // Converts the lines with the same JSON mapping the type offers to all code, so the items are
    // compared field by field with what was sent.
    const ordered_json expected_items = expected_lines;
    // ordered_json keeps keys in insertion order and compares them in that order, so a changed key
    // order in the request fails here too.
    EXPECT_EQ(bodies[0], (ordered_json{{"invoice_subject_id", "sub-demo-1"},
                                       {"default_product_id", "prod-demo-1"},
                                       {"buyer_name", "杭州云帆网络科技有限公司"},
                                       {"buyer_tax_id", "91330106MA2H4W9E1X"},
                                       {"buyer_email", "invoice@yunfan.net"},
                                       {"total_amount", "1280"},
                                       {"items", expected_items},
                                       {"source", "client_ai"},
                                       {"note", "三月服务费"},
                                       {"ai_log_id", job_id}}));
    const auto stored = store_.list_pending_tasks();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].buyer_name, "杭州云帆网络科技有限公司");
    EXPECT_EQ(stored[0].total_amount, "1280");
    EXPECT_EQ(stored[0].invoice_subject_id, "sub-demo-1");

    // After clearing, a typed entry is a manual one.
    tab->buyer_name_combo()->setEditText(qs("安徽青禾教育咨询有限公司"));
    tab->tax_id_edit()->setText(qs("91340104MA8N2R7T5C"));
    select_row(*tab, 0);
    // Returns the open editor without blocking, which lets the test fill it in and press its
    // button.
    ManualEntryItemEditor* editor = tab->edit_selected_line();
    ASSERT_NE(editor, nullptr);
    editor->quantity_edit()->setText(qs("2"));
    editor->unit_price_edit()->setText(qs("200"));
    editor->save_button()->click();
    EXPECT_EQ(tab->total_text(), qs("400"));
    save(*tab);
    EXPECT_EQ(created_, 2);
    bodies = created_bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1]["source"], "client_manual");
    // A manual task leaves ai_log_id out entirely, while an empty e-mail is still sent as an empty
    // string.
    EXPECT_FALSE(bodies[1].contains("ai_log_id"));
    EXPECT_EQ(bodies[1]["buyer_email"], "");
    EXPECT_EQ(bodies[1]["total_amount"], "400");
    EXPECT_EQ(store_.list_pending_tasks().size(), 2u);

    // The last check asks the cloud for its own task list, so both tasks must have been accepted
    // there and not merely sent.
    auto state = admin().Get("/__admin/state?username=demo");
    ASSERT_TRUE(state);
    const auto tasks = ordered_json::parse(state->body)["accounts"]["demo"]["tasks"];
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]["source"], "client_ai");
    EXPECT_EQ(tasks[0]["ai_log_id"], job_id);
}

TEST_F(ManualEntryTest, RecognitionFailuresAreShownAndTheButtonComesBack) {
    // A case without prepare needs no planted failure. The title appears in the trace of a failing
    // check.
    struct Case {
        const char* title;
        const char* text;
        std::function<void()> prepare;
        MessageKind kind;
        const char* box_title;
        const char* box_text;
        const char* status;  // nullptr: unchanged
    };
    const Case cases[] = {
        {"blank text",
         "  \n ",
         {},
         MessageKind::warning,
         "请输入开票信息",
         "请先粘贴需要AI识别的开票信息。",
         nullptr},
        {"busy",
         "#busy 某某公司",
         {},
         MessageKind::error,
         "AI识别失败",
         "AI识别繁忙，请稍后再试",
         "AI识别繁忙，请稍后再试"},
        {"nothing recognised",
         "你好",
         {},
         MessageKind::error,
         "AI识别失败",
         "未能从文字中识别出开票信息",
         "未能从文字中识别出开票信息"},
        {"refused by the cloud", AI_TEXT,
         [] {
             // Runs when the tab is already open and right before the click, so the rule meets the
             // job creation and ends the recognition before any polling.
             fail_next("/api/client/manual-entry/ai/jobs/", 400,
                       {{"ok", false}, {"message", "AI识别次数已用完"}});
         },
         MessageKind::error, "AI识别失败", "AI识别次数已用完", "AI识别次数已用完"},
    };
    // One tab goes through all the cases, so each failure must leave it able to start the next
    // recognition.
    auto tab = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        if (c.prepare) c.prepare();
        const QString status_before = tab->ai_status_text();
        const size_t shown = boxes_.shown.size();
        tab->ai_text_edit()->setPlainText(qs(c.text));
        tab->ai_button()->click();
        // Waiting for a new box covers both the refusal of blank text, which starts no run, and
        // the errors that come back from one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return boxes_.shown.size() > shown; }, WAIT_MS));
        EXPECT_EQ(boxes_.shown.back().kind, c.kind);
        EXPECT_EQ(boxes_.last_title(), qs(c.box_title));
        EXPECT_EQ(boxes_.last_text(), qs(c.box_text));
        EXPECT_EQ(tab->ai_status_text(), c.status ? qs(c.status) : status_before);
        EXPECT_TRUE(tab->ai_button()->isEnabled());
        // No job id may remain after a failure, or a later save could be sent as the result of a
        // recognition.
        EXPECT_EQ(tab->ai_job_id(), "");
    }
}

TEST_F(ManualEntryTest, RecognitionNeedsADefaultProduct) {
    // The store is empty and there is no API, so no product can be chosen. The refusal comes
    // during the click, hence no wait before the checks.
    auto tab = open(false);
    tab->ai_text_edit()->setPlainText(qs(AI_TEXT));
    tab->ai_button()->click();
    EXPECT_EQ(boxes_.last_title(), qs("缺少默认商品"));
    EXPECT_EQ(boxes_.last_text(), qs("请先选择默认商品。"));
    EXPECT_TRUE(tab->ai_button()->isEnabled());
}

// A recognition that never finishes: only a fake cloud can keep a job running.
TEST_F(ManualEntryTest, ARecognitionThatNeverFinishesTimesOut) {
    // The fake bootstrap below sends no products, so the default product that a recognition needs
    // has to come from the cache.
    seed_cache();
    httplib::Server fake;
    // Atomic because the handlers run on the server's threads while the test reads the count.
    std::atomic<int> polls{0};
    fake.Get("/api/client/manual-entry/bootstrap/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"ok": true, "ai_policy": {"remaining_quota": 3}})", "application/json");
    });
    fake.Post("/api/client/manual-entry/ai/jobs/", [](const httplib::Request&, httplib::Response& res) {
        // The space and the slash in the job id are deliberate test input for the escaping check
        // at the end. The lower quota must reach the label even though the recognition fails.
        res.set_content(R"({"ok": true, "job_id": "job 7/x", "ai_policy": {"remaining_quota": 2}})",
                        "application/json");
    });
    std::string polled_path;
    fake.Get(R"(/api/client/manual-entry/ai/jobs/(.+))",
             [&](const httplib::Request& req, httplib::Response& res) {
                 // req.target is the request target as it was sent, while req.path is already
                 // decoded and would hide the escaping. The string is written by the first poll
                 // alone and read after the time-out was reported.
                 if (polls++ == 0) polled_path = req.target;
                 res.set_content(R"({"ok": true, "job": {"status": "running"}})", "application/json");
             });
    // Turns off Nagle's algorithm, so small answers are not held back while the tab polls at short
    // intervals.
    fake.set_tcp_nodelay(true);
    // Binding before the thread starts makes the port known at once, and letting the system choose
    // it avoids clashes with other processes.
    const int port = fake.bind_to_any_port("127.0.0.1");
    // listen_after_bind() blocks until stop(). The checks from here to the join are EXPECT,
    // because an ASSERT would return early and destroying a joinable std::thread ends the process.
    std::thread server([&] { fake.listen_after_bind(); });
    while (!fake.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    {
        // Allows three polls with a 10 ms delay, so the time-out comes quickly and the poll count
        // can be checked exactly. The inner block destroys the tab before the server stops.
        auto tab = open(false, {3, std::chrono::milliseconds(10)}, [port] {
            cloud::ClientConfig config;
            config.base_url = "http://127.0.0.1:" + std::to_string(port);
            config.device_id = "d";
            config.device_token = "t";
            return cloud::MerchantClientApi(config);
        });
        EXPECT_EQ(tab->ai_quota_text(), qs("AI识别剩余次数：3 次"));
        recognise(*tab, AI_TEXT);
        EXPECT_EQ(tab->ai_quota_text(), qs("AI识别剩余次数：2 次"));
        EXPECT_EQ(boxes_.last_title(), qs("AI识别失败"));
        EXPECT_EQ(boxes_.last_text(), qs("AI识别超时，请稍后查看或重试"));
        EXPECT_EQ(tab->ai_status_text(), qs("AI识别超时，请稍后查看或重试"));
        EXPECT_EQ(polls.load(), 3);
        // The job id cannot leave its path segment.
        EXPECT_EQ(polled_path, "/api/client/manual-entry/ai/jobs/job%207%2Fx/");
    }
    // Must come before join(), which would otherwise wait forever for the listening loop.
    fake.stop();
    server.join();
}

// Each table case supplies what the earlier checks want, so that the next one is the first to
// refuse. With an empty store, where subject and product are both missing, the subject is
// reported, so it is checked first.
TEST_F(ManualEntryTest, EveryCheckRunsBeforeAnythingIsSent) {
    struct Case {
        const char* title;
        bool cached;
        std::function<void(ManualEntryTab&)> fill;
        const char* message;
    };
    auto buyer = [](ManualEntryTab& tab) {
        tab.buyer_name_combo()->setEditText(qs("  杭州云帆网络科技有限公司 "));
        tab.tax_id_edit()->setText(qs("91330106MA2H4W9E1X"));
    };
    const Case cases[] = {
        {"no subject", false, [](ManualEntryTab&) {}, "请选择开票主体。"},
        {"no buyer", true, [](ManualEntryTab&) {}, "请填写购方名称。"},
        {"no tax id", true, [](ManualEntryTab& tab) { tab.buyer_name_combo()->setEditText(qs("买方")); },
         "请填写纳税人识别号。"},
        {"line without price", true,
         [&](ManualEntryTab& tab) {
             buyer(tab);
             // The single line is replaced by one for 服务A, whose cached price "0" leaves the line
             // without a price.
             tab.on_default_product_selected(qs("服务A"));
         },
         "商品明细单价必须大于 0。"},
        {"no lines", true,
         [&](ManualEntryTab& tab) {
             buyer(tab);
             select_row(tab, 0);
             tab.delete_selected_line();
         },
         "请至少添加一条商品明细。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Replaced at the start of a round, when the tab of the previous round is already gone.
        store_ = testing::fresh_store("manual_entry_checks");
        if (c.cached) seed_cache();
        auto tab = open(false);
        c.fill(*tab);
        tab->save_button()->click();
        // Boxes from earlier cases stay in the list, so from the second case on it is the
        // comparison of the text that shows a new box came.
        ASSERT_FALSE(boxes_.shown.empty());
        EXPECT_EQ(boxes_.shown.back().kind, MessageKind::warning);
        EXPECT_EQ(boxes_.last_title(), qs("资料不完整"));
        EXPECT_EQ(boxes_.last_text(), qs(c.message));
    }
    // A subject without any product.
    store_ = testing::fresh_store("manual_entry_checks");
    store_.sync_subject_cache(
        records::subjects_from_json(ordered_json::parse(R"([{"public_id": "s1", "name": "主体一"}])")));
    auto tab = open(false);
    tab->save_button()->click();
    // Buyer and tax number are empty here too, so this message also proves that the product is
    // checked before them.
    EXPECT_EQ(boxes_.last_text(), qs("请选择默认商品。"));
    tab->add_line_button()->click();
    EXPECT_EQ(boxes_.last_title(), qs("缺少商品"));
    EXPECT_EQ(boxes_.last_text(), qs("请先选择默认商品。"));
    EXPECT_EQ(created_, 0);

    // With the cloud, a refused line never reaches it.
    store_ = testing::fresh_store("manual_entry_checks");
    // The new store is empty, so the session that SetUp saved has to be written again.
    store_.save_session(cloud_->base_url(), "demo", "", device_id_, device_token_, "demo", false);
    auto online = open();
    // Only the price is still missing: the line for the cloud's default product starts without
    // one.
    buyer(*online);
    online->save_button()->click();
    EXPECT_EQ(boxes_.last_text(), qs("商品明细单价必须大于 0。"));
    // Gives a request sent by mistake time to arrive, so that the empty list below means
    // something.
    settle(100);
    EXPECT_TRUE(created_bodies().empty());
}

TEST_F(ManualEntryTest, SubjectAndProductChoicesReplaceTheLines) {
    seed_cache();
    auto tab = open(false);
    EXPECT_EQ(tab->subject_combo()->currentText(), qs("主体二"));
    EXPECT_EQ(tab->product_combo()->currentText(), qs("服务B"));

    tab->on_subject_selected(qs("主体一"));  // no QR code: the first product
    EXPECT_EQ(tab->product_combo()->currentText(), qs("服务A"));
    ASSERT_EQ(tab->lines().size(), 1u);
    EXPECT_EQ(tab->lines()[0].product_name, "服务A");
    EXPECT_EQ(tab->lines()[0].search_keyword, "服务*A");

    // The new line is for the current default product, 服务A, not for the subject's QR code product.
    tab->add_line_button()->click();
    ASSERT_EQ(tab->lines().size(), 2u);
    // With two lines, changing the default product must not throw away what the user has entered.
    // A change of subject, further down, replaces them all the same.
    tab->on_default_product_selected(qs("服务B"));  // two lines: kept
    EXPECT_EQ(tab->lines()[1].product_name, "服务A");

    tab->on_subject_selected(qs("主体二"));
    EXPECT_EQ(tab->product_combo()->currentText(), qs("服务B"));
    // The missing keyword becomes an empty string and the missing unit becomes 项. The price
    // "30.00" is normalised to "30", and 2 × 30 gives 60.
    const std::vector<InvoiceLine> expected = {{"p2", "服务B", "", "", "项", "2", "30", "60"}};
    EXPECT_EQ(tab->lines(), expected);
    EXPECT_EQ(tab->total_text(), qs("60"));
    const auto* model = tab->items_view()->model();
    ASSERT_EQ(model->rowCount(), 1);
    // The view shows six of the eight line fields; product id and search keyword have no column.
    const char* row[] = {"服务B", "", "项", "2", "30", "60"};
    for (int column = 0; column < 6; ++column) {
        EXPECT_EQ(model->index(0, column).data().toString(), qs(row[column]));
        EXPECT_EQ(model->index(0, column).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    }
    tab->on_default_product_selected(qs("服务A"));  // one line: replaced
    EXPECT_EQ(tab->lines()[0].product_name, "服务A");
}

TEST_F(ManualEntryTest, LineButtonsAndTheLineEditor) {
    seed_cache();
    auto tab = open(false);
    // Drops a selection the tab may have made itself, since both buttons must refuse when no row
    // is selected.
    tab->items_view()->clearSelection();
    tab->edit_line_button()->click();
    EXPECT_EQ(boxes_.shown.back().kind, MessageKind::information);
    EXPECT_EQ(boxes_.last_title(), qs("请选择商品行"));
    EXPECT_EQ(boxes_.last_text(), qs("请先选择要修改的商品明细。"));
    tab->delete_line_button()->click();
    EXPECT_EQ(boxes_.last_text(), qs("请先选择要删除的商品明细。"));

    tab->add_line_button()->click();
    ASSERT_EQ(tab->lines().size(), 2u);
    // Both lines are for 服务B: 60 + 60.
    EXPECT_EQ(tab->total_text(), qs("120"));

    // A double click on a row opens its editor.
    const QRect cell = tab->items_view()->visualRect(tab->items_view()->model()->index(1, 0));
    // The press of a real double click comes first.
    QTest::mouseClick(tab->items_view()->viewport(), Qt::LeftButton, {}, cell.center());
    // Mouse events for an item view go to its viewport, and visualRect() gives coordinates of that
    // viewport.
    QTest::mouseDClick(tab->items_view()->viewport(), Qt::LeftButton, {}, cell.center());
    settle();
    ManualEntryItemEditor* editor = tab->item_editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    // The editor is modal yet opened without a nested blocking loop, otherwise the test could not
    // go on to use it.
    EXPECT_TRUE(editor->isModal());
    EXPECT_EQ(editor->windowTitle(), qs("修改商品明细"));
    EXPECT_EQ(editor->size(), QSize(560, 360));
    EXPECT_EQ(editor->minimumSize(), QSize(520, 340));
    EXPECT_EQ(editor->product_combo()->currentText(), qs("服务B"));
    EXPECT_EQ(editor->quantity_edit()->text(), qs("2"));
    EXPECT_EQ(editor->amount_edit()->text(), qs("60"));

    // The amount follows quantity × price as they change.
    struct Step {
        const char* quantity;
        const char* price;
        const char* amount;
    };
    // The steps cover edge cases: an empty price counts as 0, an unreadable quantity counts as 1
    // (1 × 7 = 7), and 1.5 × 3.3333333 = 4.99999995 is rounded to 5.
    for (const Step& step : {Step{"3", "30", "90"}, Step{"3", "", "0"}, Step{"1.5", "3.3333333", "5"},
                             Step{"abc", "7", "7"}, Step{"4", "128.5", "514"}}) {
        editor->quantity_edit()->setText(qs(step.quantity));
        editor->unit_price_edit()->setText(qs(step.price));
        EXPECT_EQ(editor->amount_edit()->text(), qs(step.amount)) << step.quantity << " × " << step.price;
    }
    editor->choose_product(qs("服务A"));
    EXPECT_EQ(editor->quantity_edit()->text(), qs("1"));
    EXPECT_EQ(editor->unit_price_edit()->text(), QString());
    // After choosing a product without a price the amount is empty, whereas clearing the price by
    // hand above gave "0".
    EXPECT_EQ(editor->amount_edit()->text(), QString());

    // Index -1 means no product is chosen; the refused save must keep the editor open with its
    // contents.
    editor->product_combo()->setCurrentIndex(-1);
    editor->save_button()->click();
    EXPECT_EQ(boxes_.last_title(), qs("请选择商品"));
    EXPECT_EQ(boxes_.last_text(), qs("请选择商品。"));
    EXPECT_TRUE(editor->isVisible());

    // Choosing the product again also brings back its price of 30, which the amount check below
    // relies on.
    editor->choose_product(qs("服务B"));
    editor->spec_edit()->setText(qs(" 大号 "));
    // A blank unit falls back to 项, while the specification is merely trimmed.
    editor->unit_edit()->setText(qs("  "));
    editor->quantity_edit()->setText(qs("5"));
    // A typed amount of 1 is overruled on saving: 5 × 30 = 150.
    editor->amount_edit()->setText(qs("1"));  // the positive price wins
    editor->save_button()->click();
    settle();
    EXPECT_EQ(tab->item_editor(), nullptr);
    // The editor was opened from the second row, so the first line must be unchanged. The total is
    // 60 + 150 = 210.
    const std::vector<InvoiceLine> expected = {{"p2", "服务B", "", "", "项", "2", "30", "60"},
                                               {"p2", "服务B", "", "大号", "项", "5", "30", "150"}};
    EXPECT_EQ(tab->lines(), expected);
    EXPECT_EQ(tab->total_text(), qs("210"));

    select_row(*tab, 0);
    tab->delete_line_button()->click();
    EXPECT_EQ(tab->lines().size(), 1u);
    EXPECT_EQ(tab->total_text(), qs("150"));
    // Clearing does not leave an empty list: one fresh line for the default product returns, 2 ×
    // 30 = 60.
    tab->clear_button()->click();
    EXPECT_EQ(tab->lines().size(), 1u);
    EXPECT_EQ(tab->total_text(), qs("60"));
}

TEST_F(ManualEntryTest, BuyerSuggestionsFromTheCloudFillTaxIdAndEmails) {
    auto tab = open();
    QLineEdit* name = tab->buyer_name_combo()->lineEdit();
    commit_text(name, qs("杭"));
    // The single character takes three bytes in UTF-8, so the minimum length is counted in
    // characters and not in bytes.
    EXPECT_EQ(tab->latest_buyer_search(), "");  // one character: no search
    commit_text(name, qs("州"));
    EXPECT_EQ(tab->latest_buyer_search(), "杭州");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->buyer_name_combo()->count() == 1; }, WAIT_MS));
    EXPECT_EQ(tab->buyer_name_combo()->itemText(0), qs("杭州云帆网络科技有限公司"));
    EXPECT_EQ(name->text(), qs("杭州"));  // the typed text stays
    QAbstractItemView* list = tab->buyer_name_combo()->view();
    ASSERT_TRUE(list->isVisible());

    // Picking the name in the open list.
    list->setCurrentIndex(list->model()->index(0, 0));
    // Return in the open list makes the combo box emit its activation signal, as a user's pick
    // does. Setting the index in code would not.
    QTest::keyClick(list, Qt::Key_Return);
    settle();
    EXPECT_EQ(tab->buyer_name_combo()->currentText(), qs("杭州云帆网络科技有限公司"));
    EXPECT_EQ(tab->tax_id_edit()->text(), qs("91330106MA2H4W9E1X"));
    EXPECT_EQ(combo_items(tab->email_combo()),
              (std::vector<std::string>{"invoice@yunfan.net", "boss@yunfan.net"}));
    // The first address is chosen by itself; the others stay available in the list.
    EXPECT_EQ(tab->email_combo()->currentText(), qs("invoice@yunfan.net"));
}

TEST_F(ManualEntryTest, OnlyTheAnswerToTheLatestSearchIsUsed) {
    // There is no API, so no real answer can interfere. The test hands answers to
    // apply_buyer_suggestions() directly and controls their order.
    auto tab = open(false);
    const ordered_json buyers = ordered_json::parse(R"([{"name": "安徽青禾教育咨询有限公司", "tax_id": "9134",
        "emails": ["", "caiwu@qinghe-edu.cn"]}])");
    QLineEdit* name = tab->buyer_name_combo()->lineEdit();
    commit_text(name, qs("安徽"));
    ASSERT_EQ(tab->latest_buyer_search(), "安徽");
    // setText() emits no textEdited, so the latest search stays at 安徽. The field still begins with
    // that text, so the answer is accepted.
    name->setText(qs("安徽测试"));  // typed on while the search ran
    tab->apply_buyer_suggestions("安徽", buyers);
    EXPECT_EQ(tab->buyer_name_combo()->count(), 1);
    EXPECT_TRUE(tab->buyer_name_combo()->view()->isVisible());
    EXPECT_EQ(name->text(), qs("安徽测试"));
    // Closed here so that a visible list in the cases below could only come from a wrongly
    // accepted answer.
    tab->buyer_name_combo()->hidePopup();
    tab->on_buyer_picked(qs("安徽青禾教育咨询有限公司"));
    // The empty address in the answer is dropped.
    EXPECT_EQ(combo_items(tab->email_combo()), std::vector<std::string>{"caiwu@qinghe-edu.cn"});

    struct Case {
        const char* typed;
        const char* answered;
    };
    // First an answer to an older, shorter search, then one to a text that was never searched.
    // Both lists have two names, so an accepted answer would change the count from 1 to 2.
    for (const Case& c : {Case{"安徽测试", "安徽"}, Case{"南京", "南京x"}}) {
        SCOPED_TRACE(c.typed);
        // The committed text is inserted at the cursor, so the field has to be emptied first.
        name->clear();
        commit_text(name, qs(c.typed));
        tab->apply_buyer_suggestions(c.answered,
                                     ordered_json::parse(R"([{"name": "别家"}, {"name": "另一家"}])"));
        EXPECT_EQ(tab->buyer_name_combo()->count(), 1);
        EXPECT_FALSE(tab->buyer_name_combo()->view()->isVisible());
    }
    // The latest text, but the field no longer begins with it.
    name->setText(qs("合肥"));
    tab->apply_buyer_suggestions("南京", ordered_json::parse(R"([{"name": "别家"}])"));
    EXPECT_EQ(tab->buyer_name_combo()->count(), 1);
}

TEST_F(ManualEntryTest, AFailedSaveKeepsTheForm) {
    auto tab = open();
    recognise(*tab, AI_TEXT);
    // Planted after the recognition and before the save, the one step here that creates a task.
    fail_next(TASK_CREATE_PATH, 400, {{"ok", false}, {"message", "开票主体已停用"}});
    save(*tab);
    EXPECT_EQ(boxes_.shown.back().kind, MessageKind::error);
    EXPECT_EQ(boxes_.last_title(), qs("保存失败"));
    EXPECT_EQ(boxes_.last_text(), qs("开票主体已停用"));
    EXPECT_EQ(created_, 0);
    EXPECT_EQ(tab->buyer_name_combo()->currentText(), qs("杭州云帆网络科技有限公司"));
    // The job id stays with the form, so another attempt can still be sent as the same
    // recognition.
    EXPECT_FALSE(tab->ai_job_id().empty());
    // A task that the cloud refused must not appear in the local list either.
    EXPECT_TRUE(store_.list_pending_tasks().empty());

    // The stand-in gone: the network's text.
    cloud::ClientConfig dead;
    // Nothing normally listens on port 1 of the local machine, so the connection is refused
    // quickly and no long time-out is needed.
    dead.base_url = "http://127.0.0.1:1";
    SectionContext context(store_, services_);
    context.jobs = &jobs_;
    context.build_api = [dead] { return cloud::MerchantClientApi(dead); };
    ManualEntryTab offline(nullptr, context);
    ASSERT_TRUE(QTest::qWaitFor([&] { return offline.bootstrap_done(); }, WAIT_MS));
    // Compares the beginning alone, because the rest of the text depends on the details of the
    // network error.
    EXPECT_TRUE(offline.ai_status_text().startsWith(qs("基础资料同步失败：网络连接失败")))
        << offline.ai_status_text().toStdString();
}

TEST_F(ManualEntryTest, ASecondClickWhileSavingCreatesNoSecondTask) {
    auto tab = open();
    recognise(*tab, AI_TEXT);
    tab->save_button()->click();
    EXPECT_FALSE(tab->save_button()->isEnabled());
    // click() does nothing on a disabled button, so the method is called directly; it must itself
    // refuse to start while a save is running.
    tab->save_and_approve();  // what a second click or the keyboard would do
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes_.shown.empty(); }, WAIT_MS));
    // Leaves time for a second save to finish, so that the counts below would show it.
    QTest::qWait(200);
    EXPECT_EQ(created_, 1);
    EXPECT_EQ(created_bodies().size(), 1u);
    EXPECT_EQ(store_.list_pending_tasks().size(), 1u);
    EXPECT_TRUE(tab->save_button()->isEnabled());
}

TEST_F(ManualEntryTest, WorkersOutlivingTheSectionAreHarmless) {
    auto tab = open();
    tab->ai_text_edit()->setPlainText(qs(AI_TEXT));
    tab->ai_button()->click();
    // Starts a buyer search beside the recognition, so two workers are under way when the tab is
    // destroyed.
    commit_text(tab->buyer_name_combo()->lineEdit(), qs("杭州"));
    tab.reset();
    // Keeps events running long enough for late answers to arrive. They must neither touch the
    // destroyed tab nor show a box.
    settle(1500);
    EXPECT_TRUE(boxes_.shown.empty());
}

// The section inside the main window, filled in, for a look at it.
TEST_F(ManualEntryTest, ScreenshotOfAFilledForm) {
    UiServices services = testing::test_services(boxes_);
    // Empty hooks replace the window's workers, so none of them acts on the store or the cloud
    // during the test.
    services.workers = [](const WorkerContext&) { return WorkerHooks{}; };
    MerchantClientApp app(store_, services, default_section_factory(), true);
    app.resize(1180, 760);
    app.show();
    settle();
    ASSERT_NE(app.main_shell(), nullptr);
    app.main_shell()->show_section("manual");
    // The shell hands out a general section pointer; the cast gives null if another kind of
    // section sits there.
    auto* tab = dynamic_cast<ManualEntryTab*>(app.main_shell()->manual_entry());
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->bootstrap_done(); }, WAIT_MS));
    recognise(*tab, AI_TEXT);
    tab->note_edit()->setPlainText(qs("三月份技术服务费"));
    tab->add_line_button()->click();
    select_row(*tab, 1);
    ManualEntryItemEditor* editor = tab->edit_selected_line();
    ASSERT_NE(editor, nullptr);
    editor->choose_product(qs("办公用品"));
    editor->quantity_edit()->setText(qs("4"));
    settle(100);
    // Taken before the save button is pressed, because saving closes the editor.
    const QPixmap editor_shot = editor->grab();
    editor->save_button()->click();
    select_row(*tab, 0);
    settle(200);
    // 1280 from the recognised line plus 4 × 128.5 = 514 for the second one.
    EXPECT_EQ(tab->total_text(), qs("1794"));

    const QPixmap shot = app.grab();
    EXPECT_FALSE(shot.isNull());
    const QString dir = qEnvironmentVariable("VANTORA_SCREENSHOT_DIR");
    // Without the variable no file is written and the test checks just the form. The directory
    // must already exist, since QPixmap::save() does not create it.
    if (!dir.isEmpty()) {
        EXPECT_TRUE(shot.save(dir + QStringLiteral("/manual_entry.png")));
        EXPECT_TRUE(editor_shot.save(dir + QStringLiteral("/manual_entry_item_editor.png")));
    }
}

}  // namespace
}  // namespace vantora::ui
