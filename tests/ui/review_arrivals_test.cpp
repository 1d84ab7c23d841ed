// With 10,000 waiting requests, the messages of the workers change only the rows they concern:
// no model reset, and afterwards the list is exactly what the store lists.
#include "sync/ui_messages.h"
#include "tests/ui/ui_test_support.h"
#include "ui/review/review_section.h"
#include "ui/shell/main_shell.h"
#include "ui/shell/main_window.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTableView>

#include <functional>
#include <set>

namespace vantora::ui {
namespace {

using nlohmann::ordered_json;
using testing::settle;

// Checks which row signals the review model sends when the store changes under it. In the large
// test each case first writes the store and then posts a message to the window's UI queue;
// handling it brings the model up to date, while the spies in Signals record what the views were
// told. One window and one store serve all cases, so a case starts from the rows the earlier ones
// left. The two smaller tests build the section without a window: one refreshes it directly, the
// other reads the model with no refresh at all.
constexpr int PENDING = 10000;

ordered_json request(const std::string& id, const std::string& total, const std::string& created_at) {
    return {{"id", id},
            {"buyer", {{"name", "购方" + id}, {"email", id + "@buyer.cn"}}},
            {"items",
             {{{"product_name", "技术服务费"}, {"quantity", "1"}, {"unit_price", total}, {"amount", total}}}},
            {"total_amount", total},
            {"created_at", created_at},
            {"invoice_subject", {{"id", "sub-a"}, {"name", "甲公司"}}}};
}

// Gives request i its own minute, so text order and time order agree: i = 5000 is day 1 + 3, hour
// 83 % 24 = 11 and minute 20, that is 2026-03-04T11:20:00+08:00. Values repeat only after 28 *
// 1440 = 40,320 requests.
std::string created(int i) {
    char text[40];
    std::snprintf(text, sizeof text, "2026-03-%02dT%02d:%02d:00+08:00", 1 + i / 1440 % 28, i / 60 % 24,
                  i % 60);
    return text;
}

// What the model told its views during one message.
struct Signals {
    explicit Signals(QAbstractItemModel* model)
        : resets(model, &QAbstractItemModel::modelReset),
          inserted(model, &QAbstractItemModel::rowsInserted),
          removed(model, &QAbstractItemModel::rowsRemoved),
          changed(model, &QAbstractItemModel::dataChanged) {}
    // dataChanged carries a top-left and a bottom-right index, both inclusive, so a signal for
    // rows 3 to 5 adds 3, 4 and 5; the set folds rows reported twice. The numbers are positions at
    // the time of the signal and name the right request only while no later insert or removal
    // shifts the rows.
    std::set<int> changed_rows() {
        std::set<int> rows;
        for (const auto& args : changed) {
            const auto from = args.at(0).toModelIndex().row(), to = args.at(1).toModelIndex().row();
            for (int r = from; r <= to; ++r) rows.insert(r);
        }
        return rows;
    }
    // For rowsInserted and rowsRemoved, arguments 1 and 2 are the first and last row, inclusive:
    // rows 4 to 6 count as 6 - 4 + 1 = 3. The other two spies have no row numbers in these places.
    int rows_of(QSignalSpy& spy) {
        int n = 0;
        for (const auto& args : spy) n += args.at(2).toInt() - args.at(1).toInt() + 1;
        return n;
    }
    QSignalSpy resets, inserted, removed, changed;
};

TEST(ReviewArrivals, EachMessageChangesOnlyTheRowsItConcerns) {
    store::ClientStore store = testing::fresh_store("review_arrivals");
    store.save_session("http://127.0.0.1:1", "shop01", "", "dev-1", "tok-1", "星桥商户", false);
    ordered_json pending = ordered_json::array();
    for (int i = 0; i < PENDING; ++i)
        pending.push_back(request("req-" + std::to_string(i), "100.00", created(i)));
    // Stored before the window exists, so its first load already lists all 10,000 rows.
    store.upsert_pending_requests(records::invoice_requests_from_json(pending));

    testing::MessageRecorder boxes;
    UiServices services = testing::test_services(boxes);
    services.workers = [](const WorkerContext&) { return WorkerHooks{}; };
    MerchantClientApp app(store, services, default_section_factory(), true);
    app.show();
    settle();
    auto* review = dynamic_cast<RequestReviewSection*>(app.main_shell()->review());
    ASSERT_NE(review, nullptr);
    RequestTableModel* model = review->model();
    ASSERT_EQ(model->rowCount(), PENDING);

    // inserted and removed count rows, not signals. changed_ids holds ids because row numbers
    // shift from case to case.
    struct Case {
        const char* what;
        std::function<void()> change_store;
        sync::UiMessage message;
        int inserted, removed;
        std::set<std::string> changed_ids;
    };
    const ordered_json newest = request("req-new", "66.00", "2026-04-01T08:00:00+08:00");
    // Compared as text, the suffix sorts this directly after request 5000 and before 5001, whose
    // minute is 21, so the row lands inside the list and not at an end.
    const ordered_json between = request("req-mid", "77.00", created(5000) + "x");
    const Case cases[] = {
        {"a new request from the long poll",
         [&] { store.upsert_pending_requests(records::invoice_requests_from_json(ordered_json::array({newest}))); },
         sync::Refreshed{records::invoice_requests_from_json(ordered_json::array({newest}))},
         1,
         0,
         {}},
        {"a new request that sorts between old ones",
         [&] { store.upsert_pending_requests(records::invoice_requests_from_json(ordered_json::array({between}))); },
         sync::Refreshed{records::invoice_requests_from_json(ordered_json::array({between}))},
         1,
         0,
         {}},
        {"a listed request that did not change",
         [] {},
         sync::Refreshed{records::invoice_requests_from_json(ordered_json::array({request("req-10", "100.00", created(10))}))},
         0,
         0,
         {}},
        {"the full pending list with one total changed",
         [&] {
             // The total goes from 100.00 to 150.00 while created_at stays, so the row keeps its
             // place and must be reported through dataChanged alone.
             store.upsert_pending_requests(records::invoice_requests_from_json(
                 ordered_json::array({request("req-4000", "150.00", created(4000))})));
         },
         sync::RefreshedFull{pending.size()},
         0,
         0,
         {"req-4000"}},
        {"the full pending list that keeps only the two new requests",
         [&] {
             // The ids are the ones that stay. The 10,000 original requests all belong to sub-a
             // and leave, which takes the list from 10,002 rows to 2.
             store.mark_missing_pending_requests_synced({"req-new", "req-mid"}, "sub-a");
         },
         sync::RefreshedFull{pending.size()},
         0,
         PENDING,
         {}},
        {"an approval that reached the cloud", [] {}, sync::Synced{"op-1"}, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change_store();
        // Created after the store write and before the message is posted, so the spies count the
        // signals of this one message.
        Signals seen(model);
        app.ui_queue()->post(c.message);
        app.process_ui_queue();
        settle();

        std::vector<std::string> listed;
        for (int r = 0; r < model->rowCount(); ++r) listed.push_back(model->id_at(r));
        std::vector<std::string> stored;
        for (const auto& row : store.list_request_rows()) stored.push_back(row.id);
        EXPECT_EQ(listed, stored);
        // When 10,000 rows go at once the signals are not checked, so a reset is allowed here; the
        // comparison with the store above still applies.
        if (c.removed == PENDING) {
            EXPECT_EQ(model->rowCount(), 2);
            continue;
        }
        EXPECT_EQ(seen.resets.count(), 0);
        EXPECT_EQ(seen.rows_of(seen.inserted), c.inserted);
        EXPECT_EQ(seen.rows_of(seen.removed), c.removed);
        std::set<std::string> changed;
        for (int r : seen.changed_rows()) changed.insert(model->id_at(r));
        EXPECT_EQ(changed, c.changed_ids);
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != &app) widget->close();
    }
    settle();
}

// Marks and focus are set first, then one refresh takes in all the store changes. A model reset
// would make the view drop its current index, so the test demands zero resets as well as the
// surviving mark.
TEST(ReviewArrivals, CheckMarksAndFocusSurviveRowsMovingAndLeaving) {
    store::ClientStore store = testing::fresh_store("review_moves");
    ordered_json list = ordered_json::array();
    for (int i = 0; i < 300; ++i) list.push_back(request("r" + std::to_string(i), "10.00", created(i)));
    store.upsert_pending_requests(records::invoice_requests_from_json(list));
    const UiServices services;
    SectionContext context(store, services);
    RequestReviewSection section(nullptr, context);
    RequestTableModel* model = section.model();
    model->set_checked("r5", true);
    model->set_checked("r7", true);
    section.table()->setCurrentIndex(model->index(model->row_of("r7"), 1));

    // r5 becomes the newest, r7 leaves, r100 changes in place.
    store.update_request_payload("r5", request("r5", "10.00", "2027-01-01T00:00:00+08:00"));
    store.mark_request_synced("r7");
    store.update_request_payload("r100", request("r100", "12.00", created(100)));
    Signals seen(model);
    section.refresh_request_list();

    EXPECT_EQ(seen.resets.count(), 0);
    EXPECT_EQ(model->id_at(0), "r5");
    EXPECT_TRUE(model->is_checked("r5"));
    EXPECT_EQ(model->row_of("r7"), -1);
    EXPECT_EQ(model->checked_ids().size(), 1u);
    EXPECT_EQ(model->values_at(model->row_of("r100")).total_amount, "12");
    // Which row takes over the focus from r7 is left open; the section and the table must merely
    // name the same one.
    EXPECT_EQ(section.selected_request_id(), model->id_at(section.table()->currentIndex().row()));
    EXPECT_EQ(model->rowCount(), 299);
}

// The record is deleted without a refresh, so the model still lists a row with nothing stored
// behind it. Its cells must then give empty text and its record the status submitted, while the
// neighbouring row keeps its values.
TEST(ReviewArrivals, ARowWhoseRecordWasDeletedMeanwhilePaintsEmpty) {
    store::ClientStore store = testing::fresh_store("review_deleted");
    store.upsert_pending_requests(records::invoice_requests_from_json(
        ordered_json::array({request("kept", "10.00", created(2)), request("gone", "20.00", created(1))})));
    const UiServices services;
    SectionContext context(store, services);
    RequestReviewSection section(nullptr, context);
    RequestTableModel* model = section.model();
    ASSERT_EQ(model->rowCount(), 2);
    store.connect().exec("DELETE FROM invoice_requests WHERE id = 'gone'");

    const int gone = model->row_of("gone");
    EXPECT_EQ(model->data(model->index(gone, 1), Qt::DisplayRole).toString(), QString());
    EXPECT_EQ(model->data(model->index(gone, 5), Qt::DisplayRole).toString(), QString());
    EXPECT_EQ(model->record_at(gone)["local_status"], "submitted");
    EXPECT_EQ(model->values_at(model->row_of("kept")).total_amount, "10");
}

}  // namespace
}  // namespace vantora::ui
