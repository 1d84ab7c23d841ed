// The settings pages against tools/devcloud: every change goes to the cloud first and the
// caches follow the cloud's answers.
#include "review_test_support.h"

#include "ui/common/nav_tables.h"
#include "ui/common/style.h"
#include "ui/settings/settings_products.h"
#include "ui/settings/settings_profile.h"
#include "ui/settings/settings_qrcodes.h"
#include "ui/settings/settings_section.h"
#include "ui/settings/settings_subjects.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

namespace vantora::ui::review_testing {
namespace {

// Each test starts on a logged-in tab with a fresh store. The tab is declared after the fixture
// and the cloud, so it is destroyed before the store, jobs and context it works with.
class SettingsPages : public ::testing::Test {
  protected:
    SettingsPages() : fx("settings") {}

    void SetUp() override {
        // A fatal failure here makes googletest skip the test body, so no test goes on to use a
        // tab that was never created.
        ASSERT_TRUE(cloud.running());
        log_in(fx.store, cloud);
        tab = std::make_unique<SettingsTab>(nullptr, fx.context);
        // Takes the place of the modal text prompt, which would block the run. It notes
        // "title|prompt" and returns whatever the test left in typed.
        tab->set_text_prompt(
            [this](QWidget*, const QString& title, const QString& prompt) -> std::optional<QString> {
                prompts.push_back(title + "|" + prompt);
                return typed;
            });
        tab->resize(1100, 700);
        tab->show();
        settle();
    }

    // Makes the first row current whose column 0 or column 1 equals the text exactly. If none
    // matches, the failure is recorded but the test goes on with the row that was current before.
    static void focus_row(QTreeWidget* table, const QString& first_column) {
        for (int i = 0; i < table->topLevelItemCount(); ++i) {
            if (table->topLevelItem(i)->text(first_column.isEmpty() ? 0 : 0) == first_column ||
                table->topLevelItem(i)->text(1) == first_column) {
                table->setCurrentItem(table->topLevelItem(i));
                return;
            }
        }
        ADD_FAILURE() << "no row " << first_column.toStdString();
    }
    // Reads top to bottom, so comparing the list also checks the order of the rows.
    QStringList column(QTreeWidget* table, int c) const {
        QStringList out;
        for (int i = 0; i < table->topLevelItemCount(); ++i) out << table->topLevelItem(i)->text(c);
        return out;
    }
    // The cloud's log keeps each body as text, hence the second parse. Without a call the result
    // is a null value, so looking up a key in it gives null and the expectation fails normally.
    ordered_json last_body(const std::string& path) const {
        const auto calls = cloud.received(path);
        return calls.empty() ? ordered_json() : ordered_json::parse(calls.back()["body"].get<std::string>());
    }

    SectionFixture fx;
    DevCloud cloud;
    std::unique_ptr<SettingsTab> tab;
    // Without a value the prompt counts as cancelled; with one, the text is what the merchant
    // typed.
    std::optional<QString> typed;
    QStringList prompts;
};

TEST_F(SettingsPages, NavigationOpensOnTheBasicPage) {
    EXPECT_EQ(tab->current_page(), "basic");
    EXPECT_EQ(named_style(tab->nav_button("basic")), style::SETTINGS_NAV_SELECTED);
    EXPECT_TRUE(cloud.received("/api/client/account/profile/").empty()) << "building fetches nothing";
    tab->nav_button("profile")->click();
    // The click only starts the fetch; the fields are filled when its answer has come through the
    // event loop.
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_EQ(tab->current_page(), "profile");
    EXPECT_EQ(named_style(tab->nav_button("basic")), style::SETTINGS_NAV);
    EXPECT_EQ(tab->profile()->username_edit()->text(), "demo");
    EXPECT_EQ(tab->profile()->phone_edit()->text(), "13800138000");
    EXPECT_TRUE(fx.boxes.shown.empty()) << "the page's own fetch is quiet";
}

// One story in order: sync, create, edit, make default, delete. Each part relies on the rows and
// ids the part before it left, so the steps can't be moved around.
TEST_F(SettingsPages, SubjectsAreCreatedEditedMadeDefaultAndDeletedThroughTheCloud) {
    tab->subjects()->sync_subjects_and_regions();
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_EQ(fx.boxes.last_text(), "已从服务器同步开票主体和省份/税局配置");
    EXPECT_EQ(column(tab->subjects()->table(), 1), QStringList{"合肥星桥信息技术有限公司"});
    EXPECT_EQ(tab->subjects()->province_map().size(), 3u);
    // The store started empty, so this default was set by the sync itself.
    EXPECT_EQ(fx.store.get_setting("default_subject_id"), "sub-demo-1");
    EXPECT_EQ(fx.subject_changes, 1);

    // New subject: the required fields are checked before anything is sent.
    SubjectDialog* dialog = tab->subjects()->open_dialog(false);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "新增开票主体");
    dialog->field("name")->setText("南京新桥贸易有限公司");
    dialog->province_combo()->setCurrentText("江苏省");
    // Choosing the province is enough to fill the tax address; the test never types one.
    EXPECT_FALSE(dialog->tax_url_edit()->text().isEmpty());
    dialog->save();
    // The refused save starts no job, so this returns at once, and the empty list below shows that
    // the check ran before any request.
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_EQ(fx.boxes.last_title(), "必填项");
    EXPECT_EQ(fx.boxes.last_text(), "开户银行不能为空");
    EXPECT_TRUE(cloud.received("/api/client/subjects/save/").empty());
    // The preset stands in for the bank name: the field is disabled and still empty, yet the next
    // save goes through.
    dialog->bank_preset_box()->setChecked(true);
    EXPECT_FALSE(dialog->field("bank_name")->isEnabled());
    dialog->field("tax_id")->setText("91320100MA1TEST01X");
    dialog->save();
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_EQ(last_body("/api/client/subjects/save/")["bank_info_preset"], true);
    auto subjects = fx.store.list_cached_subjects();
    ASSERT_EQ(subjects.size(), 2u);
    // The id given by the cloud ties the later steps together: it must come back as public_id when
    // editing and as the stored default.
    const std::string new_id = subjects[1].id;
    EXPECT_EQ(subjects[1].name, "南京新桥贸易有限公司");
    EXPECT_EQ(subjects[1].bank_info_preset, 1);
    EXPECT_EQ(tab->subjects()->table()->topLevelItemCount(), 2);
    EXPECT_EQ(tab->subjects()->default_subject_box()->findChildren<QRadioButton*>().size(), 2);

    // Editing sends its public_id; the cache takes the cloud's answer.
    focus_row(tab->subjects()->table(), "南京新桥贸易有限公司");
    // The argument true edits the current row, so focus_row has to come first. The pointer is
    // taken anew because the earlier dialog belongs to a finished save.
    dialog = tab->subjects()->open_dialog(true);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->province_combo()->currentText(), "江苏省");
    dialog->field("contact_name")->setText("李雷");
    dialog->save();
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_EQ(last_body("/api/client/subjects/save/")["public_id"], new_id);
    EXPECT_EQ(fx.store.list_cached_subjects()[1].contact_name, "李雷");

    // Default subject: locally at once, the cloud told in the background.
    for (auto* radio : tab->subjects()->default_subject_box()->findChildren<QRadioButton*>()) {
        // The label is the name followed by the province in full-width brackets. If the format
        // differs nothing is clicked, and the checks below fail.
        if (radio->text() == "南京新桥贸易有限公司（江苏省）") radio->click();
    }
    // Read without waiting on purpose: the click itself must change the setting and move the
    // subject from index 1 to index 0.
    EXPECT_EQ(fx.store.get_setting("default_subject_id"), new_id);
    EXPECT_EQ(fx.store.list_cached_subjects()[0].id, new_id);
    // Polled with wait_until because this call runs in the background, and waiting for the busy
    // cursor to go would not cover it.
    ASSERT_TRUE(wait_until([&] { return !cloud.received("/api/client/subjects/set-default/").empty(); }));

    // Deleting asks for the word 确认, exactly.
    focus_row(tab->subjects()->table(), "南京新桥贸易有限公司");
    // The first word ends in a space, which shows that the input is compared without trimming.
    for (const char* word : {"确认 ", "取消"}) {
        typed = QString::fromUtf8(word);
        tab->subjects()->remove_focused();
        ASSERT_TRUE(wait_for_waited_jobs());
    }
    // The third attempt is a cancelled prompt. None of the three may reach the delete endpoint.
    typed.reset();
    tab->subjects()->remove_focused();
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_TRUE(cloud.received("/api/client/subjects/delete/").empty());
    EXPECT_EQ(prompts.front(),
              "删除开票主体|"
              "删除「南京新桥贸易有限公司」后，该主体对应的二维码也会同步删除。\n请输入“确认”后继续：");
    typed = QStringLiteral("确认");
    tab->subjects()->remove_focused();
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_EQ(fx.boxes.last_text(), "已删除开票主体「南京新桥贸易有限公司」及对应二维码");
    EXPECT_EQ(fx.store.list_cached_subjects().size(), 1u);
    // Deleting the default subject clears the setting; the remaining subject isn't promoted in its
    // place.
    EXPECT_EQ(fx.store.get_setting("default_subject_id"), "");
    EXPECT_EQ(tab->subjects()->table()->topLevelItemCount(), 1);
}

// Follows the product cache through its sizes: 3 after the fetch, 4 after a new product, still 4
// after an edit, a refused save and a declined deletion, and 3 after the confirmed one.
TEST_F(SettingsPages, ProductsFollowTheCloud) {
    tab->products()->fetch(false);
    // Checked before any event is processed, so the tab must be disabled within fetch() itself,
    // not when the job gets going.
    EXPECT_FALSE(tab->isEnabled()) << "the tab waits for the cloud";
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_TRUE(tab->isEnabled());
    EXPECT_EQ(fx.boxes.last_text(), "已同步 3 个商品");
    EXPECT_EQ(column(tab->products()->table(), 5), (QStringList{"128.5", "0", "3600"}));
    EXPECT_EQ(column(tab->products()->table(), 7), (QStringList{"是", "是", "否"}));

    ProductDialog* dialog = tab->products()->open_dialog(false);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->field("unit")->text(), "项");
    EXPECT_EQ(dialog->field("default_quantity")->text(), "1");
    EXPECT_TRUE(dialog->option("allow_price_edit")->isChecked());
    // The dialog has no box for this permission, although the saved body carries it, as checked
    // further down.
    EXPECT_EQ(dialog->option("allow_amount_edit"), nullptr);
    dialog->field("name")->setText("咨询费");
    dialog->save();
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_EQ(fx.boxes.last_text(), "税局完整项目名称不能为空");
    dialog->field("search_keyword")->setText("现代服务*咨询服务");
    dialog->field("default_unit_price")->setText("200.00");
    // The wait below also runs deferred deletions, so the raw pointer may dangle afterwards. The
    // QPointer becomes null in that case, and the check accepts a deleted dialog as well as a
    // hidden one.
    QPointer<ProductDialog> saving(dialog);
    dialog->save();
    EXPECT_FALSE(dialog->isEnabled()) << "the dialog waits for the cloud";
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_FALSE(saving && saving->isVisible()) << "and closes once it took the product";
    const ordered_json sent = last_body("/api/client/products/save/");
    // A new product sends the hidden permission as true, and it has no public_id because the cloud
    // hasn't named it yet.
    EXPECT_EQ(sent["allow_amount_edit"], true);
    EXPECT_EQ(sent.contains("public_id"), false);
    EXPECT_EQ(fx.store.list_cached_products().size(), 4u);

    // Editing keeps the hidden amount permission as the product has it.
    focus_row(tab->products()->table(), "软件维护费");
    dialog = tab->products()->open_dialog(true);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->option("allow_price_edit")->isChecked());
    dialog->field("default_unit_price")->setText("3800");
    dialog->save();
    ASSERT_TRUE(wait_for_waited_jobs());
    // The same hidden field is false here because this product has it so. Sending the new-product
    // value of true would grant the permission during a plain price edit.
    EXPECT_EQ(last_body("/api/client/products/save/")["allow_amount_edit"], false);
    EXPECT_EQ(last_body("/api/client/products/save/")["public_id"], "prod-demo-2");
    EXPECT_EQ(column(tab->products()->table(), 5).contains("3800"), true);

    // A refused save keeps the dialog and the cache.
    cloud.fail_next("/api/client/products/save/", 400, {{"ok", false}, {"message", "商品名称重复"}});
    focus_row(tab->products()->table(), "咨询费");
    dialog = tab->products()->open_dialog(true);
    // Guarded because the next wait could delete the dialog. A refused save must leave it alive,
    // so the pointer has to be still set afterwards.
    QPointer<ProductDialog> guard(dialog);
    dialog->save();
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_EQ(fx.boxes.last_title(), "保存失败");
    EXPECT_EQ(fx.boxes.last_text(), "商品名称重复");
    EXPECT_TRUE(guard);
    dialog->close();

    focus_row(tab->products()->table(), "咨询费");
    // Queues one "no" for the confirmation box. The second attempt finds no queued answer, and the
    // recorder then lets the deletion go ahead.
    fx.boxes.answers = {false};
    tab->products()->remove_focused();
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_EQ(fx.boxes.last_text(), "确认删除商品「咨询费」？");
    EXPECT_EQ(fx.store.list_cached_products().size(), 4u);
    tab->products()->remove_focused();
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_EQ(fx.store.list_cached_products().size(), 3u);
    EXPECT_EQ(cloud.account_state().is_object(), true);
}

// A QR code joins a subject and a product, so the dialog refuses to open until both caches are
// filled. The test fills them one by one to see each refusal.
TEST_F(SettingsPages, QrCodesAreSavedDownloadedAndDeleted) {
    tab->qrcodes()->open_dialog(false);
    EXPECT_EQ(fx.boxes.last_text(), "请先同步或新增开票主体");
    tab->subjects()->fetch(true);
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_EQ(tab->qrcodes()->open_dialog(false), nullptr);
    EXPECT_EQ(fx.boxes.last_title(), "缺少商品");
    EXPECT_EQ(fx.boxes.last_text(), "请先同步或新增商品");
    tab->products()->fetch(true);
    ASSERT_TRUE(wait_for_waited_jobs());
    tab->qrcodes()->fetch(true);
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_EQ(column(tab->qrcodes()->table(), 3), QStringList{"必须填写"});

    QrCodeDialog* dialog = tab->qrcodes()->open_dialog(false);
    ASSERT_NE(dialog, nullptr);
    dialog->save();
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_EQ(fx.boxes.last_text(), "二维码名称不能为空");
    dialog->name_edit()->setText("门店开票码");
    // The combo shows names but the request carries ids: 办公用品 has to arrive as prod-demo-3. The
    // subject isn't touched, and the only one in the cache is sent.
    dialog->product_combo()->setCurrentText("办公用品");
    dialog->email_blank_box()->setChecked(true);
    dialog->save();
    ASSERT_TRUE(wait_for_waited_jobs());
    const ordered_json sent = last_body("/api/client/qrcodes/save/");
    EXPECT_EQ(sent["invoice_subject_id"], "sub-demo-1");
    EXPECT_EQ(sent["default_product_id"], "prod-demo-3");
    // Keeps the list as it was after creation. The code is renamed later, but its id stays the
    // same, so codes[1].id still fits the edit and download checks.
    const auto codes = fx.store.list_cached_qrcodes();
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes[1].name, "门店开票码");
    EXPECT_EQ(codes[1].allow_buyer_email_blank, 1);
    EXPECT_FALSE(codes[1].scan_url.empty());

    focus_row(tab->qrcodes()->table(), "门店开票码");
    dialog = tab->qrcodes()->open_dialog(true);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->product_combo()->currentText(), "办公用品");
    dialog->name_edit()->setText("门店开票码2");
    dialog->save();
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_EQ(last_body("/api/client/qrcodes/save/")["public_id"], codes[1].id);

    // The PNG is written as the cloud sent it.
    focus_row(tab->qrcodes()->table(), "门店开票码2");
    // An empty path is a cancelled dialog. The path is asked for before the request, so cancelling
    // must leave the download endpoint uncalled.
    fx.save_path.clear();
    tab->qrcodes()->download();
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_EQ(fx.file_dialogs.back(), "保存高清PNG二维码|门店开票码2.png|PNG图片 (*.png)");
    EXPECT_TRUE(cloud.received("/api/client/qrcodes/" + codes[1].id + "/download/").empty()) << "cancelled";
    // The chosen name has no extension; the file is expected at "code.png", so the download has to
    // add it.
    const QString target = QString::fromStdString((fresh_dir("qr_png") / "code").string());
    fx.save_path = target;
    tab->qrcodes()->download();
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_EQ(fx.boxes.last_title(), "已保存");
    QFile png(target + ".png");
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    // A PNG file starts with the byte 0x89 and the letters PNG. The hex escape ends before P,
    // which is not a hex digit.
    EXPECT_TRUE(png.readAll().startsWith("\x89PNG"));
    // The folder doesn't exist, so this time writing the file fails and the merchant must be told
    // in a box.
    fx.save_path = QStringLiteral("/nonexistent-folder/code.png");
    tab->qrcodes()->download();
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_EQ(fx.boxes.last_title(), "下载失败");

    typed = QStringLiteral("确认");
    tab->qrcodes()->remove_focused();
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_EQ(prompts.back(), "删除二维码|删除「门店开票码2」不可恢复。\n请输入“确认”后继续：");
    EXPECT_EQ(fx.store.list_cached_qrcodes().size(), 1u);
    EXPECT_EQ(tab->qrcodes()->table()->topLevelItemCount(), 1);
}

// Covers three stages for profile and password alike: input refused locally, input cleaned before
// sending, and the cloud's answer shown.
TEST_F(SettingsPages, ProfileAndPasswordChecksComeBeforeTheCloud) {
    // With false the page opens without fetching, which is why the name is still empty on the next
    // line.
    tab->show_page("profile", false);
    EXPECT_TRUE(tab->profile()->username_edit()->text().isEmpty());
    tab->profile()->fetch_account_profile(false);
    EXPECT_FALSE(tab->isEnabled());
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_TRUE(tab->isEnabled());
    EXPECT_EQ(fx.boxes.last_text(), "账号资料已刷新。");
    tab->profile()->phone_edit()->setText("12345");
    tab->profile()->save_account_profile();
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_EQ(fx.boxes.last_title(), "资料不完整");
    EXPECT_EQ(fx.boxes.last_text(), "请输入正确的手机号。");
    tab->profile()->phone_edit()->setText("139-0000 0000");
    tab->profile()->email_edit()->setText(" Demo@Example.COM ");
    tab->profile()->save_account_profile();
    ASSERT_TRUE(wait_for_waited_jobs());
    EXPECT_EQ(fx.boxes.last_text(), "账号资料已更新。");
    // The whole object is compared, so no further field may be sent, and with ordered_json the
    // order of the keys counts too. The typed "139-0000 0000" must arrive as 13900000000, and the
    // address trimmed and in lower case.
    EXPECT_EQ(last_body("/api/client/account/profile/"),
              (ordered_json{{"phone", "13900000000"}, {"email", "demo@example.com"}}));
    EXPECT_EQ(tab->profile()->phone_edit()->text(), "13900000000");

    struct Case {
        const char* old_password;
        const char* new_password;
        const char* confirm;
        const char* title;
        const char* text;
    };
    // The first three rows are refused before any request, the fourth by the cloud, and the fifth
    // succeeds. The successful row has to stay last: after it, demo1234 is no longer the current
    // password. In the second row both entries match, so only the length of 5 can be the cause.
    const Case cases[] = {
        {"", "newpass123", "newpass123", "密码不完整", "请输入当前密码。"},
        {"demo1234", "short", "short", "密码不完整", "密码长度不能少于 8 位。"},
        {"demo1234", "newpass123", "newpass124", "密码不完整", "两次输入的新密码不一致。"},
        {"wrong-one", "newpass123", "newpass123", "修改失败", "原密码不正确"},
        {"demo1234", "newpass123", "newpass123", "已修改", "密码已修改，请使用新密码重新登录。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // All three fields are set in each round, so no row depends on what the one before left in
        // them.
        tab->profile()->old_password_edit()->setText(c.old_password);
        tab->profile()->new_password_edit()->setText(c.new_password);
        tab->profile()->confirm_password_edit()->setText(c.confirm);
        tab->profile()->change_password();
        ASSERT_TRUE(wait_for_waited_jobs());
        EXPECT_EQ(fx.boxes.last_title(), c.title);
        EXPECT_EQ(fx.boxes.last_text(), c.text);
    }
    // The callback carries the new password and runs for the accepted change alone.
    EXPECT_EQ(fx.changed_passwords, QStringList{"newpass123"});
    EXPECT_TRUE(tab->profile()->old_password_edit()->text().isEmpty());
    // Two requests for five rows: the wrong old password and the accepted change.
    EXPECT_EQ(cloud.received("/api/client/account/password/change/").size(), 2u);
}

}  // namespace
}  // namespace vantora::ui::review_testing
