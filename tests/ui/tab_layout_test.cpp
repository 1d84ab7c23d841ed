// Every tab at the main window's minimum and default sizes, read from the widgets' geometry:
// each control lies inside the window and inside its parent, every table's last column can be
// scrolled into view, the tasks log shows its lines, and dialogs stay on the screen.
#include "review_test_support.h"

#include "ui/common/window_helpers.h"
#include "ui/history/history_section.h"
#include "ui/review/review_section.h"
#include "ui/settings/settings_section.h"
#include "ui/shell/main_window.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>

// Test names and messages show a size as 1000x680.
inline void PrintTo(const QSize& size, std::ostream* out) { *out << size.width() << "x" << size.height(); }

namespace vantora::ui::review_testing {
namespace {

// Rows as long as a merchant's: a 12-character company, a 20-digit invoice number, a long reason.
void seed(const store::ClientStore& store) {
    // The tasks below refer to the first subject, the default one, by its public_id.
    store.sync_subject_cache(ordered_json::array(
        {{{"public_id", "sub-demo-1"}, {"name", "合肥星桥信息技术有限公司"}, {"is_default", true}},
         {{"public_id", "sub-2"}, {"name", "南京新桥贸易有限公司"}}}));
    ordered_json requests = ordered_json::array();
    for (int i = 0; i < 30; ++i) {
        requests.push_back(
            request_record("req-" + std::to_string(i), "安徽青禾教育咨询有限公司", "1280.00",
                           ordered_json::array({line("技术服务费", "1", "1280.00", "1280.00")}),
                           "2026-03-01T10:00:00+08:00"));
    }
    store.upsert_pending_requests(requests);
    for (int i = 0; i < 30; ++i) {
        const std::string id = "task-" + std::to_string(i);
        store.upsert_invoice_task(
            {{"task_id", id},
             {"status", "pending"},
             {"buyer_name", "杭州云帆网络科技有限公司"},
             {"buyer_email", "finance-dept@yunfan-tech.com.cn"},
             {"total_amount", "12800.00"},
             {"invoice_subject_id", "sub-demo-1"},
             {"items", ordered_json::array({line("技术服务费", "8", "1600", "12800.00")})},
             {"created_at", "2026-07-28T09:32:04+00:00"},
             {"updated_at", "2026-07-28T09:32:04+00:00"}});
        // Odd tasks succeed with a 20-digit number and even ones wait for a retry with a long
        // reason, so task-1, whose detail dialog is opened below, is a successful one.
        if (i % 2) {
            store.mark_task_success(id, "26342000000012345678", "");
        } else {
            store.mark_task_retry_pending(id, "税局页面未找到购方名称输入框，请确认已打开蓝字发票开具页面");
        }
    }
}

// Climbs from the parent towards the window and stops at the first ancestor that is a scroll
// area's viewport. Comparing with viewport() leaves out an area's own scroll bars, which sit
// beside the viewport and must still fit. The area itself and its viewport do not count as
// scrolled content unless they are nested in another area.
bool in_scrolled_content(const QWidget* widget, const QWidget* window) {
    for (const QWidget* w = widget->parentWidget(); w && w != window; w = w->parentWidget()) {
        const auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
        if (area && area->viewport() == w) return true;
    }
    return false;
}

// The caller supplies the rectangle because its coordinates differ: window coordinates for
// widgets, screen coordinates for dialogs. A widget without an object name is shown by its class,
// as in "QLabel in form at 10,20 80x16".
QString describe(const QWidget* widget, const QRect& rect) {
    QString name = widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                  : widget->objectName();
    if (const auto* parent = widget->parentWidget()) name += QStringLiteral(" in ") + parent->objectName();
    return QStringLiteral("%1 at %2,%3 %4x%5")
        .arg(name)
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// Visible widgets that lie, even in part, outside the window or outside their parent, and
// captions squeezed narrower than their text.
QStringList misplaced_widgets(QWidget* window) {
    QStringList out;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // Child dialogs and popups are placed on the screen, not in this window. Hidden widgets
        // may not have been laid out yet, and those with no width or no height cover nothing.
        if (widget->isWindow() || !widget->isVisible() || widget->size().isEmpty()) continue;
        // Content of a scroll area may reach past the visible part, as scrolling brings it in.
        if (in_scrolled_content(widget, window)) continue;
        // Both rectangles are mapped to window coordinates so that they can be compared. A child
        // at x 90 and 20 wide in a parent 100 wide at x 0 ends at 110 and is reported, even if the
        // window has room for it.
        const QRect in_window(widget->mapTo(window, QPoint(0, 0)), widget->size());
        const QWidget* parent = widget->parentWidget();
        const QRect parent_rect(parent->mapTo(window, QPoint(0, 0)), parent->size());
        if (!window->rect().contains(in_window) || !parent_rect.contains(in_window))
            out << describe(widget, in_window);
        // A caption squeezed below its own width is cut off.
        const auto* label = qobject_cast<const QLabel*>(widget);
        // A label with word wrap can trade width for height, so it is not held to its hint. A
        // caption may be listed twice, once as misplaced and once as squeezed.
        const bool caption = (label && !label->wordWrap()) || qobject_cast<const QAbstractButton*>(widget);
        if (caption && widget->width() < widget->minimumSizeHint().width())
            out << describe(widget, in_window) +
                       QStringLiteral(" squeezed below %1").arg(widget->minimumSizeHint().width());
    }
    return out;
}

// Tables whose last column cannot be scrolled into view, or that show no row at all.
QStringList unreachable_columns(QWidget* window) {
    QStringList out;
    for (auto* view : window->findChildren<QAbstractItemView*>()) {
        if (!view->isVisible() || in_scrolled_content(view, window)) continue;
        // A view without a horizontal header, or with no columns, has no last column to reach.
        QHeaderView* header = horizontal_header_of(view);
        if (!header || header->count() == 0) continue;
        int last = -1;
        // Searches from the right in visual order, since moved columns make it differ from the
        // logical order. With logical columns shown as 0, 2, 1 and column 1 hidden, the result is
        // 2.
        for (int visual = header->count() - 1; visual >= 0 && last < 0; --visual) {
            if (!header->isSectionHidden(header->logicalIndex(visual))) last = header->logicalIndex(visual);
        }
        QScrollBar* bar = view->horizontalScrollBar();
        // Section positions are relative to the viewport and shift with scrolling, so the bar goes
        // to its end before measuring. If it moves by pixels, columns 1200 wide in a viewport of
        // 900 give a maximum of 300, and the last one ends at exactly 900.
        bar->setValue(bar->maximum());
        const int right = header->sectionViewportPosition(last) + header->sectionSize(last);
        const QRect bar_rect(bar->mapTo(window, QPoint(0, 0)), bar->size());
        // Three things count as unreachable: the column still ends beyond the viewport at full
        // scroll, there is a range to scroll but no visible bar, or the visible bar lies partly
        // outside the window.
        if (right > view->viewport()->width() || (bar->maximum() > 0 && !bar->isVisible()) ||
            (bar->isVisible() && !window->rect().contains(bar_rect))) {
            out << view->objectName() + QStringLiteral(": last column ends at %1 of %2")
                                            .arg(right)
                                            .arg(view->viewport()->width());
        }
        // Less than the height of one row means that no row can be seen whole.
        if (view->viewport()->height() < TABLE_ROW_HEIGHT)
            out << view->objectName() + QStringLiteral(": %1 px for rows").arg(view->viewport()->height());
        // Back to the start, so later checks do not meet a table left scrolled.
        bar->setValue(0);
    }
    return out;
}

// The parameter is the window size under test.
class TabLayout : public ::testing::TestWithParam<QSize> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(cloud.running());
        // Log-in and seeding come before the window is built, so that it opens with its main
        // shell, as asserted at the end, and with rows to lay out.
        log_in(fx.store, cloud);
        seed(fx.store);
        fx.services.workers = nullptr;
        fx.services.resource_root = VANTORA_SOURCE_DIR;
        // The size goes in through the saved geometry setting, such as "1000x680", which has to be
        // written before the window is constructed.
        fx.store.set_setting("ui.window.main.geometry",
                             std::to_string(GetParam().width()) + "x" + std::to_string(GetParam().height()));
        window = std::make_unique<MerchantClientApp>(fx.store, fx.services, default_section_factory(), true);
        window->show();
        settle(50);
        ASSERT_NE(window->main_shell(), nullptr);
    }

    // The size is checked after settling because a section with too large a minimum would push the
    // window wider or taller, and the layout would then be judged at the wrong size. A failed
    // assertion here returns from show, not from the calling test.
    void show(const std::string& key) {
        window->main_shell()->show_section(key);
        settle(100);
        ASSERT_EQ(window->size(), GetParam());
    }

    // Members are destroyed in reverse order: the window goes before the fixture whose store and
    // services it was built with, and the cloud goes last.
    DevCloud cloud;
    SectionFixture fx{"layout"};
    std::unique_ptr<MerchantClientApp> window;
};

TEST_P(TabLayout, EveryTabShowsAllItsControlsAndEveryColumn) {
    for (const char* key : {"manual", "review", "tasks", "history", "settings"}) {
        SCOPED_TRACE(key);
        show(key);
        // Comparing the joined list with an empty string makes a failure print the offending
        // widgets by name and position.
        EXPECT_EQ(misplaced_widgets(window.get()).join(QStringLiteral("\n")).toStdString(), "");
        EXPECT_EQ(unreachable_columns(window.get()).join(QStringLiteral("\n")).toStdString(), "");
    }
    // The loop above ends on the settings section, which is still open here. Its pages are opened
    // in turn because the checks skip hidden widgets and would pass over a page that is not
    // showing.
    auto* settings = dynamic_cast<SettingsTab*>(window->main_shell()->settings());
    ASSERT_NE(settings, nullptr);
    for (const char* page : {"basic", "products", "qrcodes", "sync", "profile"}) {
        SCOPED_TRACE(page);
        settings->show_page(page, false);
        settle(50);
        EXPECT_EQ(misplaced_widgets(window.get()).join(QStringLiteral("\n")).toStdString(), "");
        EXPECT_EQ(unreachable_columns(window.get()).join(QStringLiteral("\n")).toStdString(), "");
    }
}

TEST_P(TabLayout, TheTasksLogShowsAtLeastEightLines) {
    show("tasks");
    auto* log = window->findChild<QPlainTextEdit*>(QStringLiteral("tasks_log"));
    ASSERT_NE(log, nullptr);
    // The viewport is measured, not the whole widget, so frame and scroll bars do not count as
    // room for text.
    EXPECT_GE(log->viewport()->height(),
              QFontMetrics(log->font()).lineSpacing() * 2 * TASKS_LOG_MIN_COMPLETE_LINES);
}

TEST_P(TabLayout, DialogsOpenCentredOnTheWindowAndInsideTheScreen) {
    // The available geometry leaves out space reserved by the desktop, such as a task bar.
    const QRect screen = window->screen()->availableGeometry();
    // Closes the dialog after checking it, so the next one opens without it. The frame geometry is
    // used because title bar and borders must fit on the screen too.
    auto expect_placed = [&](QWidget* dialog) {
        ASSERT_NE(dialog, nullptr);
        settle(50);
        const QRect frame = dialog->frameGeometry();
        EXPECT_TRUE(screen.contains(frame)) << describe(dialog, frame).toStdString();
        // Centred on the window as drawn (to rounding), unless the screen's edge moved it.
        if (frame.width() <= window->width() && frame.height() <= window->height()) {
            EXPECT_LE(std::abs(frame.center().x() - window->frameGeometry().center().x()), 3);
            EXPECT_LE(std::abs(frame.center().y() - window->frameGeometry().center().y()), 3);
        }
        dialog->close();
        settle();
    };
    show("review");
    auto* review = dynamic_cast<RequestReviewSection*>(window->main_shell()->review());
    ASSERT_NE(review, nullptr);
    expect_placed(review->open_request_editor(review->model()->id_at(0)));
    show("history");
    auto* history = dynamic_cast<HistoryOrdersTab*>(window->main_shell()->history());
    ASSERT_NE(history, nullptr);
    expect_placed(history->open_detail("task-1"));
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, TabLayout, ::testing::Values(QSize(1000, 680), QSize(1180, 760)),
                         [](const auto& info) {
                             // The test framework accepts only letters, digits and underscores in
                             // these names, which "1000x680" satisfies.
                             return std::to_string(info.param.width()) + "x" +
                                    std::to_string(info.param.height());
                         });

// Nothing here logs in, saves a geometry or shows the window, so the hint is the window's own. It
// equals the larger of the two sizes tested above.
TEST(MainWindow, AsksForItsDefaultSize) {
    SectionFixture fx("size_hint");
    fx.services.workers = nullptr;
    MerchantClientApp window(fx.store, fx.services, default_section_factory(), true);
    EXPECT_EQ(window.sizeHint(), QSize(1180, 760));
}

}  // namespace
}  // namespace vantora::ui::review_testing
