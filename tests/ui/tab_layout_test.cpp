// Every tab, settings page and dialog on each laptop screen, at the size the window opens with
// and at its smallest, read from the widgets' geometry: each control lies inside its window (or
// the page it scrolls in) and inside its parent, no page or caption is squeezed, every table's
// last column can be scrolled into view, the columns that matter show without scrolling, and
// windows stay on the screen's work area.
#include "review_test_support.h"
#include "tests/ui/laptop_screens.h"

#include "ui/common/standard_dialogs.h"
#include "ui/common/style.h"
#include "ui/common/window_helpers.h"
#include "ui/history/history_section.h"
#include "ui/manual_entry/manual_entry_section.h"
#include "ui/review/review_section.h"
#include "ui/settings/settings_products.h"
#include "ui/settings/settings_profile.h"
#include "ui/settings/settings_qrcodes.h"
#include "ui/settings/settings_section.h"
#include "ui/settings/settings_subjects.h"
#include "ui/shell/account_dialogs.h"
#include "ui/shell/main_shell.h"
#include "ui/shell/main_window.h"
#include "ui/shell/support_contact_view.h"
#include "ui/shell/update_progress_window.h"
#include "ui/tasks/tasks_editor.h"
#include "ui/tasks/tasks_section.h"
#include "update/update_decision.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QTreeView>

#include <functional>

namespace vantora::ui::testing {
// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of
// LaptopScreen. Without it a failing case would print the parameter as raw bytes instead of the
// screen's name.
inline void PrintTo(const LaptopScreen& screen, std::ostream* out) { *out << screen.name(); }
}  // namespace vantora::ui::testing

namespace vantora::ui::review_testing {
namespace {

using testing::LAPTOP_SCREENS;
using testing::LaptopScreen;

// Rows as long as a merchant's: a 12-character company, a 20-digit invoice number, a long reason.
void seed(const store::ClientStore& store) {
    // The tasks below refer to sub-demo-1 by its id, so that subject has to keep it. It is also
    // marked as the default one.
    store.sync_subject_cache(records::subjects_from_json(ordered_json::array(
        {{{"public_id", "sub-demo-1"}, {"name", "合肥星桥信息技术有限公司"}, {"is_default", true}},
         {{"public_id", "sub-2"}, {"name", "南京新桥贸易有限公司"}}})));
    store.sync_product_cache(records::products_from_json(
        ordered_json::array({{{"public_id", "prod-1"}, {"name", "技术服务费"}}})));
    ordered_json requests = ordered_json::array();
    for (int i = 0; i < 30; ++i) {
        requests.push_back(
            request_record("req-" + std::to_string(i), "安徽青禾教育咨询有限公司", "1280.00",
                           ordered_json::array({line("技术服务费", "1", "1280.00", "1280.00")}),
                           "2026-03-01T10:00:00+08:00"));
    }
    store.upsert_pending_requests(records::invoice_requests_from_json(requests));
    for (int i = 0; i < 30; ++i) {
        const std::string id = "task-" + std::to_string(i);
        store.upsert_invoice_task(records::cloud_task_from_json(
            {{"task_id", id},
             {"status", "pending"},
             {"buyer_name", "杭州云帆网络科技有限公司"},
             {"buyer_email", "finance-dept@yunfan-tech.com.cn"},
             {"total_amount", "12800.00"},
             {"invoice_subject_id", "sub-demo-1"},
             {"items", ordered_json::array({line("技术服务费", "8", "1600", "12800.00")})},
             {"created_at", "2026-07-28T09:32:04+00:00"},
             {"updated_at", "2026-07-28T09:32:04+00:00"}}));
        // Odd tasks succeed and even ones wait for a retry with a long reason, which fills both
        // the history and the pending table. The dialog test relies on this split: it edits
        // task-0, which is pending, and opens the detail of task-1, which has succeeded.
        if (i % 2) {
            store.mark_task_success(id, "26342000000012345678", "");
        } else {
            store.mark_task_retry_pending(id, "税局页面未找到购方名称输入框，请确认已打开蓝字发票开具页面");
        }
    }
}

// The widget inside which `widget` must lie: the page it scrolls in, else its window; none for
// the cells of a table or the text of an editor, which scroll on their own.
const QWidget* frame_for(const QWidget* widget, const QWidget* window) {
    // Climbs from the parent until it meets the viewport of a scroll area, and the nearest one
    // decides. A table's own frame and scroll bars do not sit inside its viewport, so they are
    // still measured against the page or window around the table, while its cell widgets get no
    // frame.
    for (const QWidget* w = widget->parentWidget(); w && w != window; w = w->parentWidget()) {
        const auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
        if (!area || area->viewport() != w) continue;
        const auto* page = qobject_cast<const QScrollArea*>(area);
        // For the page's content widget itself this returns that same widget, which is why
        // misplaced_widgets compares frame with widget before it tests for containment.
        if (page && named_style(page) == QLatin1String(style::PAGE)) return page->widget();
        return nullptr;
    }
    return window;
}

QRect rect_in(const QWidget* widget, const QWidget* window) {
    // Gives the rectangle in the window's coordinates. mapTo needs `window` to be an ancestor of
    // `widget`, or the widget itself.
    return {widget->mapTo(window, QPoint(0, 0)), widget->size()};
}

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

// Visible widgets that lie, even in part, outside their window (or page) or their parent,
// captions squeezed narrower than their text, and pages squeezed below their content.
QStringList misplaced_widgets(QWidget* window) {
    QStringList out;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // Hidden sections keep old or default geometry, so they are measured only once they have
        // been shown. Child windows are skipped because they have positions of their own on the
        // screen.
        if (widget->isWindow() || !widget->isVisible() || widget->size().isEmpty()) continue;
        const QWidget* frame = frame_for(widget, window);
        if (!frame) continue;
        const QRect in_window = rect_in(widget, window);
        // For a page the frame is its whole content, not the part in view. A control scrolled
        // below the window's edge therefore passes, while one that sticks out of the content does
        // not.
        const QRect frame_rect = frame == window ? window->rect() : rect_in(frame, window);
        // A page's content is larger than the view it scrolls in; that is what a page is for.
        if (frame != widget &&
            (!frame_rect.contains(in_window) || !rect_in(widget->parentWidget(), window).contains(in_window)))
            out << describe(widget, in_window);
        // A caption squeezed below its own width is cut off.
        const auto* label = qobject_cast<const QLabel*>(widget);
        // A label that wraps can be narrower than its text and grow in height instead, so it is
        // left out here. Buttons count whatever their text.
        const bool caption = (label && !label->wordWrap()) || qobject_cast<const QAbstractButton*>(widget);
        if (caption && widget->width() < widget->minimumSizeHint().width())
            out << describe(widget, in_window) +
                       QStringLiteral(" squeezed below %1").arg(widget->minimumSizeHint().width());
        // A page gives its content at least the room it needs and scrolls for the rest.
        const auto* page = qobject_cast<const QScrollArea*>(widget);
        if (page && page->widget() && named_style(page) == QLatin1String(style::PAGE)) {
            // Takes the larger value in each direction, because a layout's hint and an explicitly
            // set minimum may each be the stricter one. A hint of 900x400 and a minimum of
            // 1000x300 together need 1000x400.
            const QSize need = page->widget()->minimumSizeHint().expandedTo(page->widget()->minimumSize());
            if (page->widget()->width() < need.width() || page->widget()->height() < need.height())
                out << describe(page, in_window) + QStringLiteral(" content squeezed below %1x%2")
                                                       .arg(need.width())
                                                       .arg(need.height());
        }
    }
    return out;
}

// Tables whose last column cannot be scrolled into view, or that show no row at all.
QStringList unreachable_columns(QWidget* window) {
    QStringList out;
    for (auto* view : window->findChildren<QAbstractItemView*>()) {
        const QWidget* frame = frame_for(view, window);
        if (!view->isVisible() || !frame) continue;
        QHeaderView* header = horizontal_header_of(view);
        if (!header || header->count() == 0) continue;
        // Walks from the right in visual order, since a header may have hidden or moved sections,
        // and keeps the logical index that the position and size calls below expect. With three
        // columns in their plain order and the third hidden, this ends at 1.
        int last = -1;
        for (int visual = header->count() - 1; visual >= 0 && last < 0; --visual) {
            if (!header->isSectionHidden(header->logicalIndex(visual))) last = header->logicalIndex(visual);
        }
        QScrollBar* bar = view->horizontalScrollBar();
        // Scrolls fully to the right before measuring, because section positions in the viewport
        // depend on the scroll offset. A last column from 1100 to 1300 in a 1000 px viewport ends
        // at 1000 once the view is scrolled by 300, so it fits.
        bar->setValue(bar->maximum());
        const int right = header->sectionViewportPosition(last) + header->sectionSize(last);
        const QRect frame_rect = frame == window ? window->rect() : rect_in(frame, window);
        // Reports three cases: the column still ends past the viewport at full scroll, there is a
        // range to scroll but no visible bar to do it with, or the bar itself lies partly outside
        // the page or window.
        if (right > view->viewport()->width() || (bar->maximum() > 0 && !bar->isVisible()) ||
            (bar->isVisible() && !frame_rect.contains(rect_in(bar, window)))) {
            out << view->objectName() + QStringLiteral(": last column ends at %1 of %2")
                                            .arg(right)
                                            .arg(view->viewport()->width());
        }
        if (view->viewport()->height() < TABLE_ROW_HEIGHT)
            out << view->objectName() + QStringLiteral(": %1 px for rows").arg(view->viewport()->height());
        // Back to the left, so that this check leaves the table as a user would first see it.
        bar->setValue(0);
    }
    return out;
}

// Headings of a table that end past its viewport with the view scrolled to the left.
QStringList columns_out_of_view(QWidget* window, const char* table, const QStringList& headings) {
    QStringList out;
    auto* view = window->findChild<QAbstractItemView*>(QString::fromLatin1(table));
    // A missing table comes back as a finding, so a renamed object fails the test instead of
    // passing with an empty list.
    if (!view) return {QStringLiteral("no table ") + table};
    QHeaderView* header = horizontal_header_of(view);
    // Unlike unreachable_columns, this measures with the table at its left end: a column that has
    // to be scrolled to counts as out of view here.
    view->horizontalScrollBar()->setValue(0);
    for (int c = 0; c < header->count(); ++c) {
        const QString heading = view->model()->headerData(c, Qt::Horizontal).toString();
        if (headings.contains(heading) &&
            header->sectionViewportPosition(c) + header->sectionSize(c) > view->viewport()->width())
            out << heading + QStringLiteral(" ends at %1 of %2")
                                 .arg(header->sectionViewportPosition(c) + header->sectionSize(c))
                                 .arg(view->viewport()->width());
    }
    return out;
}

// An empty list joins to an empty string, so tests compare with "" and a failure prints each
// finding on its own line.
QString joined(const QStringList& lines) { return lines.join(QStringLiteral("\n")); }

// A frame (title bar included) that does not lie in the screen's work area.
std::string off_screen(const QWidget* window) {
    // Both rectangles are in desktop coordinates, so the comparison also holds for a screen that
    // does not start at 0,0. The available geometry leaves out space reserved by the system, such
    // as a taskbar.
    const QRect area = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    if (area.contains(frame)) return {};
    return describe(window, frame).toStdString() + " outside " + std::to_string(area.width()) + "x" +
           std::to_string(area.height());
}

class TabLayout : public ::testing::TestWithParam<LaptopScreen> {
  protected:
    // Login, rows, services and the saved geometry are in place before the window is constructed.
    // A failed assertion in here keeps the test body from running, so the tests may use `window`
    // and `screen` without checking them.
    void SetUp() override {
        ASSERT_TRUE(cloud.running());
        // Screens are matched by name, so the Qt platform has to offer one named like each entry
        // of LAPTOP_SCREENS. If none matches, the assertion below fails and prints the name it
        // looked for.
        for (QScreen* candidate : QGuiApplication::screens())
            if (candidate->name().toStdString() == GetParam().name()) screen = candidate;
        ASSERT_NE(screen, nullptr) << GetParam().name();
        log_in(fx.store, cloud);
        seed(fx.store);
        fx.services.workers = nullptr;
        fx.services.resource_root = VANTORA_SOURCE_DIR;
        // Last closed on this monitor at the default size.
        const QPoint at = screen->availableGeometry().topLeft();
        // Written as width x height, then the position: on a screen whose work area starts at
        // 1920,0 the value is 1180x760+1920+0.
        fx.store.set_setting("ui.window.main.geometry",
                             "1180x760+" + std::to_string(at.x()) + "+" + std::to_string(at.y()));
        window = std::make_unique<MerchantClientApp>(fx.store, fx.services, default_section_factory(), true);
        window->show();
        settle(50);
        ASSERT_NE(window->main_shell(), nullptr);
        // The later checks measure against the window's own screen, so they would be testing the
        // wrong size if it had opened on another one.
        ASSERT_EQ(window->screen(), screen);
    }

    // Shows the section first and then gives the event loop time to lay it out, as geometry read
    // straight after a switch may still be the old one.
    void show(const std::string& key) {
        window->main_shell()->show_section(key);
        settle(100);
    }

    // The window where it opened, then at its smallest.
    std::vector<QSize> window_sizes() const { return {window->size(), window->minimumSize()}; }

    // False on screens whose work area cannot hold 1180x760, since the window is then opened
    // smaller.
    bool at_default_size() const { return window->size() == QSize(1180, 760); }

    // Members are destroyed in reverse order, so the window goes first, while the store, the
    // services and the cloud it was given still exist. Keep it last.
    DevCloud cloud;
    SectionFixture fx{"layout"};
    QScreen* screen = nullptr;
    std::unique_ptr<MerchantClientApp> window;
};

TEST_P(TabLayout, TheWindowOpensInsideTheWorkAreaAndMayShrinkToIt) {
    EXPECT_EQ(off_screen(window.get()), "");
    // boundedTo takes the smaller value in each direction. With room for 1366x700 the window
    // should open at 1180x700 and keep its minimum of 1000x680; with room for 1366x650 both
    // heights become 650.
    const QSize room = client_room(window.get());
    EXPECT_EQ(window->size(), QSize(1180, 760).boundedTo(room));
    EXPECT_EQ(window->minimumSize(), QSize(1000, 680).boundedTo(room));
}

TEST_P(TabLayout, EveryTabAndSettingsPageShowsAllItsControlsAndEveryColumn) {
    // The list of sizes is built once, before the first resize, so its first entry stays the size
    // the window opened with.
    for (const QSize& size : window_sizes()) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        window->resize(size);
        // Settings comes last so that its tab is the one on show when the loop below goes through
        // its pages. The checks skip hidden widgets and would otherwise find nothing on them.
        for (const char* key : {"manual", "review", "tasks", "history", "settings"}) {
            SCOPED_TRACE(key);
            show(key);
            EXPECT_EQ(joined(misplaced_widgets(window.get())).toStdString(), "");
            EXPECT_EQ(joined(unreachable_columns(window.get())).toStdString(), "");
        }
        auto* settings = dynamic_cast<SettingsTab*>(window->main_shell()->settings());
        ASSERT_NE(settings, nullptr);
        for (const char* page : {"basic", "products", "qrcodes", "sync", "profile"}) {
            SCOPED_TRACE(page);
            settings->show_page(page, false);
            settle(50);
            EXPECT_EQ(joined(misplaced_widgets(window.get())).toStdString(), "");
            EXPECT_EQ(joined(unreachable_columns(window.get())).toStdString(), "");
        }
    }
}

TEST_P(TabLayout, TheColumnsThatMatterShowWithoutScrolling) {
    show("tasks");
    EXPECT_EQ(joined(columns_out_of_view(window.get(), "pending_tasks", {"状态", "失败原因"})).toStdString(),
              "");
    // On a narrower window the history table may need scrolling to reach these columns, so they
    // are required only from the default width up. The pending table has to show its two at any
    // opening width.
    if (window->width() >= 1180) {
        show("history");
        EXPECT_EQ(joined(columns_out_of_view(window.get(), "history_orders", {"状态", "完成时间", "操作"}))
                      .toStdString(),
                  "");
    }
    if (at_default_size()) {
        // The history section may be on show by now, and the table and page below should be
        // measured while visible.
        show("tasks");
        auto* table = window->findChild<QAbstractItemView*>(QStringLiteral("pending_tasks"));
        ASSERT_NE(table, nullptr);
        EXPECT_GE(table->viewport()->height(), TASKS_TABLE_VISIBLE_ROWS * TABLE_ROW_HEIGHT);
        // At its default size the window shows the whole tab: the log gives up height first.
        auto* page = window->findChild<QScrollArea*>(QStringLiteral("section_tasks_page"));
        ASSERT_NE(page, nullptr);
        // A maximum of zero means the page has nothing left to scroll.
        EXPECT_EQ(page->verticalScrollBar()->maximum(), 0);
    }
}

TEST_P(TabLayout, TheTasksLogShowsAtLeastEightLines) {
    for (const QSize& size : window_sizes()) {
        window->resize(size);
        show("tasks");
        auto* log = window->findChild<QPlainTextEdit*>(QStringLiteral("tasks_log"));
        ASSERT_NE(log, nullptr);
        // Each counted entry is given two rows of text: at a line spacing of 16 px it takes 32 px.
        // The viewport is measured because the editor's full height would also count its border.
        EXPECT_GE(log->viewport()->height(),
                  QFontMetrics(log->font()).lineSpacing() * 2 * TASKS_LOG_MIN_COMPLETE_LINES);
    }
}

TEST_P(TabLayout, DialogsOpenOnTheWorkAreaWithTheirButtonsInView) {
    // Takes a dialog that is already open, checks it and closes it, so a caller must be done with
    // the dialog by then. A failed ASSERT in here leaves just this lambda, and the test goes on
    // with the next dialog.
    auto expect_placed = [&](QWidget* dialog, const char* what) {
        ASSERT_NE(dialog, nullptr) << what;
        settle(50);
        SCOPED_TRACE(dialog->windowTitle().toStdString());
        EXPECT_EQ(off_screen(dialog), "");
        EXPECT_EQ(joined(misplaced_widgets(dialog)).toStdString(), "");
        EXPECT_EQ(joined(unreachable_columns(dialog)).toStdString(), "");
        // Return presses the dialog's main button (Escape is every dialog's cancel).
        const auto buttons = dialog->findChildren<QPushButton*>();
        EXPECT_TRUE(
            std::any_of(buttons.begin(), buttons.end(), [](const QPushButton* b) { return b->isDefault(); }));
        // Centred on its owner as drawn (to rounding), unless the work area's edge moved it.
        const QWidget* owner = dialog->parentWidget() ? dialog->parentWidget()->window() : window.get();
        const QRect frame = dialog->frameGeometry();
        // Centring is checked only when the dialog's frame lies wholly inside its owner's. A
        // dialog that is larger, or was moved past the owner's edge to stay on the screen, has no
        // centre to compare.
        if (owner->frameGeometry().contains(frame)) {
            EXPECT_LE(std::abs(frame.center().x() - owner->frameGeometry().center().x()), 3);
            EXPECT_LE(std::abs(frame.center().y() - owner->frameGeometry().center().y()), 3);
        }
        dialog->close();
        settle();
    };
    // A modal dialog is looked at from inside its own loop; `inside` may open the next one.
    std::function<void(const std::function<void()>&, const std::function<void(QWidget*)>&)>
        expect_placed_modal =
            [&](const std::function<void()>& open, const std::function<void(QWidget*)>& inside) {
                bool seen = false;
                // The timer has to be set before open(), which blocks in the dialog's own event
                // loop. The callback runs inside that loop, and the close at the end of
                // expect_placed is what lets open() return.
                QTimer::singleShot(100, [&] {
                    QWidget* dialog = QApplication::activeModalWidget();
                    seen = dialog != nullptr;
                    if (!dialog) return;
                    if (inside) inside(dialog);
                    expect_placed(dialog, "modal");
                });
                open();
                // Without this, a dialog that never appeared would pass, as the checks in the
                // callback would simply not run.
                EXPECT_TRUE(seen);
            };
    show("review");
    auto* review = dynamic_cast<RequestReviewSection*>(window->main_shell()->review());
    ASSERT_NE(review, nullptr);
    RequestEditor* editor = review->open_request_editor(review->model()->id_at(0));
    ASSERT_NE(editor, nullptr);
    settle(50);
    // Makes the first line current before the item dialog is asked for. That dialog is checked and
    // closed first, and the editor that opened it after that.
    editor->items_view()->setCurrentIndex(editor->items_view()->model()->index(0, 0));
    expect_placed(editor->open_item_dialog(), "line");
    expect_placed(editor, "editor");
    show("tasks");
    auto* tasks = dynamic_cast<TasksTab*>(window->main_shell()->tasks());
    ASSERT_NE(tasks, nullptr);
    expect_placed_modal([&] { tasks->edit_task("task-0"); },
                        [&](QWidget* task_editor) {
                            auto* lines = task_editor->findChild<QTableView*>();
                            ASSERT_NE(lines, nullptr);
                            lines->setCurrentIndex(lines->model()->index(0, 0));
                            // The nested call blocks until the line dialog has been checked and
                            // closed, and then the outer callback goes on to the task editor. An
                            // empty function is passed because nothing is opened from the line
                            // dialog.
                            expect_placed_modal([&] { emit lines->doubleClicked(lines->currentIndex()); },
                                                {});
                        });
    show("history");
    auto* history = dynamic_cast<HistoryOrdersTab*>(window->main_shell()->history());
    ASSERT_NE(history, nullptr);
    expect_placed(history->open_detail("task-1"), "detail");
    show("settings");
    auto* settings = dynamic_cast<SettingsTab*>(window->main_shell()->settings());
    ASSERT_NE(settings, nullptr);
    expect_placed(settings->subjects()->open_dialog(false), "subject");
    expect_placed(settings->products()->open_dialog(false), "product");
    expect_placed(settings->qrcodes()->open_dialog(false), "qrcode");
    expect_placed_modal([&] { window->main_shell()->show_support_contact_dialog(); }, {});
    show("manual");
    auto* manual = dynamic_cast<ManualEntryTab*>(window->main_shell()->manual_entry());
    ASSERT_NE(manual, nullptr);
    manual->items_view()->setCurrentIndex(manual->items_view()->model()->index(0, 0));
    expect_placed(manual->edit_selected_line(), "manual line");
    AccountCallContext account{&fx.services, cloud.base_url()};
    // These two dialogs live on the stack and are opened with show(), which returns at once, so
    // they can be checked directly without a timer.
    RegisterDialog register_dialog(fx.store, account, window.get());
    register_dialog.show();
    expect_placed(&register_dialog, "register");
    PasswordResetDialog reset_dialog(fx.store, account, QString(), window.get());
    reset_dialog.show();
    expect_placed(&reset_dialog, "reset");
}

// Buttons of `window` that are hidden, squeezed or outside it.
std::string buttons_out_of_view(QWidget* window) {
    std::string out;
    for (const QPushButton* button : window->findChildren<QPushButton*>()) {
        if (!button->isVisible()) continue;
        // A button that is only partly outside counts as well, because contains() wants the whole
        // rectangle. So does one narrower than its caption needs.
        if (!window->rect().contains(rect_in(button, window)) ||
            button->width() < button->minimumSizeHint().width())
            out += button->text().toStdString() + " not in view; ";
    }
    return out;
}

TEST_P(TabLayout, UpdateQuestionsAndProgressFitWithTheirButtonsInView) {
    // Forty long lines of notes make a text that may well need more height than a small laptop
    // offers, while the empty message covers the short form of each question.
    std::string notes;
    for (int i = 1; i <= 40; ++i)
        notes += std::to_string(i) + ". 修复了购方名称较长时开票页面显示不全的问题。\n";
    update::UpdateDecision decision;
    decision.latest_version = "0.2.76";
    for (const std::string& message : {std::string(), notes}) {
        decision.message = message;
        const std::pair<const char*, std::string> questions[] = {
            {update::OPTIONAL_UPDATE_TITLE, update::optional_update_question(decision, "0.2.75")},
            {update::REQUIRED_UPDATE_TITLE, update::required_update_question(decision, "0.2.75")}};
        for (const auto& [title, text] : questions) {
            SCOPED_TRACE(std::string(title) + (message.empty() ? "" : ", long notes"));
            bool seen = false;
            // The message box blocks until it is closed, so the checks run from a timer inside its
            // loop. Closing it without pressing a button has to count as a no, which the
            // EXPECT_FALSE below requires.
            QTimer::singleShot(100, [&] {
                QWidget* box = QApplication::activeModalWidget();
                seen = box != nullptr;
                if (!box) return;
                EXPECT_EQ(off_screen(box), "");
                EXPECT_EQ(buttons_out_of_view(box), "");
                box->close();
            });
            EXPECT_FALSE(show_message_box(window.get(), MessageKind::question, QString::fromUtf8(title),
                                          QString::fromStdString(text)));
            EXPECT_TRUE(seen);
        }
    }
    for (const std::string& text : {std::string("正在下载更新程序..."), notes}) {
        UpdateProgressWindow progress(window.get(), QStringLiteral("正在准备更新"),
                                      QString::fromStdString(text));
        // Sets a download that is a quarter done, 512 KiB of 2 MiB, so the window is measured with
        // progress on show.
        progress.set_bytes(512 * 1024, 2 * 1024 * 1024);
        progress.show();
        settle(50);
        EXPECT_EQ(off_screen(&progress), "");
        EXPECT_EQ(joined(misplaced_widgets(&progress)).toStdString(), "");
        // The whole text can be read: shown at its wrapped height, or scrolled to.
        const QLabel* label = progress.message();
        // misplaced_widgets does not compare a wrapped label's height with its text, so a message
        // cut off at the bottom would pass there. This asks for the full height at the label's
        // present width.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        progress.finish();
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique,
// so a screen's name() has to keep to that. SetUp also looks for the QScreen by the same name.
INSTANTIATE_TEST_SUITE_P(LaptopScreens, TabLayout, ::testing::ValuesIn(LAPTOP_SCREENS),
                         [](const auto& info) { return info.param.name(); });

// Needs neither a login nor a particular screen, as the hint is read without showing the window.
// The size is the one that SetUp saves and at_default_size compares with, so the three have to
// change together.
TEST(MainWindow, AsksForItsDefaultSize) {
    SectionFixture fx("size_hint");
    fx.services.workers = nullptr;
    MerchantClientApp window(fx.store, fx.services, default_section_factory(), true);
    EXPECT_EQ(window.sizeHint(), QSize(1180, 760));
}

}  // namespace
}  // namespace vantora::ui::review_testing
