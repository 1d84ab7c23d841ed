// The review list: rows from the local copy, check marks, keys, the subject filter, approving
// through the local queue (also while the cloud is away) and deleting through the cloud.
#include "review_test_support.h"

#include "sync/sync_engine.h"
#include "tests/sync/stand_in_cloud.h"
#include "ui/common/style.h"
#include "ui/review/review_section.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>

namespace vantora::ui::review_testing {
namespace {

// Tests the review section with clicks, key presses and messages, and reads the outcome back from
// the model, the widgets and the store. The ReviewList fixture seeds the store with two subjects
// and three requests but leaves the section to build(), which a test calls once its store is
// ready. Those tests give the section no cloud client; where approvals must reach a server, a
// SyncEngine on the same store sends what the section queued. The offline and delete tests stand
// apart from the fixture and run against a DevCloud.
class ReviewList : public ::testing::Test {
  protected:
    ReviewList() : fx("review_list") {
        // With no way to build a cloud client, a save from the editor fails at once instead of
        // waiting for a server.
        fx.context.build_api = {};
        fx.store.sync_subject_cache(records::subjects_from_json(ordered_json::array({
            {{"public_id", "sub-a"}, {"name", "甲公司"}, {"province", "安徽省"}, {"is_default", true}},
            {{"public_id", "sub-b"}, {"name", "乙公司"}, {"province", "江苏省"}},
        })));
        // Stored in the order r1, r2, r3 but dated 10:00, 11:00 and 09:00, so the list order r2,
        // r1, r3 shows that rows follow created_at and not the order of arrival.
        fx.store.upsert_pending_requests(records::invoice_requests_from_json(ordered_json::array({
            request_record("r1", "青禾教育", "120.00",
                           {line("服务A", "2", "50.00", "100.00"), line("服务B", "1", "20.00", "20.00")},
                           "2026-03-01T10:00:00+08:00", "sub-a"),
            request_record("r2", "鼎盛餐饮", "514.00", {line("办公用品", "4", "128.50", "514.00")},
                           "2026-03-01T11:00:00+08:00", "sub-b"),
            request_record("r3", "云帆网络", "88.00", {line("技术服务费", "1", "88.00", "88.00")},
                           "2026-03-01T09:00:00+08:00", "sub-a"),
        })));
    }

    // The section lists the store's requests when it loads, so whatever a test wants in the first
    // list must be stored before this call. A second call would destroy the earlier section and
    // leave pointers to it dangling.
    RequestReviewSection* build() {
        section = std::make_unique<RequestReviewSection>(nullptr, fx.context);
        section->resize(1100, 700);
        section->show();
        settle();
        return section.get();
    }
    QString cell(int row, int column) const { return section->model()->index(row, column).data().toString(); }
    QPoint cell_center(int row, int column) const {
        return section->table()->visualRect(section->model()->index(row, column)).center();
    }
    void click_cell(int row, int column) const {
        QTest::mouseClick(section->table()->viewport(), Qt::LeftButton, {}, cell_center(row, column));
    }
    // Ten pixels into the heading keeps the press off the column border, where it would start a
    // resize instead of a click.
    void click_heading(int column) const {
        QHeaderView* header = section->table()->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 10, 8));
    }
    QString heading_glyph() const {
        return section->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString();
    }

    // Declared before section so that it is destroyed after it; the section works on this
    // fixture's context.
    SectionFixture fx;
    std::unique_ptr<RequestReviewSection> section;
};

TEST_F(ReviewList, ShowsTheLocalCopyNewestFirstWithDisplayValues) {
    build();
    ASSERT_EQ(section->model()->rowCount(), 3);
    EXPECT_EQ(section->model()->id_at(0), "r2");
    EXPECT_EQ(section->model()->id_at(2), "r3");
    // Row 1 is r1. Its two lines are joined with a slash, and amounts lose trailing zeros: 50.00
    // and 20.00 give 50 / 20, and 120.00 gives 120.
    const QStringList first = {"☐", "青禾教育", "服务A / 服务B", "2 / 1", "50 / 20", "120", "r1@buyer.cn"};
    for (int c = 0; c < 7; ++c) EXPECT_EQ(cell(1, c), first[c]) << c;
    // A cell cut short on a narrow screen shows its whole text on hover; the check column has none.
    for (int c = 1; c < 7; ++c)
        EXPECT_EQ(section->model()->index(1, c).data(Qt::ToolTipRole).toString(), first[c]) << c;
    EXPECT_FALSE(section->model()->index(1, 0).data(Qt::ToolTipRole).isValid());
    // The first load already counts what it listed.
    EXPECT_EQ(section->status_line(), "待审核: 3 条   |   网络空闲时等待中...");
    EXPECT_EQ(section->counter()->text(), "已选择 0 个订单");
    EXPECT_FALSE(section->delete_button()->isEnabled());
    EXPECT_FALSE(section->approve_button()->isEnabled());
    EXPECT_EQ(heading_glyph(), "☐");
    // The top bar reads 删除选中, 立即同步, 审核通过 from left to right.
    EXPECT_LT(section->delete_button()->x(), section->sync_button()->x());
    EXPECT_LT(section->sync_button()->x(), section->approve_button()->x());
    const int widths[] = {54, 210, 210, 90, 110, 110, 210};
    for (int c = 0; c < 7; ++c) EXPECT_EQ(section->table()->columnWidth(c), widths[c]);
}

// One section goes through the whole test, so focus and marks carry over from step to step; moving
// a step changes what the later ones must expect.
TEST_F(ReviewList, MouseAndKeysMoveFocusAndCheckMarks) {
    build();
    // A regular cell focuses its row without checking it; the check column toggles.
    click_cell(1, 2);
    EXPECT_EQ(section->selected_request_id(), "r1");
    EXPECT_TRUE(section->model()->checked_ids().empty());
    click_cell(1, 0);
    EXPECT_TRUE(section->model()->is_checked("r1"));
    EXPECT_EQ(cell(1, 0), "☑");
    EXPECT_EQ(section->model()->index(1, 3).data(Qt::BackgroundRole).value<QColor>(), QColor(UI_SELECTED));
    EXPECT_EQ(heading_glyph(), "◩");
    EXPECT_EQ(section->counter()->text(), "已选择 1 个订单");
    EXPECT_TRUE(section->approve_button()->isEnabled());
    EXPECT_TRUE(section->delete_button()->isEnabled());

    // Any heading toggles check-all once per click and gives the table the focus back.
    section->sync_button()->setFocus();
    // One request is already checked, so check-all completes the set to 3 instead of inverting it.
    // The next heading click finds all of them checked and clears them.
    click_heading(3);
    EXPECT_EQ(section->model()->checked_ids().size(), 3u);
    EXPECT_EQ(heading_glyph(), "☑");
    // The sync button held the focus before the heading was clicked, so this shows that the click
    // moved it.
    EXPECT_TRUE(section->table()->hasFocus());
    click_heading(0);
    EXPECT_TRUE(section->model()->checked_ids().empty());
    // Dragging a column border resizes the column and checks nothing.
    QHeaderView* header = section->table()->horizontalHeader();
    // The last pixel of column 1 lies in the zone where the header starts a resize. Dragging it by
    // 40 takes the width from 210 to 250.
    const int border = header->sectionViewportPosition(1) + header->sectionSize(1) - 1;
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(border, 8));
    QTest::mouseMove(header->viewport(), QPoint(border + 40, 8));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(border + 40, 8));
    EXPECT_TRUE(section->model()->checked_ids().empty());
    EXPECT_EQ(section->table()->columnWidth(1), 250);
    // The new width is also stored as text under the column's key; the search depends on the exact
    // spacing of that text.
    EXPECT_EQ(fx.store.get_setting("ui.table.review.requests.columns").find("\"buyer_name\": 250") !=
                  std::string::npos,
              true);

    // Up and Down stop at the ends; Space toggles the focused row.
    struct Step {
        Qt::Key key;
        std::string focused;
    };
    // The last clicked cell was in r1, so the first Up moves to r2 and the second has nowhere to
    // go. The list order is r2, r1, r3.
    const Step steps[] = {{Qt::Key_Up, "r2"},
                          {Qt::Key_Up, "r2"},
                          {Qt::Key_Down, "r1"},
                          {Qt::Key_Down, "r3"},
                          {Qt::Key_Down, "r3"}};
    for (const auto& step : steps) {
        QTest::keyClick(section->table(), step.key);
        EXPECT_EQ(section->selected_request_id(), step.focused);
    }
    QTest::keyClick(section->table(), Qt::Key_Space);
    EXPECT_TRUE(section->model()->is_checked("r3"));
    QTest::keyClick(section->table(), Qt::Key_PageUp);
    EXPECT_EQ(section->selected_request_id(), "r2");
    QTest::keyClick(section->table(), Qt::Key_PageDown);
    EXPECT_EQ(section->selected_request_id(), "r3");

    // Check marks survive a reload for requests still listed and vanish for those that left.
    section->toggle_request_selection("r2");
    fx.store.mark_request_synced("r2");
    section->reload_request_list();
    // r3 was checked with Space and r2 just before it left, so one of two marks remains. The focus
    // stays on r3 although its row number changes from 2 to 1.
    EXPECT_EQ(section->model()->checked_in_order(), std::vector<std::string>{"r3"});
    EXPECT_EQ(section->selected_request_id(), "r3");
    EXPECT_EQ(section->counter()->text(), "已选择 1 个订单");
}

TEST_F(ReviewList, ActionsWithNothingCheckedWarn) {
    build();
    for (QPushButton* button : {section->approve_button(), section->delete_button()}) {
        fx.boxes.shown.clear();
        // Both buttons are disabled while nothing is checked, and click() does nothing on a
        // disabled button; enabling them by hand reaches the check in the handler.
        button->setEnabled(true);
        button->click();
        ASSERT_EQ(fx.boxes.shown.size(), 1u);
        EXPECT_EQ(fx.boxes.shown[0].kind, MessageKind::warning);
        EXPECT_EQ(fx.boxes.last_title(), "请选择申请");
        EXPECT_EQ(fx.boxes.last_text(), "请先选择一条或多条待审核订单。");
    }
    EXPECT_EQ(fx.store.queued_approvals().size(), 0u);
}

TEST_F(ReviewList, SubjectFilterStoresItsChoiceAndListsThatSubject) {
    build();
    section->toggle_request_selection("r1");
    QRadioButton* subject_b = nullptr;
    for (auto* radio : section->filter_row()->findChildren<QRadioButton*>()) {
        if (radio->text() == "乙公司") subject_b = radio;
    }
    ASSERT_NE(subject_b, nullptr);
    subject_b->click();
    EXPECT_EQ(fx.store.get_setting("review_subject_filter_id"), "sub-b");
    EXPECT_EQ(section->review_subject_filter_id(), "sub-b");
    ASSERT_EQ(section->model()->rowCount(), 1);
    EXPECT_EQ(section->model()->id_at(0), "r2");
    // r1 was checked but belongs to sub-a, so filtering it out also drops its mark; otherwise an
    // action could hit a request the user no longer sees.
    EXPECT_TRUE(section->model()->checked_ids().empty());
    EXPECT_EQ(fx.sync_requests, 1);
}

TEST_F(ReviewList, ApprovalsQueueLocallyAndStayListedUntilSent) {
    build();
    section->toggle_all_review_selection();
    section->approve_button()->click();
    EXPECT_EQ(section->status_line(), "已将 3 个订单加入审核队列，正在同步服务器。");
    EXPECT_TRUE(section->model()->checked_ids().empty());
    // Queueing clears the marks but keeps the rows: being queued is not enough for a request to
    // leave the list.
    EXPECT_EQ(section->model()->rowCount(), 3);
    EXPECT_EQ(fx.sync_requests, 1);
    const auto queued = fx.store.queued_approvals(10);
    ASSERT_EQ(queued.size(), 3u);
    for (const auto& body : queued) EXPECT_FALSE(body.value("local_operation_id", "").empty());
    EXPECT_EQ(fx.store.get_request("r1")->value("local_status", ""), "approved_local");
    // The unedited request's own lines go out as they are, with the eight line keys.
    const auto r1 =
        std::find_if(queued.begin(), queued.end(), [](const auto& b) { return b["request_id"] == "r1"; });
    ASSERT_NE(r1, queued.end());
    // The queue carries the stored text 120.00, not the shortened 120 that the list shows.
    EXPECT_EQ((*r1)["total_amount"], "120.00");
    EXPECT_EQ((*r1)["items"].size(), 2u);
}

TEST_F(ReviewList, ApprovalsTheCloudRefusedForGoodShowItsTextAndCanBeRetriedOrDropped) {
    sync::testing::StandInCloud cloud;
    cloud.on("/api/client/requests/approve/", [](const auto&) -> sync::testing::StandInCloud::Answer {
        return {400, {{"message", "该申请已被处理"}}};
    });
    fx.store.save_session(cloud.base_url(), "m", "", "dev-1", "tok-1", "m", false);
    build();
    section->toggle_all_review_selection();
    section->approve_button()->click();
    sync::SyncEngine engine(fx.store, std::make_shared<sync::UiQueue>());
    sync::StopSignal stop;
    // An approval counts as refused for good after APPROVAL_REFUSAL_LIMIT refusals, so the sending
    // pass runs that many times.
    for (int pass = 0; pass < store::APPROVAL_REFUSAL_LIMIT; ++pass) engine.sync_queued_approvals(stop);
    section->reload_requests();
    settle();

    RefusedApprovalsPanel* panel = section->refused_approvals();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->entry_count(), 3);
    EXPECT_EQ(panel->text_for("r1"), "[青禾教育] 服务器拒绝：该申请已被处理");
    EXPECT_EQ(section->model()->rowCount(), 3);  // still listed, not sent again

    panel->retry_button("r1")->click();
    // Retry puts r1 back in the queue. r2 and r3 do not count, since approvals refused for good
    // are no longer listed as queued.
    EXPECT_EQ(fx.store.queued_approvals().size(), 1u);
    EXPECT_EQ(fx.store.get_request("r1")->value("local_status", ""), "approved_local");
    panel->drop_button("r2")->click();
    EXPECT_EQ(fx.store.get_request("r2")->value("local_status", ""), "submitted");
    EXPECT_EQ(panel->entry_count(), 1);
    EXPECT_EQ(fx.sync_requests, 3);  // the approval click, then each action
    cloud.release_all();
}

TEST_F(ReviewList, InterfaceMessagesSetTheStatusLineAndBoxes) {
    build();
    struct Case {
        sync::RequestResult result;
        const char* status;
        const char* box;  // empty: no box
    };
    const Case cases[] = {
        {sync::RequestSaved{"r1"}, "订单信息成功同步到服务器。", "保存成功"},
        {sync::RequestSaveMismatch{"r1"}, "服务器返回的数据与本次保存不一致，本地未修改，请稍后重试。",
         "保存失败"},
        {sync::RequestSaveFailed{"r1", ""}, "服务器未响应,请稍后重试", "保存失败"},
        {sync::RequestSaveFailed{"", "磁盘已满"}, "磁盘已满", "保存失败"},
        {sync::RequestApproved{"r1"}, "订单已保存并审核通过。", "保存成功"},
        {sync::RequestApproveFailed{"", ""}, "审核失败，请稍后重试。", "审核失败"},
        {sync::RequestApproveFailed{"r1", "额度不足"}, "额度不足", "保存失败"},
        {sync::RequestsDeleted{2}, "已删除 2 个待审核订单。", ""},
        {sync::RequestsDeleteFailed{0, ""}, "删除失败，请稍后重试。", "删除失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(std::visit([](const auto& r) { return r.kind; }, c.result)));
        fx.boxes.shown.clear();
        section->handle_request_message(c.result);
        EXPECT_EQ(section->status_line(), c.status);
        if (*c.box) {
            ASSERT_EQ(fx.boxes.shown.size(), 1u);
            EXPECT_EQ(fx.boxes.last_title(), c.box);
            // A box repeats the status line word for word; a case without a box title expects the
            // status line alone.
            EXPECT_EQ(fx.boxes.last_text(), c.status);
        } else {
            EXPECT_TRUE(fx.boxes.shown.empty());
        }
    }
    // Without a cloud client a save fails at once; its result arrives queued. A failure naming no
    // request handled before it belongs to the first editor waiting for a result.
    RequestEditor* editor = section->open_request_editor("r3");
    ASSERT_NE(editor, nullptr);
    editor->save_button()->click();
    // The failed result arrives queued and no events have run since the click, so the save still
    // counts as in flight.
    EXPECT_TRUE(section->has_in_flight_save("r3"));
    section->handle_request_message(sync::RequestSaveFailed{"", "磁盘已满"});
    EXPECT_FALSE(section->has_in_flight_save("r3"));
    EXPECT_EQ(editor->saving_status()->text(), "磁盘已满");
    EXPECT_TRUE(editor->save_button()->isEnabled());
    // Removes the box shown for the message above; otherwise the wait below would end at once on
    // the old one.
    fx.boxes.shown.clear();
    editor->save_button()->click();
    ASSERT_TRUE(wait_until([&] { return !fx.boxes.shown.empty(); }));
    EXPECT_EQ(editor->saving_status()->text(), "服务器未响应,请稍后重试");
    editor->close();
    settle();
}

// Approving with the cloud away: the approvals wait in the queue, and the first approval step
// once the cloud is back turns each into a task.
TEST(ReviewApprovalOffline, QueuedApprovalsBecomeTasksWhenTheCloudIsBack) {
    SectionFixture fx("review_offline");
    DevCloud cloud;
    ASSERT_TRUE(cloud.running());
    const int port = cloud.port();
    cloud.admin("POST", "/__admin/requests",
                {{"id", "req-extra"}, {"buyer", {{"name", "杭州云帆网络科技有限公司"}}}});
    log_in(fx.store, cloud);
    fx.store.upsert_pending_requests(sync::build_api(fx.store.load_session()).pending_requests());
    cloud.stop();

    RequestReviewSection section(nullptr, fx.context);
    section.show();
    // One request was added by hand, so the other two are those a DevCloud starts with.
    ASSERT_EQ(section.model()->rowCount(), 3);
    section.toggle_all_review_selection();
    section.queue_selected_approval();
    auto queue = std::make_shared<sync::UiQueue>();
    sync::SyncEngine engine(fx.store, queue);
    sync::StopSignal stop;
    // The cloud is stopped, so this pass must leave the approvals in the queue for the later one.
    engine.sync_queued_approvals(stop);
    section.reload_request_list();
    EXPECT_EQ(section.model()->rowCount(), 3) << "approvals that did not reach the cloud stay listed";

    cloud.start(port);
    ASSERT_TRUE(cloud.running());
    // The restarted cloud is given req-extra and a login again, so that all three queued approvals
    // have a request to act on.
    cloud.admin("POST", "/__admin/requests",
                {{"id", "req-extra"}, {"buyer", {{"name", "杭州云帆网络科技有限公司"}}}});
    log_in(fx.store, cloud);
    engine.sync_queued_approvals(stop);
    int new_tasks = 0;
    while (auto message = queue->try_pop()) new_tasks += std::holds_alternative<sync::TaskNew>(*message);
    EXPECT_EQ(new_tasks, 3);
    EXPECT_EQ(cloud.account_state()["tasks"].size(), 3u);
    EXPECT_EQ(fx.store.list_pending_tasks().size(), 3u);
    section.refresh_requests();  // as the window does on `synced`
    EXPECT_EQ(section.model()->rowCount(), 0);
}

TEST(ReviewDelete, DeletesThroughTheCloudAndReportsEachOutcome) {
    struct Case {
        const char* name;
        int failure_status;  // 0: no failure injected
        const char* expected_status;
        int still_listed;
        const char* box_title;
    };
    const Case cases[] = {
        {"confirmed", 0, "已删除 1 个待审核订单。", 0, ""},
        {"refused", 400, "该申请不能删除", 1, "删除失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SectionFixture fx(std::string("review_delete_") + c.name);
        DevCloud cloud;
        ASSERT_TRUE(cloud.running());
        log_in(fx.store, cloud);
        fx.store.upsert_pending_requests(sync::build_api(fx.store.load_session()).pending_requests());
        RequestReviewSection section(nullptr, fx.context);
        section.show();
        const std::string id = section.model()->id_at(0);
        section.toggle_request_selection(id);
        // Set up before the declined attempt, which sends nothing, so the failure is still waiting
        // when the confirmed one goes out.
        if (c.failure_status) {
            cloud.fail_next("/api/client/requests/delete/", c.failure_status,
                            {{"ok", false}, {"message", "该申请不能删除"}});
        }
        // The list holds one answer, a no for the first call. The second call runs past it and
        // goes ahead as confirmed.
        fx.boxes.answers = {false};
        section.delete_selected_requests();
        EXPECT_EQ(fx.boxes.last_title(), "确认删除");
        EXPECT_EQ(fx.boxes.last_text(), "确定删除选中的 1 个待审核订单？删除后不会生成开票任务。");
        EXPECT_TRUE(cloud.received("/api/client/requests/delete/").empty()) << "no means nothing is sent";

        section.delete_selected_requests();
        // This status shows before the reply is handled, and the disabled button keeps a second
        // delete from starting meanwhile.
        EXPECT_EQ(section.status_line(), "正在删除 1 个待审核订单，请稍候。");
        EXPECT_FALSE(section.delete_button()->isEnabled());
        ASSERT_TRUE(wait_until([&] { return section.status_line() == c.expected_status; }))
            << section.status_line().toStdString();
        // The cloud starts with two requests: a delete leaves 1, a refusal leaves 1 + 1 = 2, and
        // the refused one keeps its check mark.
        EXPECT_EQ(section.model()->rowCount(), 1 + c.still_listed);
        EXPECT_EQ(section.model()->is_checked(id), c.still_listed == 1);
        // Success opens no further box, so the last title is still that of the confirmation.
        EXPECT_EQ(fx.boxes.last_title(), c.box_title[0] ? QString(c.box_title) : QString("确认删除"));
    }
}

}  // namespace
}  // namespace vantora::ui::review_testing
