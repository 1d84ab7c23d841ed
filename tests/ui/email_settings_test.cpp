// The e-mail settings and the import page against tools/devcloud, and a test mail from the
// page to a real SMTP server on 127.0.0.1 with certificates made for this run.
#include "review_test_support.h"

#include "mail/email_sender.h"
#include "tests/cloud/test_certs.h"
#include "tests/mail/loopback.h"
#include "tests/support/host_process.h"
#include "ui/settings/settings_email.h"
#include "ui/settings/settings_import.h"
#include "ui/settings/settings_products.h"
#include "ui/settings/settings_profile.h"
#include "ui/settings/settings_qrcodes.h"
#include "ui/settings/settings_section.h"
#include "ui/settings/settings_subjects.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace vantora::ui::review_testing {
namespace {

namespace fs = std::filesystem;

// The order is server, port, address, password. form() reads the fields in this order, and the
// expected lists in the tests are written in it, so a reordering here has to be repeated in them.
const char* const FIELDS[] = {"email_smtp_server", "email_smtp_port", "email_address", "email_password"};

// The shared setting of these tests: a running cloud, a store logged in to it, and a tab whose
// e-mail box is driven through its own buttons and fields. Message boxes are recorded in fx->boxes
// and the recipient prompt is answered from typed_recipient, so a test clicks and then looks at
// what was recorded.
class EmailSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a cloud that did not start
        // gives one failure here and not a series of misleading ones later.
        ASSERT_TRUE(cloud.running());
        fresh_tab();
    }

    // A new store logged in to the cloud, and a tab on it; `seed` runs before the tab is built.
    void fresh_tab(const std::function<void(const store::ClientStore&)>& seed = {}) {
        // The old tab was built on the context of the old fixture, so it has to go before the next
        // line replaces that fixture.
        tab.reset();
        fx = std::make_unique<SectionFixture>("email");
        log_in(fx->store, cloud);
        // The seed comes after the login and before the tab, so what it stores is already there
        // when the box first reads the store.
        if (seed) seed(fx->store);
        build_tab();
    }
    void build_tab() {
        // Called alone, build_tab keeps the store and stands for reopening the window. The reset
        // destroys the old tab before a new one is made; the assignment alone would have both
        // alive for a moment.
        tab.reset();
        tab = std::make_unique<SettingsTab>(nullptr, fx->context);
        box = tab->findChild<SettingsEmailBox*>();
        ASSERT_NE(box, nullptr);
        // Takes the place of the input dialog. The lambda reads typed_recipient at the moment of
        // the click, so a test may change it between clicks; std::nullopt stands for a cancelled
        // dialog. The question is kept as "title|prompt".
        box->set_text_prompt(
            [this](QWidget*, const QString& title, const QString& prompt) -> std::optional<QString> {
                prompts.push_back(title + "|" + prompt);
                return typed_recipient;
            });
        tab->resize(1100, 900);
        tab->show();
        settle();
    }

    // Picks an entry as a user would, by the text shown and not by the stored provider name:
    // hosted mail is "官方邮件代发" here and "official" in the store.
    void choose(const QString& shown) {
        QComboBox* combo = box->provider_combo();
        const int index = combo->findText(shown);
        ASSERT_GE(index, 0) << shown.toStdString();
        combo->setCurrentIndex(index);
        // Qt emits activated for a user's choice but not for setCurrentIndex(), so it is emitted
        // by hand; without it a box that listens to activated would not load the profile.
        emit combo->activated(index);
    }
    // Types into the form without saving. setText() also works on disabled fields, so this may be
    // called while hosted mail is chosen.
    void fill(const QString& server, const QString& port, const QString& address, const QString& password) {
        box->field("email_smtp_server")->setText(server);
        box->field("email_smtp_port")->setText(port);
        box->field("email_address")->setText(address);
        box->field("email_password")->setText(password);
    }
    QStringList form() const {
        QStringList values;
        for (const char* key : FIELDS) values << box->field(key)->text();
        return values;
    }
    // True when the four fields are enabled. With three enabled and one disabled, all is false and
    // any is true, so the mismatch is reported as a failure and false is returned.
    bool fields_enabled() const {
        bool all = true, any = false;
        for (const char* key : FIELDS) {
            all = all && box->field(key)->isEnabled();
            any = any || box->field(key)->isEnabled();
        }
        EXPECT_EQ(all, any) << "the four fields are enabled together";
        return all;
    }
    // Clicks the test button and waits for the box it ends with.
    ShownBox test_and_wait() {
        // Counted before the click, so a box left by an earlier check is not taken for the answer
        // to this one.
        const std::size_t before = fx->boxes.shown.size();
        box->test_button()->click();
        EXPECT_TRUE(wait_until([&] { return fx->boxes.shown.size() > before; }, 30000));
        // After a timeout an empty ShownBox is returned: back() on an empty list would be
        // undefined, and the caller's comparison of title and text then fails in the normal way.
        return fx->boxes.shown.size() > before ? fx->boxes.shown.back() : ShownBox{};
    }

    // Members are destroyed in reverse order, so the tab goes before the fixture whose context it
    // uses, and the fixture before the cloud.
    DevCloud cloud;
    std::unique_ptr<SectionFixture> fx;
    std::unique_ptr<SettingsTab> tab;
    // Owned by the tab. It dangles once the tab is reset, until build_tab() looks it up again.
    SettingsEmailBox* box = nullptr;
    std::optional<QString> typed_recipient = QStringLiteral("buyer@example.org");
    QStringList prompts;
};

TEST_F(EmailSettings, FreshInstallationShowsNoChoiceUntilOneIsStored) {
    EXPECT_TRUE(tab->page("basic")->isAncestorOf(box));
    // Nothing is stored, so nothing is shown as chosen: resending would call it unconfigured.
    EXPECT_EQ(box->provider_combo()->currentIndex(), -1);
    EXPECT_EQ(box->provider_combo()->placeholderText(), "请选择发信方式");
    // Saving and checking are both refused while no provider is chosen, with the placeholder text
    // as the title of the box.
    for (QPushButton* button : {box->save_button(), box->test_button()}) {
        button->click();
        EXPECT_EQ(fx->boxes.last_title(), "请选择发信方式");
    }
    EXPECT_EQ(fx->store.load_email_config().email_provider, "") << "nothing was saved";
    fx->boxes.shown.clear();
    QStringList shown;
    for (int i = 0; i < box->provider_combo()->count(); ++i) shown << box->provider_combo()->itemText(i);
    EXPECT_EQ(shown, (QStringList{"官方邮件代发", "126", "163", "qq", "自定义"}));
    EXPECT_FALSE(fields_enabled());
    EXPECT_EQ(form(), (QStringList{"", "", "", ""}));
    // Password mode hides what is typed; text() still returns the real characters, which is why
    // form() can compare passwords.
    EXPECT_EQ(box->field("email_password")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(cloud.received("/api/client/email-config/").empty()) << "building fetches nothing";
}

// Walks through the providers in one tab. The order of the cases matters: 163 comes first and
// last, so its second visit shows that values typed on the way were dropped and the saved ones
// loaded again.
TEST_F(EmailSettings, ProviderChoicesShowEachProvidersProfile) {
    fresh_tab([](const store::ClientStore& s) {
        // 163 was saved with a server of its own: the preset wins over it.
        s.save_email_config("163", "shop@163.com", "code-163", "smtp.old.163.example", "994", true);
        s.save_email_config("自定义", "me@corp.cn", "code-c", "mail.corp.cn", "2525", true);
        // Saving a provider also makes it the active one. This is the last save, so the tab opens
        // on hosted mail although two mailboxes have profiles.
        s.save_email_config("official", "", "", "", "", true);
        // A stored preset replaces the built-in server of one provider. Just the server is set, so
        // the qq case expects this server with port 465, and no address or password because no qq
        // mailbox was saved.
        s.set_setting("email_preset:qq:email_smtp_server", "smtp.exmail.qq.example");
    });
    EXPECT_EQ(box->provider_combo()->currentText(), "官方邮件代发");
    struct Case {
        const char* choice;
        bool enabled;
        QStringList form;  // server, port, address, password
    };
    // For 163 the saved "smtp.old.163.example" and 994 give way to smtp.163.com and 465, while the
    // saved address and password stay. The custom provider has no preset, so its saved server and
    // port 2525 come back unchanged.
    const Case cases[] = {
        {"163", true, {"smtp.163.com", "465", "shop@163.com", "code-163"}},
        {"官方邮件代发", false, {"", "", "", ""}},
        {"126", true, {"smtp.126.com", "465", "", ""}},
        {"qq", true, {"smtp.exmail.qq.example", "465", "", ""}},
        {"自定义", true, {"mail.corp.cn", "2525", "me@corp.cn", "code-c"}},
        {"163", true, {"smtp.163.com", "465", "shop@163.com", "code-163"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        // What was typed and not saved belongs to the provider left behind.
        fill("typed.example", "1", "typed@example.cn", "typed");
        choose(QString::fromUtf8(c.choice));
        EXPECT_EQ(box->provider_combo()->currentText(), QString::fromUtf8(c.choice));
        EXPECT_EQ(fields_enabled(), c.enabled);
        EXPECT_EQ(form(), c.form);
    }
    EXPECT_TRUE(fx->boxes.shown.empty());
}

// A provider name that is not in the fixed list gets an entry of its own, is editable like a
// mailbox, and shows its saved values.
TEST_F(EmailSettings, ProviderUnknownToTheListIsShownAsItIs) {
    fresh_tab([](const store::ClientStore& s) {
        s.save_email_config("future-provider", "f@future.cn", "code-f", "smtp.future.example", "587", true);
    });
    EXPECT_EQ(box->provider_combo()->currentText(), "future-provider");
    EXPECT_TRUE(fields_enabled());
    EXPECT_EQ(form(), (QStringList{"smtp.future.example", "587", "f@future.cn", "code-f"}));
    // Going to qq and back shows that the extra entry survives a change of choice and that its
    // values are read again from its profile.
    choose("qq");
    choose("future-provider");
    EXPECT_EQ(form(), (QStringList{"smtp.future.example", "587", "f@future.cn", "code-f"}));

    // This makes 126 active behind the box's back; load_saved_email() then reads the store again.
    // The list had five entries plus "future-provider", so six, and is back to five.
    fx->store.save_email_config("126", "a@126.com", "p", "smtp.126.com", "465", true);
    box->load_saved_email();
    EXPECT_EQ(box->provider_combo()->currentText(), "126");
    EXPECT_EQ(box->provider_combo()->count(), 5) << "the extra entry goes with its provider";
}

// Follows one save from the form to the store, to the pending upload and to the cloud, then saves
// twice more to show what happens to the password and to the old profile.
TEST_F(EmailSettings, SavingIsLocalAndLeavesTheUploadToTheSync) {
    choose("163");
    // Blanks around server, port and address are cut off, so " 465 " is stored as "465". The
    // password keeps its blanks, since they may belong to it.
    fill(" smtp.163.com ", " 465 ", " shop@163.com ", " code 163 ");
    box->save_button()->click();
    EXPECT_EQ(fx->boxes.last_title(), "已保存");
    EXPECT_EQ(fx->boxes.last_text(), "邮箱设置已保存到本地");
    store::EmailConfig saved = fx->store.load_email_config();
    EXPECT_EQ(saved.email_provider, "163");
    EXPECT_EQ(saved.email_smtp_server, "smtp.163.com");
    EXPECT_EQ(saved.email_smtp_port, "465");
    EXPECT_EQ(saved.email_address, "shop@163.com");
    EXPECT_EQ(saved.email_password, " code 163 ") << "the password is kept as typed";
    EXPECT_EQ(saved.email_use_ssl, "1");
    EXPECT_EQ(fx->store.get_setting("email_sync_status"), "pending");
    // The record waiting for the sync names the provider but must not hold the password; the whole
    // JSON text is searched, so it would be found under whatever key it was put.
    const auto pending = fx->store.get_pending_email_config_sync();
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->provider, "163");
    EXPECT_EQ(ordered_json(*pending).dump().find("code 163"), std::string::npos);
    EXPECT_TRUE(cloud.received("/api/client/email-config/").empty()) << "saving does not wait for the cloud";
    // The next pass uploads it, without the password.
    sync::SyncEngine engine(fx->store, std::make_shared<sync::UiQueue>());
    sync::StopSignal stop;
    // The upload step is called directly in this thread, so its requests can be counted on the
    // next lines without waiting.
    engine.sync_email_config(stop);
    const auto uploads = cloud.received("/api/client/email-config/");
    ASSERT_EQ(uploads.size(), 1u);
    // The recorded body is a JSON string inside the request record, so it is parsed a second time
    // before its keys can be read.
    const ordered_json uploaded = ordered_json::parse(uploads[0]["body"].get<std::string>());
    EXPECT_EQ(uploaded["provider"], "163");
    EXPECT_EQ(uploaded["email_address"], "shop@163.com");
    EXPECT_EQ(uploads[0]["body"].get<std::string>().find("code 163"), std::string::npos);
    EXPECT_EQ(fx->store.get_setting("email_sync_status"), "synced");

    // An empty password field keeps the one stored for the provider.
    box->field("email_password")->clear();
    // The address is changed in the same save, so the next checks can tell "saved, password kept"
    // from "not saved at all".
    box->field("email_address")->setText("sales@163.com");
    box->save_button()->click();
    saved = fx->store.load_email_config();
    EXPECT_EQ(saved.email_address, "sales@163.com");
    EXPECT_EQ(saved.email_password, " code 163 ");

    // Hosted mail has no mailbox of its own, so the active configuration becomes empty and the
    // pending upload now names "official". The 163 profile must survive this, as the end of the
    // test checks.
    choose("官方邮件代发");
    box->save_button()->click();
    saved = fx->store.load_email_config();
    EXPECT_EQ(fx->store.get_setting("email_provider"), "official");
    EXPECT_EQ(saved.email_address, "");
    EXPECT_EQ(saved.email_smtp_server, "");
    EXPECT_EQ(fx->store.get_pending_email_config_sync()->provider, "official");

    // A new tab on the same store finds hosted mail, and 163 still has its mailbox.
    build_tab();
    EXPECT_EQ(box->provider_combo()->currentText(), "官方邮件代发");
    choose("163");
    EXPECT_EQ(form(), (QStringList{"smtp.163.com", "465", "sales@163.com", " code 163 "}));
}

// With hosted mail chosen the test button asks the cloud for the remaining count and sends no
// mail. The three cases run on one store, so their order matters for the checks after the loop.
TEST_F(EmailSettings, HostedMailCheckAsksForTheQuota) {
    struct Case {
        const char* name;
        int status;  // 0: the cloud answers by itself
        ordered_json body;
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {"seeded quota", 0, {}, "官方邮件代发", "官方邮件代发可用，剩余 50 封。"},
        {"no count",
         200,
         {{"ok", true}, {"quota", ordered_json::object()}},
         "官方邮件代发",
         "官方邮件代发可用，剩余 0 封。"},
        {"refused", 403, {{"ok", false}, {"message", "官方代发未开通"}}, "检测失败", "官方代发未开通"},
    };
    choose("官方邮件代发");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A status other than 0 sets the answer to the next quota request, also for a successful
        // 200. It has to be set before the click that sends the request.
        if (c.status) cloud.fail_next("/api/client/official-email/quota/", c.status, c.body);
        box->test_button()->click();
        // The click returns before the answer is there. The tab is disabled during that time and
        // enabled again when the job has ended, on success and on refusal alike.
        EXPECT_FALSE(tab->isEnabled()) << "the tab waits for the cloud";
        ASSERT_TRUE(wait_for_waited_jobs());
        EXPECT_TRUE(tab->isEnabled());
        EXPECT_EQ(fx->boxes.last_title(), QString::fromUtf8(c.title));
        EXPECT_EQ(fx->boxes.last_text(), QString::fromUtf8(c.text));
    }
    // The boxes are in the order of the cases: index 0 is the seeded quota, index 2 the refusal.
    EXPECT_EQ(fx->boxes.shown[0].kind, MessageKind::information);
    EXPECT_EQ(fx->boxes.shown[2].kind, MessageKind::error);
    // The first case stored 50. The second showed 0 for a quota without a count, yet neither it
    // nor the refusal overwrote the stored number.
    EXPECT_EQ(fx->store.get_setting("official_email_remaining_count"), "50") << "an empty quota is not kept";
    EXPECT_TRUE(prompts.isEmpty()) << "hosted mail needs no recipient";
}

// Goes through the inputs that end a check of one's own mailbox early: a cancelled or blank
// recipient ends it silently, the others end in an error box.
TEST_F(EmailSettings, OwnMailboxCheckRefusesBadInput) {
    struct Case {
        const char* name;
        std::optional<QString> recipient;
        QStringList form;  // server, port, address, password
        const char* text;  // nullptr: nothing happens
        // Set where the text goes on after the fixed beginning with details of the error, so just
        // the beginning is compared.
        bool prefix = false;
    };
    // A form that is complete, for the cases in which the recipient decides the outcome.
    const QStringList good{"127.0.0.1", "1", "shop@corp.cn", "code"};
    // "46五" starts with digits, so a conversion that stops at the first other character would
    // accept it as 46. 70000 is a number but above 65535, the highest TCP port.
    const Case cases[] = {
        {"cancelled", std::nullopt, good, nullptr},
        {"blank recipient", QStringLiteral("  "), good, nullptr},
        {"port not a number",
         QStringLiteral("buyer@example.org"),
         {"127.0.0.1", "46五", "shop@corp.cn", "code"},
         "检测异常: ",
         true},
        {"port out of range",
         QStringLiteral("buyer@example.org"),
         {"127.0.0.1", "70000", "shop@corp.cn", "code"},
         "检测异常: ",
         true},
        {"recipient without @", QStringLiteral("buyer.example.org"), good, "测试收件邮箱地址格式不正确"},
        {"no server",
         QStringLiteral("buyer@example.org"),
         {"", "465", "shop@corp.cn", "code"},
         "SMTP 服务器未配置"},
        {"no password",
         QStringLiteral("buyer@example.org"),
         {"127.0.0.1", "465", "shop@corp.cn", ""},
         "邮箱或授权码未配置"},
    };
    // The custom provider leaves the four fields editable. The choice is made once; fill()
    // replaces the form in each round.
    choose("自定义");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fill(c.form[0], c.form[1], c.form[2], c.form[3]);
        typed_recipient = c.recipient;
        const std::size_t before = fx->boxes.shown.size();
        box->test_button()->click();
        EXPECT_EQ(prompts.back(), "检测邮箱设置|测试收件邮箱：");
        if (!c.text) {
            // Events are processed for a moment, so a mail started by mistake would have time to
            // show itself before its absence is checked.
            settle(50);
            EXPECT_FALSE(box->test_mail_running());
            EXPECT_EQ(fx->boxes.shown.size(), before);
            continue;
        }
        // The error may be reported after the click has returned, so the test waits for one more
        // box than before.
        ASSERT_TRUE(wait_until([&] { return fx->boxes.shown.size() > before; }));
        EXPECT_EQ(fx->boxes.last_title(), "检测失败");
        EXPECT_EQ(fx->boxes.shown.back().kind, MessageKind::error);
        if (c.prefix) {
            EXPECT_TRUE(fx->boxes.last_text().startsWith(QString::fromUtf8(c.text)))
                << fx->boxes.last_text().toStdString();
        } else {
            EXPECT_EQ(fx->boxes.last_text(), QString::fromUtf8(c.text));
        }
    }
    // The provider was chosen and tested many times but not saved, so the store still has none.
    EXPECT_EQ(fx->store.get_setting("email_provider"), "") << "a check saves nothing";
}

// A sender that holds the worker until the test lets it go.
struct HeldSender {
    // Guards the fields below: the worker writes them in the hook, and the test reads them after
    // wait_for() has seen the flag it waits for.
    std::mutex mutex;
    // The _any variant is needed for the wait that also takes a stop token;
    // std::condition_variable has no such overload.
    std::condition_variable_any changed;
    bool released = false;
    bool entered = false;
    bool saw_stop = false;
    std::thread::id thread;
    std::string recipient;
    mail::SmtpParameters smtp;

    // The hook runs on the box's worker and captures this, so the HeldSender has to outlive the
    // call.
    TestMailSender hook() {
        return [this](const std::string& to, const mail::SmtpParameters& parameters, std::stop_token stop) {
            std::unique_lock lock(mutex);
            // Set in the same locked section as the thread, recipient and parameters, so a test
            // that sees entered as true also sees those values complete.
            entered = true;
            thread = std::this_thread::get_id();
            recipient = to;
            smtp = parameters;
            changed.notify_all();
            // Ends when release() is called or when a stop is requested. The stop wakes the wait
            // by itself, so closing the tab needs no release().
            changed.wait(lock, stop, [this] { return released; });
            saw_stop = stop.stop_requested();
            // Wakes a test that waits for saw_stop. The result below is a success even after a
            // stop, so a late delivery would show itself as a success box.
            changed.notify_all();
            return mail::MailResult{true, "测试邮件已发送到 " + to};
        };
    }
    void release() {
        // The flag changes under the lock; otherwise the change could fall between the worker's
        // test of it and its going to sleep, and the wake-up would be lost.
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    template <class Predicate>
    bool wait_for(Predicate predicate) {
        std::unique_lock lock(mutex);
        // Blocks the test's thread without running Qt events, so the worker has to get this far
        // without the event loop. After 10 seconds it returns the predicate's last value, so a
        // hang becomes a failed assertion.
        return changed.wait_for(lock, std::chrono::seconds(10), predicate);
    }
};

// The check uses the form and not the store: another mailbox is stored as active, and the mail
// must carry the typed values while the stored ones stay as they are.
TEST_F(EmailSettings, TestMailRunsOnAWorkerWithTheFormAsTyped) {
    fx->store.save_email_config("qq", "stored@qq.com", "stored-code", "smtp.qq.com", "465", true);
    HeldSender sender;
    box->set_test_mail_sender(sender.hook());
    choose("自定义");
    // The inputs show the clean-up: blanks go from server, address and recipient, the password
    // keeps its own, and the empty port becomes 465.
    fill(" smtp.corp.cn ", "", " typed@corp.cn ", " typed code ");
    typed_recipient = QStringLiteral("  buyer@example.org ");
    box->test_button()->click();
    // From here until release() the worker is held in the hook, so the checks in between see a
    // mail that is certainly still out.
    ASSERT_TRUE(sender.wait_for([&] { return sender.entered; }));

    // The window goes on while the mail is out; what is typed now does not change that mail.
    EXPECT_TRUE(box->test_mail_running());
    // A disabled button keeps a second check from starting beside the first.
    EXPECT_FALSE(box->test_button()->isEnabled());
    EXPECT_NE(sender.thread, std::this_thread::get_id());
    box->field("email_address")->setText("changed@corp.cn");
    settle(100);
    EXPECT_TRUE(fx->boxes.shown.empty());

    sender.release();
    ASSERT_TRUE(wait_until([&] { return !fx->boxes.shown.empty(); }));
    EXPECT_EQ(fx->boxes.last_title(), "检测成功");
    EXPECT_EQ(fx->boxes.shown.back().kind, MessageKind::information);
    EXPECT_EQ(fx->boxes.last_text(), "测试邮件已发送到 buyer@example.org");
    EXPECT_EQ(sender.recipient, "buyer@example.org");
    EXPECT_EQ(sender.smtp.server, "smtp.corp.cn");
    EXPECT_EQ(sender.smtp.port, 465) << "an empty port means 465";
    EXPECT_EQ(sender.smtp.sender_address, "typed@corp.cn");
    EXPECT_EQ(sender.smtp.sender_password, " typed code ");
    EXPECT_TRUE(sender.smtp.implicit_tls);
    EXPECT_FALSE(box->test_mail_running());
    EXPECT_TRUE(box->test_button()->isEnabled());
    EXPECT_EQ(fx->store.load_email_config().email_address, "stored@qq.com") << "a check saves nothing";
}

// Closing the tab has to stop the worker and drop its result. release() is not called, so the stop
// request is the one thing that can end the wait in the hook.
TEST_F(EmailSettings, ClosingTheTabStopsATestMailInFlight) {
    HeldSender sender;
    box->set_test_mail_sender(sender.hook());
    choose("自定义");
    fill("smtp.corp.cn", "465", "typed@corp.cn", "code");
    box->test_button()->click();
    ASSERT_TRUE(sender.wait_for([&] { return sender.entered; }));
    tab.reset();
    ASSERT_TRUE(sender.wait_for([&] { return sender.saw_stop; }));
    // The hook has returned a success by now or is about to; this gives a result queued for the
    // main thread the time to arrive. From the reset on, box must not be used.
    settle(100);
    EXPECT_TRUE(fx->boxes.shown.empty()) << "no box for a tab that is gone";
}

// The cloud holds mailboxes without their passwords, so an import replaces address and server but
// has to leave the password stored on this PC.
TEST_F(EmailSettings, ImportKeepsThePasswordsTypedHere) {
    struct Expected {
        const char* provider;
        const char* address;
        const char* password;
        // The text in the list, which differs from provider for hosted mail: stored as "official",
        // shown as "官方邮件代发".
        const char* shown;
    };
    struct Case {
        const char* name;
        int status;
        ordered_json body;
        Expected active;
        const char* address_126;  // the 126 profile afterwards
    };
    // In each case 126 is saved last and so is active at the start. An import that brings nothing
    // usable must leave it as it was.
    const Expected unchanged{"126", "mine@126.com", "pw-126", "126"};
    const ordered_json no_config = nullptr;
    const Case cases[] = {
        {"nothing on the cloud",
         200,
         {{"ok", true}, {"configs", ordered_json::array()}, {"config", no_config}},
         unchanged,
         "mine@126.com"},
        {"records without provider",
         200,
         {{"ok", true},
          {"configs", {{{"provider", " "}, {"email_address", "x@y.cn"}}}},
          {"config", no_config}},
         unchanged,
         "mine@126.com"},
        {"cloud error", 500, {{"ok", false}, {"message", "维护中"}}, unchanged, "mine@126.com"},
        {"active record only",
         200,
         {{"ok", true},
          {"configs", ordered_json::array()},
          {"config",
           {{"provider", "qq"},
            {"email_address", "new@qq.com"},
            {"smtp_server", "smtp.qq.com"},
            {"smtp_port", "465"}}}},
         {"qq", "new@qq.com", "pw-qq", "qq"},
         "mine@126.com"},
        {"list with hosted mail active",
         200,
         {{"ok", true},
          {"configs",
           {{{"provider", "126"},
             {"email_address", "cloud@126.com"},
             {"smtp_server", "smtp.126.com"},
             {"smtp_port", "465"}},
            {{"provider", "官方邮件代发"}, {"is_active", true}}}},
          {"config", no_config}},
         {"official", "", "", "官方邮件代发"},
         "cloud@126.com"},
        {"provider new to this PC",
         200,
         {{"ok", true},
          {"configs",
           {{{"provider", "future"},
             {"email_address", "f@future.cn"},
             {"smtp_server", "smtp.future.cn"},
             {"smtp_port", "2525"},
             {"use_ssl", false},
             {"is_active", true}}}},
          {"config", no_config}},
         {"future", "f@future.cn", "", "future"},
         "mine@126.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new store, because the import of the case before may have changed both
        // profiles and the active provider.
        fresh_tab([](const store::ClientStore& s) {
            s.save_email_config("qq", "q@qq.com", "pw-qq", "smtp.qq.com", "465", true);
            s.save_email_config("126", "mine@126.com", "pw-126", "smtp.126.com", "465", true);
        });
        cloud.fail_next("/api/client/email-config/", c.status, c.body);
        box->fetch_email_config(true);
        ASSERT_TRUE(wait_for_waited_jobs());
        const store::EmailConfig active = fx->store.load_email_config();
        EXPECT_EQ(active.email_provider, c.active.provider);
        EXPECT_EQ(active.email_address, c.active.address);
        EXPECT_EQ(active.email_password, c.active.password);
        const store::EmailConfig profile_126 = fx->store.load_email_profile("126");
        EXPECT_EQ(profile_126.email_address, c.address_126);
        EXPECT_EQ(profile_126.email_password, "pw-126");
        EXPECT_EQ(fx->store.load_email_profile("qq").email_password, "pw-qq");
        // The form follows what was imported.
        EXPECT_EQ(box->provider_combo()->currentText(), QString::fromUtf8(c.active.shown));
        EXPECT_EQ(box->field("email_address")->text(), QString::fromUtf8(c.active.address));
        // Empty for "future": the provider is new to this PC, so there is no password to keep.
        EXPECT_EQ(box->field("email_password")->text(), QString::fromUtf8(c.active.password));
        // True for the 500 answer as well: a failed fetch changes nothing and opens no box.
        EXPECT_TRUE(fx->boxes.shown.empty()) << "the import is quiet";
    }
}

// One button runs the import of products, subjects, QR codes, provinces and e-mail, and ends in a
// single report. A failing step must not keep the others from being imported.
TEST_F(EmailSettings, ImportPageImportsEverythingAndAlwaysReports) {
    auto* page = tab->findChild<SettingsImportPage*>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->parentWidget(), tab->page("sync"));
    QStringList texts;
    // The texts are compared as a complete list in the order of the child widgets, so a label
    // added to this page has to be added here too.
    for (auto* label : tab->page("sync")->findChildren<QLabel*>()) texts << label->text();
    EXPECT_EQ(texts, (QStringList{"同步与设备",
                                  "会导入开票主体、默认主体、商品、二维码、省份/"
                                  "税局配置和邮箱服务商参数。邮箱授权码需要在新设备重新输入。"}));

    // The cloud keeps a 163 mailbox without its password; this PC typed one earlier.
    sync::build_api(fx->store.load_session())
        .save_email_config({{"provider", "163"},
                            {"email_address", "cloud@163.com"},
                            {"smtp_server", "smtp.163.com"},
                            {"smtp_port", "465"},
                            {"use_ssl", true}});
    fx->store.save_email_config("163", "old@163.com", "typed-here", "smtp.163.com", "465", true);
    // Hosted mail is made active and shown first, so the switch to 163 after the import is a
    // visible change in both the store and the box.
    fx->store.save_email_config("official", "", "", "", "", true);
    box->load_saved_email();

    struct Case {
        const char* name;
        const char* failing;  // a step whose cloud call fails, or nullptr
        std::size_t products;
    };
    // Both runs use the same store. The failing one goes first, while no products are cached, so 0
    // shows that none came in; the second run then brings the three.
    const Case cases[] = {{"products fail", "/api/client/products/", 0}, {"all steps", nullptr, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.failing) cloud.fail_next(c.failing, 500, {{"ok", false}, {"message", "维护中"}});
        // Cleared for each run, so the count of one below covers just this import.
        fx->boxes.shown.clear();
        tab->show_page("sync");
        page->import_button()->click();
        // The second round depends on the button being enabled again afterwards: a click on a
        // disabled button does nothing, and no report would appear.
        EXPECT_FALSE(page->import_button()->isEnabled()) << "one import at a time";
        ASSERT_TRUE(wait_for_waited_jobs(60000));
        ASSERT_EQ(fx->boxes.shown.size(), 1u) << "one report, whatever the steps returned";
        EXPECT_EQ(fx->boxes.last_title(), "已导入");
        EXPECT_EQ(fx->boxes.last_text(), "服务器配置已导入本地。邮箱授权码请在基础设置中重新输入。");
        EXPECT_EQ(fx->store.list_cached_products().size(), c.products);
        // These counts are the same in both runs, so they also show that the failed product step
        // did not stop the rest.
        EXPECT_EQ(fx->store.list_cached_subjects().size(), 1u);
        EXPECT_FALSE(fx->store.list_cached_qrcodes().empty());
        EXPECT_EQ(tab->subjects()->province_map().size(), 3u);
        EXPECT_EQ(fx->store.get_setting("default_subject_id"), "sub-demo-1");
        const store::EmailConfig active = fx->store.load_email_config();
        EXPECT_EQ(active.email_provider, "163");
        EXPECT_EQ(active.email_address, "cloud@163.com");
        EXPECT_EQ(active.email_password, "typed-here");
        EXPECT_EQ(box->provider_combo()->currentText(), "163");
        EXPECT_EQ(box->field("email_password")->text(), "typed-here");
    }
}

// ---------------------------------------------------------------- a real SMTP server

std::string read_text(const fs::path& path) {
    // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
    // so log() can be used even when the server wrote nothing.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Used both for the login given to the server and for the form, so the two cannot drift apart.
const char* const SMTP_USER = "shop@corp.cn";
const char* const SMTP_PASSWORD = "auth-code-5Kd";

// tests/mail/smtp_saver.py on aiosmtpd, a program of the build machine: implicit TLS with this
// run's certificates, one login, every mail saved to a folder both sides name alike.
class SmtpServer {
  public:
    // Starts the server and waits until it reports itself ready. A failure is recorded, not
    // thrown, and leaves ready() false, so the test has to check that before it uses the port.
    SmtpServer() : port_(mail::testing::free_port()) {
        const cloud::testing::TestCerts& certs = cloud::testing::TestCerts::get();
        const fs::path ready = folder_.path() / "ready";
        try {
            process_ = std::make_unique<vantora::testing::HostProcess>(
                std::vector<std::string>{
                    "/usr/bin/python3", std::string(VANTORA_SOURCE_DIR) + "/tests/mail/smtp_saver.py",
                    "--port", std::to_string(port_), "--folder", (folder_.path() / "mail").generic_string(),
                    "--mode", "tls", "--cert", certs.server_cert, "--key", certs.server_key, "--user",
                    SMTP_USER, "--password", SMTP_PASSWORD, "--ready", ready.generic_string()},
                std::vector<std::string>{"PYTHONDONTWRITEBYTECODE=1"}, folder_.path() / "server.log");
        } catch (const std::exception& error) {
            // ASSERT_ macros return a value from the function and cannot be used in a constructor,
            // hence the recorded failure and the plain return.
            ADD_FAILURE() << error.what();
            return;
        }
        // The wait also ends when the process has exited, so a server that dies at once does not
        // cost the full time. The second look at the file then tells ready from dead.
        ready_ =
            wait_until([&] { return fs::exists(ready) || !process_->running(); }, 20000) && fs::exists(ready);
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }
    std::string log() const { return read_text(folder_.path() / "server.log"); }
    // Saved mails are numbered from 1, so has_mail(1) asks whether the first one has arrived.
    bool has_mail(int n) const {
        return fs::exists(folder_.path() / "mail" / ("message-" + std::to_string(n) + ".json"));
    }
    // Needs has_mail(n) first: for a missing file the text is empty, and parsing it throws.
    ordered_json envelope(int n) const {
        return ordered_json::parse(
            read_text(folder_.path() / "mail" / ("message-" + std::to_string(n) + ".json")));
    }

  private:
    // Declared before the process, so it is destroyed after it: the server is gone before the
    // folder that holds its mails and its log.
    vantora::testing::SharedTempDir folder_;
    int port_;
    std::unique_ptr<vantora::testing::HostProcess> process_;
    bool ready_ = false;
};

// The whole way of a test mail, from the form through TLS and login to the saved message, first
// with a wrong code and then with the right one.
TEST_F(EmailSettings, TestMailFromThePageArrivesAtARealServer) {
    SmtpServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    // The real sender; only the trust anchors are this run's CA instead of the system's.
    box->set_test_mail_sender([ca = cloud::testing::TestCerts::get().ca](const std::string& recipient,
                                                                         const mail::SmtpParameters& smtp,
                                                                         std::stop_token stop) {
        // The parameters arrive as const, so a copy takes the CA file and the time limits; server,
        // port and login stay those of the form.
        mail::SmtpParameters with_ca = smtp;
        with_ca.trust_anchors_file = ca;
        with_ca.connect_timeout_seconds = 10;
        with_ca.response_timeout_seconds = 10;
        return mail::send_test_email(recipient, with_ca, stop);
    });
    choose("自定义");

    // The wrong code goes first, while the folder is empty. A mail accepted without a valid login
    // would then show up as message 1.
    fill("127.0.0.1", QString::number(server.port()), SMTP_USER, "wrong-code");
    ShownBox shown = test_and_wait();
    EXPECT_EQ(shown.title, "检测失败");
    EXPECT_EQ(shown.text, "邮箱认证失败，请检查邮箱和授权码");
    EXPECT_FALSE(server.has_mail(1));

    fill("127.0.0.1", QString::number(server.port()), SMTP_USER, SMTP_PASSWORD);
    shown = test_and_wait();
    EXPECT_EQ(shown.title, "检测成功") << shown.text.toStdString();
    EXPECT_EQ(shown.text, "测试邮件已发送到 buyer@example.org");
    // The success box and the saved file come from two processes, so the file may appear a little
    // after the box.
    ASSERT_TRUE(wait_until([&] { return server.has_mail(1); }));
    const ordered_json mail = server.envelope(1);
    EXPECT_EQ(mail["mail_from"], SMTP_USER);
    EXPECT_EQ(mail["rcpt_tos"], ordered_json::array({"buyer@example.org"}));
    // The login and the envelope sender are checked separately, since SMTP carries them in
    // different commands; here both are the address from the form.
    EXPECT_EQ(mail["login"], SMTP_USER);
    // Subject and body contain Chinese text, so equal strings also show that the encoding survived
    // the way to the server.
    EXPECT_EQ(mail["python_reading"]["subject"], "Vantora邮箱配置测试");
    EXPECT_EQ(mail["python_reading"]["body"], "这是一封 Vantora 客户端邮箱配置测试邮件。");
}

// Pictures of the basic page's e-mail box and of the import page, for looking at the layout.
TEST_F(EmailSettings, Screenshots) {
    const QString folder = qEnvironmentVariable("VANTORA_SCREENSHOT_DIR");
    // Without the folder variable the test is skipped and not failed, so an ordinary run writes no
    // pictures.
    if (folder.isEmpty()) GTEST_SKIP() << "VANTORA_SCREENSHOT_DIR is not set";
    // mkpath() also creates missing parent folders and succeeds when the folder is already there.
    QDir().mkpath(folder);
    fresh_tab([](const store::ClientStore& s) {
        s.sync_subject_cache(
            records::subjects_from_json(ordered_json::array({{{"public_id", "sub-1"},
                                                              {"name", "合肥星桥信息技术有限公司"},
                                                              {"tax_id", "91340100MA2NXQ8K3P"},
                                                              {"province", "安徽省"},
                                                              {"bank_name", "中国工商银行合肥政务区支行"},
                                                              {"bank_account", "1302011209200123456"},
                                                              {"is_default", true}}})));
        s.save_email_config("163", "shop@163.com", "code-163", "smtp.163.com", "465", true);
    });
    // Replaces the size set by build_tab(), so the pictures have the same size in each run.
    tab->resize(1180, 760);
    settle(50);
    // save() returns false when the file cannot be written, so a folder without write access fails
    // the test.
    EXPECT_TRUE(tab->grab().save(folder + "/settings_email_163.png"));
    choose("官方邮件代发");
    settle(50);
    EXPECT_TRUE(tab->grab().save(folder + "/settings_email_official.png"));
    tab->show_page("sync", false);
    settle(50);
    EXPECT_TRUE(tab->grab().save(folder + "/settings_import.png"));
}

}  // namespace
}  // namespace vantora::ui::review_testing
