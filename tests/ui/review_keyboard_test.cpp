// The review tab by keyboard alone, in the main window against tools/devcloud: Ctrl+2 reaches
// the list, the arrows and Space choose a request, Enter opens it, Return saves it, and Tab
// reaches "审核通过", whose Space approves it. Ctrl+F finds the history search.
#include "review_test_support.h"

#include "ui/common/sections.h"
#include "ui/review/review_section.h"
#include "ui/shell/main_shell.h"
#include "ui/shell/main_window.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

namespace vantora::ui::review_testing {
namespace {

void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key, modifiers);
    settle(20);
}

TEST(ReviewByKeyboard, ChooseOpenSaveAndApprove) {
    DevCloud cloud;
    ASSERT_TRUE(cloud.running());
    SectionFixture fx("review_keyboard");
    log_in(fx.store, cloud);
    for (const char* id : {"req-kb-1", "req-kb-2"}) {
        cloud.admin("POST", "/__admin/requests",
                    {{"id", id},
                     {"buyer", {{"name", "安徽青禾教育咨询有限公司"}, {"email", "caiwu@qinghe-edu.cn"}}},
                     {"total_amount", "88.00"},
                     {"created_at", "2026-07-28T09:32:04+00:00"},
                     {"items", ordered_json::array({line("技术服务费", "1", "88.00", "88.00")})}});
    }
    fx.store.upsert_pending_requests(sync::build_api(fx.store.load_session()).pending_requests());
    fx.services.workers = nullptr;
    fx.services.resource_root = VANTORA_SOURCE_DIR;
    MerchantClientApp window(fx.store, fx.services, default_section_factory(), true);
    window.show();
    QApplication::setActiveWindow(&window);
    settle(50);
    ASSERT_NE(window.main_shell(), nullptr);
    auto* review = dynamic_cast<RequestReviewSection*>(window.main_shell()->review());
    ASSERT_NE(review, nullptr);

    // Ctrl+2 shows the review tab with the keyboard in its list.
    QTest::keyClick(&window, Qt::Key_2, Qt::ControlModifier);
    settle(50);
    EXPECT_EQ(window.main_shell()->current_section(), "review");
    ASSERT_EQ(QApplication::focusWidget(), review->table());

    // Down moves to the second request, Space checks it.
    press(Qt::Key_Down);
    const std::string chosen = review->selected_request_id();
    EXPECT_EQ(chosen, review->model()->id_at(1));
    press(Qt::Key_Space);
    EXPECT_TRUE(review->model()->is_checked(chosen));

    // Enter opens it; Return there is "保存", and the saved editor closes.
    press(Qt::Key_Return);
    auto* editor = dynamic_cast<RequestEditor*>(QApplication::activeWindow());
    ASSERT_NE(editor, nullptr);
    QPointer<RequestEditor> open_editor(editor);
    editor->buyer_name_edit()->setFocus();
    press(Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return open_editor.isNull() || !open_editor->isVisible(); }));
    EXPECT_EQ(review->status_line(), "订单信息成功同步到服务器。");
    EXPECT_EQ(fx.boxes.last_title(), "保存成功");

    // Back in the list, Shift+Tab walks up the page to "审核通过"; Space approves the checked one.
    QApplication::setActiveWindow(&window);
    review->table()->setFocus();
    for (int i = 0; i < 10 && QApplication::focusWidget() != review->approve_button(); ++i)
        press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), review->approve_button());
    press(Qt::Key_Space);
    EXPECT_EQ(review->status_line(), "已将 1 个订单加入审核队列，正在同步服务器。");
    EXPECT_EQ(fx.store.queued_approvals().size(), 1u);

    // Ctrl+F is the history search.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    settle(50);
    EXPECT_EQ(window.main_shell()->current_section(), "history");
    auto* keyword = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(keyword, nullptr);
    EXPECT_EQ(keyword->objectName(), "history_keyword");
}

}  // namespace
}  // namespace vantora::ui::review_testing
