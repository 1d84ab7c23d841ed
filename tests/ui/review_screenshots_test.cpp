// Pictures of the review list, the request editor and the settings pages inside the main shell,
// for looking at the layout. Written only when VANTORA_SCREENSHOT_DIR names a folder.
#include "review_test_support.h"

#include "ui/review/review_section.h"
#include "ui/settings/settings_products.h"
#include "ui/settings/settings_profile.h"
#include "ui/settings/settings_qrcodes.h"
#include "ui/settings/settings_section.h"
#include "ui/settings/settings_subjects.h"
#include "ui/shell/main_shell.h"

#include <QDir>
#include <QPixmap>
#include <QTableView>

namespace vantora::ui::review_testing {
namespace {

// Fills a store with sample subjects, products, a QR code and 50 requests, builds the main shell
// on it and saves a PNG of each view it visits. No layout is judged: the checks cover that the
// widgets exist and that the files could be written. The order of the steps matters, since a
// dialog is opened from a view that is already up and is closed again before the next picture.
TEST(ReviewScreenshots, ReviewListEditorAndSettingsPages) {
    const QString folder = qEnvironmentVariable("VANTORA_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "VANTORA_SCREENSHOT_DIR is not set";
    // QPixmap::save does not create folders, so a missing path would make the saves below fail.
    QDir().mkpath(folder);
    SectionFixture fx("screens");
    fx.store.sync_subject_cache(records::subjects_from_json(ordered_json::array({
        {{"public_id", "sub-1"},
         {"name", "合肥星桥信息技术有限公司"},
         {"tax_id", "91340100MA2NXQ8K3P"},
         {"province", "安徽省"},
         {"bank_name", "中国工商银行合肥政务区支行"},
         {"bank_account", "1302011209200123456"},
         {"contact_name", "王敏"},
         {"contact_phone", "0551-65551234"},
         {"is_default", true}},
        {{"public_id", "sub-2"},
         {"name", "南京新桥贸易有限公司"},
         {"province", "江苏省"},
         {"bank_info_preset", true}},
    })));
    // One product is sparse and the other has a spec, a unit, a price and an editable quantity, so
    // the pictures show both kinds.
    fx.store.sync_product_cache(records::products_from_json(ordered_json::array({
        {{"public_id", "p1"},
         {"name", "技术服务费"},
         {"search_keyword", "信息技术服务*技术服务费"},
         {"default_unit_price", "0"}},
        {{"public_id", "p2"},
         {"name", "办公用品"},
         {"search_keyword", "纸制品*打印纸"},
         {"spec", "A4 70g"},
         {"unit", "箱"},
         {"default_unit_price", "128.50"},
         {"allow_quantity_edit", true}},
    })));
    // Refers to sub-1 and p1 from the caches above, so these ids must stay in step.
    fx.store.sync_qrcode_cache(records::qrcodes_from_json(ordered_json::array({
        {{"public_id", "q1"},
         {"name", "前台开票码"},
         {"invoice_subject_id", "sub-1"},
         {"invoice_subject_name", "合肥星桥信息技术有限公司"},
         {"default_product_id", "p1"},
         {"default_product_name", "技术服务费"},
         {"scan_url", "https://example.cn/scan/q1"}},
    })));
    ordered_json requests = ordered_json::array();
    const char* buyers[] = {"安徽青禾教育咨询有限公司", "南京鼎盛餐饮管理有限公司",
                            "杭州云帆网络科技有限公司", "合肥蓝海物流有限公司"};
    // Every third request has two lines and a total of 120.00, the sum of 100.00 and 20.00. The
    // others have one line: i = 4 gives 104.50, the first buyer, 14:00 and sub-2. Hours run from
    // 10 to 19, so they need no zero padding, and five requests share each hour.
    for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(i);
        ordered_json items =
            i % 3 == 0 ? ordered_json::array({line("技术服务费", "2", "50.00", "100.00"),
                                              line("办公用品", "1", "20.00", "20.00")})
                       : ordered_json::array({line("技术服务费", "1", std::to_string(100 + i) + ".50", "")});
        requests.push_back(request_record(
            "req-" + n, buyers[i % 4], i % 3 == 0 ? "120.00" : std::to_string(100 + i) + ".50", items,
            "2026-03-01T" + std::to_string(10 + i % 10) + ":00:00+08:00", i % 2 ? "sub-1" : "sub-2"));
    }
    fx.store.upsert_pending_requests(records::invoice_requests_from_json(requests));

    // Handed straight to the shell; this test neither saves it in the store nor logs in.
    store::SessionRecord session;
    session.username = "demo";
    session.account_name = "demo";
    ShellCallbacks callbacks;
    MainShell shell(fx.store, session, fx.services, default_section_factory(), callbacks, nullptr);
    shell.resize(1180, 760);
    shell.show();
    shell.show_section("review");
    auto* review = dynamic_cast<RequestReviewSection*>(shell.review());
    ASSERT_NE(review, nullptr);
    review->reload_request_list();
    // Rows 1 and 2 are checked and row 0 is not, so the picture shows both states.
    review->toggle_request_selection(review->model()->id_at(1));
    review->toggle_request_selection(review->model()->id_at(2));
    settle(50);
    // save returns false when the file cannot be written, and the check reports that.
    EXPECT_TRUE(shell.grab().save(folder + "/review_list.png"));

    RequestEditor* editor = review->open_request_editor(review->model()->id_at(0));
    ASSERT_NE(editor, nullptr);
    settle(50);
    EXPECT_TRUE(editor->grab().save(folder + "/request_editor.png"));
    // Opened from the editor, so it is closed before the editor is.
    ReviewItemDialog* item = editor->open_item_dialog();
    ASSERT_NE(item, nullptr);
    settle(50);
    EXPECT_TRUE(item->grab().save(folder + "/review_item_editor.png"));
    item->close();
    editor->close();

    shell.show_section("settings");
    auto* settings = dynamic_cast<SettingsTab*>(shell.settings());
    ASSERT_NE(settings, nullptr);
    // The key names both the page and the file, so basic ends up in settings_basic.png.
    for (const char* key : {"basic", "products", "qrcodes", "sync", "profile"}) {
        settings->show_page(key, false);
        settle(50);
        EXPECT_TRUE(shell.grab().save(folder + "/settings_" + key + ".png"));
    }
    // The loop ended on the profile page; this goes back to the first one before the dialogs open.
    settings->show_page("basic", false);
    SubjectDialog* subject = settings->subjects()->open_dialog(false);
    settle(50);
    // grab() renders the dialog by itself, without the shell behind it.
    EXPECT_TRUE(subject->grab().save(folder + "/dialog_subject.png"));
    subject->close();
    ProductDialog* product = settings->products()->open_dialog(false);
    settle(50);
    EXPECT_TRUE(product->grab().save(folder + "/dialog_product.png"));
    product->close();
    QrCodeDialog* qrcode = settings->qrcodes()->open_dialog(false);
    settle(50);
    EXPECT_TRUE(qrcode->grab().save(folder + "/dialog_qrcode.png"));
    qrcode->close();
    settle();
}

}  // namespace
}  // namespace vantora::ui::review_testing
