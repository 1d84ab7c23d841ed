// The request editor against tools/devcloud: live line arithmetic, the total, saving with the
// match rule, failures, and save-and-approve.
#include "review_test_support.h"

#include "invoice_rules/review_payload.h"
#include "platform/json_fields.h"
#include "ui/review/review_section.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

namespace vantora::ui::review_testing {
namespace {

// Each test gets its own development cloud, a logged-in local store and a visible section. The
// members are destroyed in reverse order, so the section goes before the cloud and the store
// fixture it works with.
class RequestEditing : public ::testing::Test {
  protected:
    RequestEditing() : fx("review_editor") {}

    void SetUp() override {
        ASSERT_TRUE(cloud.running());
        log_in(fx.store, cloud);
        // One request with a single line of 1 × 88.00, as the cloud holds it.
        cloud.admin("POST", "/__admin/requests",
                    {{"id", "req-88"},
                     {"buyer", {{"name", "安徽青禾教育咨询有限公司"}, {"email", "caiwu@qinghe-edu.cn"}}},
                     {"total_amount", "88.00"},
                     {"created_at", "2026-07-28T09:32:04+00:00"},
                     {"items", ordered_json::array({line("技术服务费", "1", "88.00", "88.00")})}});
        // The local copy is filled through the real client and not by hand, so it has the form the
        // cloud sends. The login has to come first, because the client is built from the saved
        // session.
        fx.store.upsert_pending_requests(sync::build_api(fx.store.load_session()).pending_requests());
        section = std::make_unique<RequestReviewSection>(nullptr, fx.context);
        section->show();
    }

    // The result can be null when no editor opens, so a test should check it or its effects before
    // relying on it.
    RequestEditor* open() {
        RequestEditor* editor = section->open_request_editor("req-88");
        settle();
        return editor;
    }
    // Reads the display text from the model and not the stored value. In the tests below, column 3
    // is the quantity, 4 the unit price and 5 the amount.
    QString line_cell(RequestEditor* editor, int row, int column) const {
        return editor->items_model()->index(row, column).data().toString();
    }
    // Reads the store again on every call, so a result taken before a save does not follow later
    // changes. The request must exist, since the optional is dereferenced without a check.
    ordered_json stored() const { return *fx.store.get_request("req-88"); }

    SectionFixture fx;
    DevCloud cloud;
    std::unique_ptr<RequestReviewSection> section;
};

TEST_F(RequestEditing, ShowsTheRequestAndRecalculatesLinesAsTheyAreEdited) {
    RequestEditor* editor = open();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowTitle(), "订单信息");
    EXPECT_EQ(editor->header_text(0), "账号：demo");
    EXPECT_EQ(editor->header_text(1), "开票主体：合肥星桥信息技术有限公司");
    // The cloud sent 09:32:04 at offset +00:00; the header shows the same moment eight hours
    // ahead, at 17:32:04.
    EXPECT_EQ(editor->header_text(2), "提交时间：2026-07-28 17:32:04");
    EXPECT_EQ(editor->buyer_name_edit()->text(), "安徽青禾教育咨询有限公司");
    EXPECT_EQ(editor->total_edit()->text(), "88.00");
    // The line table drops trailing zeros, while the total field above keeps the text as it was
    // received, 88.00.
    EXPECT_EQ(line_cell(editor, 0, 4), "88");
    // 保存 and 保存并审核 sit in the bar of 修改选中商品.
    EXPECT_EQ(editor->save_button()->parentWidget(), editor->edit_item_button()->parentWidget());
    EXPECT_EQ(editor->save_approve_button()->text(), "保存并审核");

    // With one line the total drives it.
    editor->total_edit()->setText("120.00");
    // The quantity is 1, so a total of 120 gives a unit price of 120 / 1 and an amount of 120.
    EXPECT_EQ(line_cell(editor, 0, 4), "120");
    EXPECT_EQ(line_cell(editor, 0, 5), "120");
    editor->total_edit()->setText("abc");
    // Text that is no number counts as 0; the line does not keep the 120 from before.
    EXPECT_EQ(line_cell(editor, 0, 5), "0");

    // The line dialog: 160 pieces and an amount of 51.85 derive the price and keep the amount.
    editor->items_view()->selectRow(0);
    ReviewItemDialog* item = editor->open_item_dialog();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->windowTitle(), "修改商品明细");
    item->field("quantity")->setText("160");
    item->field("unit_price")->setText("0.32");
    // Changing the quantity or the price recomputes the amount: 160 × 0.32 = 51.2.
    EXPECT_EQ(item->field("amount")->text(), "51.2");
    item->field("amount")->setText("51.85");
    // Typing the amount works the other way round: 51.85 / 160 = 0.3240625, rounded to six
    // decimals as 0.324063. Multiplying back would give 51.85008, so the amount must stay as typed
    // and not be computed again from the rounded price.
    EXPECT_EQ(item->field("unit_price")->text(), "0.324063");
    EXPECT_EQ(line_cell(editor, 0, 3), "1") << "the row is redrawn only by the dialog's 保存";
    item->save();
    settle();
    EXPECT_EQ(line_cell(editor, 0, 3), "160");
    EXPECT_EQ(line_cell(editor, 0, 4), "0.324063");
    EXPECT_EQ(line_cell(editor, 0, 5), "51.85");
    // The total follows the saved line, and so replaces the unreadable text typed into it earlier.
    EXPECT_EQ(editor->total_edit()->text(), "51.85");
    editor->close();
}

TEST_F(RequestEditing, ASaveIsAdoptedOnlyWhenTheServerCopyMatches) {
    // The server answers with its unchanged copy: the local copy stays as it was.
    ordered_json unchanged = stored();
    // The status field belongs to the local copy, so it is taken out to make the answer look like
    // one from the server.
    unchanged.erase("local_status");
    // The injected answer is a success in form, with status 200 and ok set. What makes the save
    // fail is that the returned request still has the old total.
    cloud.fail_next("/api/client/requests/save/", 200, {{"ok", true}, {"request", unchanged}});
    RequestEditor* editor = open();
    // The pointer turns null once the editor is deleted, which lets the test tell an editor that
    // stayed open from one that closed without touching freed memory.
    QPointer<RequestEditor> guard(editor);
    editor->total_edit()->setText("120.00");
    editor->save_button()->click();
    // Checked straight after the click, before the test waits for the answer. Both buttons are off
    // during this time, so the same save cannot be sent twice or abandoned halfway from them.
    EXPECT_EQ(editor->saving_status()->text(), "正在保存到服务器，请稍候。");
    EXPECT_FALSE(editor->save_button()->isEnabled());
    EXPECT_FALSE(editor->cancel_button()->isEnabled());
    const QString mismatch = "服务器返回的数据与本次保存不一致，本地未修改，请稍后重试。";
    ASSERT_TRUE(wait_until([&] { return section->status_line() == mismatch; }));
    // The total and the line price are both checked, so a copy that was adopted in part would show
    // up too.
    EXPECT_EQ(stored()["total_amount"], "88.00");
    EXPECT_EQ(stored()["items"][0]["unit_price"], "88.00");
    ASSERT_TRUE(guard);
    EXPECT_EQ(editor->saving_status()->text(), mismatch);
    EXPECT_TRUE(editor->save_button()->isEnabled());
    EXPECT_EQ(fx.boxes.last_title(), "保存失败");
    EXPECT_EQ(fx.boxes.last_text(), mismatch);

    // Tried again, the server takes it (under its own product name) and the copy is adopted.
    editor->save_button()->click();
    // The injected answer was used up by the first attempt, so this one reaches the development
    // cloud itself.
    ASSERT_TRUE(wait_until([&] { return section->status_line() == "订单信息成功同步到服务器。"; }));
    settle();
    EXPECT_FALSE(guard) << "a confirmed save closes the editor";
    EXPECT_EQ(fx.boxes.last_title(), "保存成功");
    // The last recorded call is taken because the first attempt went to the same path.
    const ordered_json sent =
        ordered_json::parse(cloud.received("/api/client/requests/save/").back()["body"].get<std::string>());
    EXPECT_EQ(sent["request_id"], "req-88");
    // The editor sends the normalised number, so the typed 120.00 goes out as 120, and the adopted
    // copy holds the same form.
    EXPECT_EQ(sent["total_amount"], "120");
    EXPECT_EQ(stored()["total_amount"], "120");
    EXPECT_EQ(stored()["items"][0]["unit_price"], "120");
    // Saving does not approve: the request is still an open one after its new copy has been
    // stored.
    EXPECT_EQ(stored()["local_status"], "submitted");
}

// Covers a refusal with a reason, a success without the request in it, and no answer at all. Only
// the first has a text from the server to show; the other two fall back to the same general
// message.
TEST_F(RequestEditing, FailedSavesKeepTheEditorOpenWithTheReason) {
    struct Case {
        const char* name;
        int status;
        ordered_json body;
        const char* shown;
    };
    const Case cases[] = {
        {"refused", 400, {{"ok", false}, {"message", "该申请当前状态不能保存"}}, "该申请当前状态不能保存"},
        {"no request in the answer", 200, {{"ok", true}}, "服务器未响应,请稍后重试"},
        {"connection dropped", 0, {}, "服务器未响应,请稍后重试"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The wait below ends as soon as a box appears, so boxes from the case before have to be
        // removed first.
        fx.boxes.shown.clear();
        cloud.fail_next("/api/client/requests/save/", c.status, c.body);
        RequestEditor* editor = open();
        QPointer<RequestEditor> guard(editor);
        // The stored request has no phone number, so a number found in the store afterwards would
        // mean the failed save had been adopted.
        editor->buyer_phone_edit()->setText("13900000000");
        editor->save_button()->click();
        ASSERT_TRUE(wait_until([&] { return !fx.boxes.shown.empty(); }, 40000));
        EXPECT_EQ(fx.boxes.last_title(), "保存失败");
        EXPECT_EQ(fx.boxes.last_text(), c.shown);
        EXPECT_EQ(section->status_line(), c.shown);
        ASSERT_TRUE(guard);
        EXPECT_TRUE(editor->save_button()->isEnabled());
        // The local copy is unchanged, which also means the next case starts from the same
        // request.
        EXPECT_EQ(platform::text_of(invoice_rules::request_buyer(stored()), "phone"), "");
        // The failed save leaves the editor open, so it is closed here before the next case opens
        // one for the same request.
        editor->close();
        settle();
    }
}

TEST_F(RequestEditing, SaveAndApproveSendsBothAndStoresTheTask) {
    RequestEditor* editor = open();
    // The total, and with it the single line, is changed so that the values sent can be told from
    // those the cloud already had.
    editor->total_edit()->setText("160");
    editor->note_edit()->setPlainText("三月服务费\n");
    editor->save_approve_button()->click();
    ASSERT_TRUE(wait_until([&] { return section->status_line() == "订单已保存并审核通过。"; }));
    // The shorter path matches both the save and the approval, so one list shows the order in
    // which they arrived.
    const auto calls = cloud.received("/api/client/requests/");
    std::vector<std::string> paths;
    for (const auto& call : calls) paths.push_back(call["path"]);
    // The size is unsigned, so this check has to come before 2 is subtracted from it.
    ASSERT_GE(paths.size(), 2u);
    // The save must reach the cloud before the approval, or the approval would be for an order
    // that does not have the edited values yet.
    EXPECT_EQ(paths[paths.size() - 2], "/api/client/requests/save/");
    EXPECT_EQ(paths.back(), "/api/client/requests/approve/");
    const ordered_json approved = ordered_json::parse(calls.back()["body"].get<std::string>());
    EXPECT_EQ(approved["total_amount"], "160");
    // The line break typed at the end of the note is trimmed before sending.
    EXPECT_EQ(approved["note"], "三月服务费");
    // A row of -1 means the request is no longer listed; the approval has turned it into the
    // pending task checked next.
    EXPECT_EQ(section->model()->row_of("req-88"), -1);
    const auto tasks = fx.store.list_pending_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].total_amount, "160");
}

}  // namespace
}  // namespace vantora::ui::review_testing

namespace vantora::ui::review_testing {
namespace {

// Approved from the list first, then saved and approved in the editor before the queue was
// sent: one approval on the cloud, and the request does not come back.
TEST_F(RequestEditing, AnApprovalWaitingInTheQueueIsSettledBySaveAndApprove) {
    section->toggle_request_selection("req-88");
    section->queue_selected_approval();
    ASSERT_EQ(fx.store.queued_approvals().size(), 1u);
    // The id is remembered from the queue before the editor is used, to compare it with the one
    // that is sent later.
    const std::string operation_id = fx.store.queued_approvals()[0]["local_operation_id"];
    RequestEditor* editor = open();
    editor->total_edit()->setText("95");
    editor->save_approve_button()->click();
    ASSERT_TRUE(wait_until([&] { return section->status_line() == "订单已保存并审核通过。"; }));
    const ordered_json approval = ordered_json::parse(
        cloud.received("/api/client/requests/approve/").back()["body"].get<std::string>());
    // The direct approval reuses the id of the queued one, so both stand for a single operation
    // and the waiting entry can be settled by it.
    EXPECT_EQ(approval["local_operation_id"], operation_id);
    EXPECT_TRUE(fx.store.queued_approvals().empty());
    auto queue = std::make_shared<sync::UiQueue>();
    sync::SyncEngine engine(fx.store, queue);
    sync::StopSignal stop;
    // A pass over the queue is run by hand to show that nothing is left in it that would approve
    // the request a second time or bring it back to the list.
    engine.sync_queued_approvals(stop);
    section->reload_request_list();
    EXPECT_EQ(section->model()->row_of("req-88"), -1);
    EXPECT_EQ(cloud.account_state()["tasks"].size(), 1u);
}

}  // namespace
}  // namespace vantora::ui::review_testing
