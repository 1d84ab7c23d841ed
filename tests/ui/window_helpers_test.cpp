/*
 * Checks the window helpers in two ways: pure functions against tables of inputs and expected
 * results, and helpers working on live Qt widgets. Those that remember geometry, column widths or
 * a subject filter do so in a ClientStore, so their tests open a second widget on the same store
 * or read the setting directly. Where a result depends on queued resize, move or show events, the
 * test calls settle() before it looks.
 */
#include "ui/common/window_helpers.h"

#include "ui/common/column_fit.h"

#include "tests/ui/ui_test_support.h"

#include <QComboBox>
#include <QHeaderView>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScreen>
#include <QTreeWidget>

#include <memory>

namespace vantora::ui {
namespace {

using testing::fresh_store;
using testing::settle;

// The two ends of the visible part come as text and are compared as numbers, so "0" to "1" hides
// the bar just as "0.0" to "1.0" does. Text that is no number, or is missing, keeps the bar shown.
TEST(WindowHelpers, ScrollbarVisibility) {
    struct Case {
        std::string first, last;
        bool shown;
    };
    const Case cases[] = {{"0.0", "1.0", false}, {"0.0", "0.8", true}, {"0.2", "1.0", true},
                          {"bad", "1.0", true},  {"0", "", true},      {"0", "1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + " " + c.last);
        EXPECT_EQ(should_show_scrollbar(c.first, c.last), c.shown);
    }
}

TEST(WindowHelpers, AutoHideScrollbarFollowsItsRange) {
    AutoHideScrollbar bar(Qt::Vertical);
    bar.show();
    bar.setRange(0, 0);
    EXPECT_TRUE(bar.isHidden());
    bar.setPageStep(10);
    bar.setRange(0, 50);
    EXPECT_FALSE(bar.isHidden());
    bar.set(0.0, 1.0);
    EXPECT_TRUE(bar.isHidden());
}

TEST(WindowHelpers, GeometryText) {
    struct Case {
        std::string value;
        int min_w, min_h;
        bool usable, positioned;
    };
    // A text is usable when it holds a size of at least the minimum, and positioned only when both
    // offsets are there. 900x700+10 is therefore usable without a position, while 700x700+10+10
    // has a position but is too narrow for 800. Outer blanks are ignored.
    const Case cases[] = {
        {"900x700+10+10", 800, 600, true, true},
        {"700x700+10+10", 800, 600, false, true},
        {"bad", 1, 1, false, false},
        {"900x700", 800, 600, true, false},
        {" 900x700-8+0 ", 800, 600, true, true},
        {"900x700+10", 1, 1, true, false},
        {"x700+1+1", 1, 1, false, false},
        {"", 1, 1, false, false},
        {"90ax700", 1, 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(geometry_is_usable(c.value, c.min_w, c.min_h), c.usable);
        EXPECT_EQ(geometry_has_position(c.value), c.positioned);
    }
    EXPECT_EQ(resolve_saved_geometry("900x700+10+10", "800x600", 800, 600), "900x700+10+10");
    EXPECT_EQ(resolve_saved_geometry("700x500+10+10", "800x600", 800, 600), "800x600");
    EXPECT_EQ(parse_geometry("900x700-8+20")->position, QPoint(-8, 20));
}

TEST(WindowHelpers, WindowsAreKeptOnAScreen) {
    const std::vector<QRect> screens{QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 984)};
    struct Case {
        const char* name;
        QRect window;
        QRect expected;
    };
    // A window stays put as long as its title can be reached; otherwise it is centred on the first
    // screen: (1920 - 900) / 2 = 510 and (1040 - 700) / 2 = 170. At y = -600 the lower 100 pixels
    // still show, but not the title. 4000x3000 is cut to 1920x1040.
    const Case cases[] = {
        {"inside", QRect(100, 100, 900, 700), QRect(100, 100, 900, 700)},
        {"on the second screen", QRect(2000, 50, 900, 700), QRect(2000, 50, 900, 700)},
        {"partly off but the title is reachable", QRect(1500, 500, 900, 700), QRect(1500, 500, 900, 700)},
        {"on a screen that is gone", QRect(5000, 3000, 900, 700), QRect(510, 170, 900, 700)},
        {"title above the screen", QRect(100, -600, 900, 700), QRect(510, 170, 900, 700)},
        {"larger than any screen", QRect(9000, 9000, 4000, 3000), QRect(0, 0, 1920, 1040)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fit_onto_screens(c.window, screens), c.expected);
    }
}

TEST(WindowHelpers, ColumnWidthText) {
    // Widths below 20 are raised when written, so 18 becomes 20.
    EXPECT_EQ(encode_column_widths({{"buyer_name", 260}, {"amount", 18}}),
              R"({"amount": 20, "buyer_name": 260})");
    EXPECT_EQ(encode_column_widths({{"金额", 90}}), R"({"金额": 90})");
    const std::set<std::string> allowed{"buyer_name", "amount", "email"};
    EXPECT_EQ(decode_column_widths(encode_column_widths({{"buyer_name", 260}, {"amount", 18}}), allowed),
              (std::map<std::string, int>{{"amount", 20}, {"buyer_name", 260}}));
    struct Case {
        std::string text;
        std::map<std::string, int> expected;
    };
    // Reading is stricter than writing: 19 is dropped, not raised to 20. Names outside the allowed
    // set go too, "210" counts as a number, 88.9 loses its fraction, and true or null gives no
    // width. Text that is no JSON object gives an empty map.
    const Case cases[] = {
        {R"({"unknown": 300, "email": "210"})", {{"email", 210}}},
        {"not-json", {}},
        {"", {}},
        {"[1, 2]", {}},
        {R"({"email": 19, "amount": 88.9, "buyer_name": "x"})", {{"amount", 88}}},
        {R"({"email": null, "amount": true})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode_column_widths(c.text, allowed), c.expected);
    }
}

TEST(WindowHelpers, SubjectTableRows) {
    // The row count is held between 2 and 6; an unknown count gets the lower bound.
    const std::pair<std::optional<int>, int> cases[] = {
        {std::nullopt, 2}, {0, 2}, {1, 2}, {2, 2}, {4, 4}, {6, 6}, {10, 6}};
    for (const auto& [count, rows] : cases) EXPECT_EQ(subject_table_visible_rows(count), rows);
}

TEST(WindowHelpers, SubjectFilterResetsWhenItsSubjectIsGone) {
    auto store = fresh_store("filter");
    store.sync_subject_cache(records::subjects_from_json(nlohmann::ordered_json::parse(
        R"([{"public_id": "s-2", "name": "乙公司"}, {"public_id": "s-1", "name": "甲公司", "is_default": true}])")));
    EXPECT_EQ(normalized_subject_filter(store, TASKS_SUBJECT_FILTER_KEY), SUBJECT_FILTER_ALL);
    store.set_setting(TASKS_SUBJECT_FILTER_KEY, "s-2");
    EXPECT_EQ(subject_filter_query_id(store, TASKS_SUBJECT_FILTER_KEY), "s-2");
    store.set_setting(TASKS_SUBJECT_FILTER_KEY, "");
    EXPECT_EQ(subject_filter_query_id(store, TASKS_SUBJECT_FILTER_KEY), "");

    store.set_setting(TASKS_SUBJECT_FILTER_KEY, "s-2");
    store.delete_cached_subject("s-2");
    EXPECT_EQ(normalized_subject_filter(store, TASKS_SUBJECT_FILTER_KEY), SUBJECT_FILTER_ALL);
    EXPECT_EQ(store.get_setting(TASKS_SUBJECT_FILTER_KEY), SUBJECT_FILTER_ALL);
}

TEST(WindowHelpers, SubjectFilterRadioRow) {
    auto store = fresh_store("radios");
    store.sync_subject_cache(records::subjects_from_json(nlohmann::ordered_json::parse(
        R"([{"public_id": "s-2", "name": "乙公司"}, {"public_id": "s-1", "name": "甲公司", "is_default": true}])")));
    store.set_setting(REVIEW_SUBJECT_FILTER_KEY, "s-2");
    QWidget row;
    std::string value;
    int picked = 0;
    rebuild_subject_filter_radios(&row, store, REVIEW_SUBJECT_FILTER_KEY, value, [&] { ++picked; });
    // The second call must replace the radios of the first without help from the event loop; left
    // behind, they would make six instead of three below.
    rebuild_subject_filter_radios(&row, store, REVIEW_SUBJECT_FILTER_KEY, value,
                                  [&] { ++picked; });  // rebuilt
    const auto radios = row.findChildren<QRadioButton*>();
    QStringList texts;
    for (auto* radio : radios) texts << radio->text();
    EXPECT_EQ(texts, (QStringList{"全部", "甲公司", "乙公司"}));  // default subject first
    EXPECT_EQ(value, "s-2");
    EXPECT_TRUE(radios[2]->isChecked());
    // Checking the saved choice while building is not a pick; only the click below reports one.
    EXPECT_EQ(picked, 0);
    radios[0]->click();
    EXPECT_EQ(value, SUBJECT_FILTER_ALL);
    EXPECT_EQ(picked, 1);
}

// The windows save through store_ even while they are destroyed, so they live in the test bodies
// and go before it.
class GeometryPersistence : public ::testing::Test {
  protected:
    store::ClientStore store_ = fresh_store("geometry");
    const std::string key_ = "ui.window.dialog.subject.geometry";

    std::unique_ptr<QWidget> open_window() {
        auto window = std::make_unique<QWidget>();
        // Binding comes before show(), so the window first appears at its restored place. The name
        // given here becomes key_, with ui.window. before it and .geometry after.
        bind_window_geometry_persistence(window.get(), store_, "dialog.subject", "560x420", 520, 360);
        window->show();
        settle();
        return window;
    }
};

TEST_F(GeometryPersistence, SurvivesARestart) {
    {
        auto window = open_window();
        EXPECT_EQ(window->size(), QSize(560, 420));
        window->resize(640, 500);
        window->move(40, 30);
        // Saving is delayed, so the wait has to outlast GEOMETRY_SAVE_DELAY_MS.
        settle(GEOMETRY_SAVE_DELAY_MS + 300);
        EXPECT_EQ(store_.get_setting(key_), "640x500+40+30");
        // A change still pending when the window closes is stored at once.
        window->resize(700, 520);
        // No wait for the delayed save this time: 700x520 is left to reach the store when the
        // window goes.
        settle();
    }
    EXPECT_EQ(store_.get_setting(key_), "700x520+40+30");
    auto again = open_window();
    EXPECT_EQ(again->size(), QSize(700, 520));
    EXPECT_EQ(again->pos(), QPoint(40, 30));
    EXPECT_EQ(again->minimumSize(), QSize(520, 360));
}

TEST_F(GeometryPersistence, ASavedPlaceOffEveryScreenComesBack) {
    // 600x400 meets the 520x360 minimum, so the size is kept and only the place is corrected.
    store_.set_setting(key_, "600x400+9000+7000");
    auto window = open_window();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window->pos())) << window->pos().x() << "," << window->pos().y();
    EXPECT_EQ(window->size(), QSize(600, 400));
}

TEST_F(GeometryPersistence, ASizeBelowTheMinimumOpensCentredAtTheDefault) {
    // 300x200 is below 520x360, so the saved place is dropped along with the size and the default
    // is centred. On a 1920x1040 screen at the origin that would be (1920 - 560) / 2 = 680 and
    // (1040 - 420) / 2 = 310.
    store_.set_setting(key_, "300x200+5+5");
    auto window = open_window();
    EXPECT_EQ(window->size(), QSize(560, 420));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window->pos(),
              QPoint(screen.x() + (screen.width() - 560) / 2, screen.y() + (screen.height() - 420) / 2));
    // A geometry below the minimum is never written.
    EXPECT_EQ(store_.get_setting(key_), "300x200+5+5");
}

TEST(WindowHelpers, CentringOverTheParent) {
    QWidget parent;
    parent.resize(600, 500);
    parent.move(100, 50);
    parent.show();
    settle();
    QWidget child(&parent, Qt::Dialog);
    child.resize(400, 300);
    center_window_on_parent(&child, &parent);
    const QRect frame = parent.frameGeometry();
    EXPECT_EQ(child.pos(),
              QPoint(frame.x() + (frame.width() - 400) / 2, frame.y() + (frame.height() - 300) / 2));
    // Lower bounds win over a smaller current size.
    center_window_on_parent(&child, &parent, 500, 350);
    EXPECT_EQ(child.size(), QSize(500, 350));

    // The parent as drawn counts, not what its content would like; the screen's edge stops the child.
    const QRect screen = parent.screen()->availableGeometry();
    // Puts the 600x500 parent across the bottom right corner. The 500x350 child would be centred
    // 50 and 75 from the parent's corner, about 250 pixels past the right edge and 225 past the
    // bottom, so it is pushed back into the corner.
    parent.move(screen.right() - 300, screen.bottom() - 200);
    settle();
    center_window_on_parent(&child, &parent);
    EXPECT_TRUE(screen.contains(child.frameGeometry()));
    EXPECT_EQ(child.frameGeometry().bottomRight(), screen.bottomRight());
}

TEST(WindowHelpers, KeepInsideMovesThenShrinks) {
    const QRect area(0, 0, 1366, 728);
    struct Case {
        QRect window;
        QRect expected;
    };
    // Moving comes first: 600 + 900 is 1500, past 1366, so x becomes 466, and 200 + 720 is 920,
    // past 728, so y becomes 8. Only a window larger than the area loses size.
    const Case cases[] = {
        {{100, 100, 900, 600}, {100, 100, 900, 600}},  // already inside
        {{600, 200, 900, 720}, {466, 8, 900, 720}},    // past the right and bottom edges
        {{-50, -20, 900, 720}, {0, 0, 900, 720}},      // past the top left
        {{0, 0, 1500, 900}, {0, 0, 1366, 728}},        // larger than the area
    };
    for (const Case& c : cases) EXPECT_EQ(keep_inside(c.window, area), c.expected);
}

TEST(WindowHelpers, ColumnWidthsSurviveARestart) {
    auto store = fresh_store("columns");
    // Both views must carry the same COLUMN_ID_ROLE ids, as the widths are stored under these and
    // not under the labels shown.
    auto make_view = [] {
        auto view = std::make_unique<QTreeWidget>();
        view->setColumnCount(3);
        view->setHeaderLabels({"买方", "金额", "邮箱"});
        const char* ids[] = {"buyer_name", "amount", "email"};
        for (int i = 0; i < 3; ++i)
            view->headerItem()->setData(i, COLUMN_ID_ROLE, QString::fromLatin1(ids[i]));
        view->header()->setStretchLastSection(false);
        return view;
    };
    {
        auto view = make_view();
        bind_tree_column_width_persistence(store, view.get(), "review.requests");
        view->show();
        view->header()->resizeSection(0, 260);
        view->header()->resizeSection(1, 10);
        // Releasing the left button in the table is the end of a drag.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->header()->viewport(), &release);
        // email is left out of the allowed names because its width has not been set yet and is not
        // part of this check.
        EXPECT_EQ(decode_column_widths(store.get_setting("ui.table.review.requests.columns"),
                                       {"buyer_name", "amount"}),
                  (std::map<std::string, int>{{"amount", 20}, {"buyer_name", 260}}));
        view->header()->resizeSection(2, 333);  // stored when the view goes away
    }
    auto view = make_view();
    bind_tree_column_width_persistence(store, view.get(), "review.requests");
    EXPECT_EQ(view->header()->sectionSize(0), 260);
    EXPECT_EQ(view->header()->sectionSize(1), 20);
    EXPECT_EQ(view->header()->sectionSize(2), 333);
}

TEST(ColumnFit, TextGivesWayFirstThenFiguresAndTheStatusNever) {
    const ColumnFit text{ColumnGive::first, 60};
    const ColumnFit figure{ColumnGive::second, 50};
    const ColumnFit keep{ColumnGive::never, 0};
    // A name, a reason, an amount and the status.
    const std::vector<FittedColumn> columns{{160, text}, {220, text}, {100, figure}, {90, keep}};
    struct Case {
        int available;
        std::vector<int> widths;
    };
    // The preferred widths add up to 570. At 470 the texts must give 100; they can spare 100 and
    // 160, so they give about 38 and 62 and end at 121 and 159. At 310 they have given all 260. At
    // 280 the figure gives the other 30. At 100 the floors, 260 in all, stand.
    const Case cases[] = {
        {700, {160, 220, 100, 90}},  // room enough: the preferred widths
        {570, {160, 220, 100, 90}},  // exactly enough
        {470, {121, 159, 100, 90}},  // the texts give 100 in proportion to what each can spare
        {310, {60, 60, 100, 90}},    // the texts at their floors, the figure untouched
        {280, {60, 60, 70, 90}},     // then the figure
        {100, {60, 60, 50, 90}},     // nothing below the floors; the table scrolls
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.available);
        EXPECT_EQ(fitted_column_widths(columns, c.available), c.widths);
    }
}

TEST(ColumnFit, ATableKeepsItsPreferredWidthsAndStoresThem) {
    auto store = fresh_store("column_fit");
    QTreeWidget view;
    view.setColumnCount(3);
    // No COLUMN_ID_ROLE is set here, so the header labels serve as the ids in the store.
    view.setHeaderLabels({"buyer_name", "status", "failure_reason"});
    view.header()->setStretchLastSection(false);
    view.header()->resizeSection(0, 200);
    view.header()->resizeSection(1, 90);
    view.header()->resizeSection(2, 220);
    bind_tree_column_width_persistence(store, &view, "tasks.pending");
    // The widths set above become the preferred ones, 510 in all, more than the view will have.
    // The empty entry leaves the status at its width.
    fit_columns_to_view(&view, {{ColumnGive::first, 60}, {}, {ColumnGive::first, 60}});
    view.resize(400, 200);
    view.show();
    settle();
    const int room = view.viewport()->width();
    EXPECT_EQ(view.header()->sectionSize(1), 90);
    EXPECT_EQ(view.header()->sectionSize(0) + view.header()->sectionSize(1) + view.header()->sectionSize(2),
              room);
    // The operator's drag is the new preferred width; the squeezed ones are not stored.
    view.header()->resizeSection(1, 120);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.header()->viewport(), &release);
    // The squeezed columns are stored at 200 and 220, not at their widths on screen; storing those
    // would lose the preferred widths after one narrow window.
    EXPECT_EQ(decode_column_widths(store.get_setting("ui.table.tasks.pending.columns"),
                                   {"buyer_name", "status", "failure_reason"}),
              (std::map<std::string, int>{{"buyer_name", 200}, {"failure_reason", 220}, {"status", 120}}));
    // 900 is more than the 540 now wanted, so each column returns to its preferred width and the
    // rest stays free.
    view.resize(900, 200);
    settle();
    EXPECT_EQ(view.header()->sectionSize(0), 200);
    EXPECT_EQ(view.header()->sectionSize(1), 120);
    EXPECT_EQ(view.header()->sectionSize(2), 220);
}

TEST(WindowHelpers, ComboboxListOpensFromCode) {
    QComboBox combo;
    combo.addItems({"126", "163", "qq"});
    combo.show();
    settle();
    // The return value tells whether a list was opened; without items there is nothing to open.
    EXPECT_TRUE(post_combobox_dropdown(&combo));
    EXPECT_TRUE(combo.view()->isVisible());
    combo.hidePopup();
    QComboBox empty;
    EXPECT_FALSE(post_combobox_dropdown(&empty));
}

}  // namespace
}  // namespace vantora::ui
