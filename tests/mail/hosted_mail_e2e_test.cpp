// Hosted mail end to end against tools/devcloud: an issued task's PDF is reserved, queued,
// taken by the sync's upload step, stored in the object storage and its mail queued.
#include "mail/hosted_mail.h"
#include "mail/resend.h"
#include "store/client_store.h"
#include "sync/sync_engine.h"
#include "sync/ui_messages.h"
#include "tests/mail/mail_test_support.h"
#include "tests/sync/devcloud_process.h"

#include <gtest/gtest.h>

#include <future>

namespace vantora::mail {
namespace {

using namespace std::chrono_literals;
using cloud::ordered_json;

const std::string SEED = std::string(VANTORA_SOURCE_DIR) + "/tools/devcloud/seed.json";

// Keeps the order in which the cloud lists its requests, so comparing the result with a vector
// checks sequence and number at once.
std::vector<std::string> received_paths(const sync::testing::DevCloud& cloud, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& entry : cloud.received(prefix)) out.push_back(entry["path"].get<std::string>());
    return out;
}

// The stages build on each other: the login gives a session, the approval gives a task, the task
// gets a reserved and queued upload, the sync step carries it out, and the resend relies on the
// finished upload. The local store and the cloud's account are compared along the way, so
// reordering the stages changes the expected counts.
TEST(HostedMailE2E, AQueuedPdfIsUploadedCompletedAndItsMailQueued) {
    testing::TempDir dir;
    sync::testing::DevCloud cloud(SEED);
    store::ClientStore store(dir.path() / "client.db");
    {
        cloud::ClientConfig config;
        config.base_url = cloud.base_url();
        auto login = cloud::MerchantClientApi(config).login("demo", "demo1234", "测试机", store::new_uuid4(),
                                                            sync::client_version());
        // Later calls build their API from store.load_session(), so the device id and token have
        // to be saved before any of them runs.
        store.save_session(cloud.base_url(), "demo", "", login["device_id"].get<std::string>(),
                           login["device_token"].get<std::string>(), "demo", false);
    }
    // The SMTP fields stay blank because in this mode the cloud queues the mail, as its list of
    // deliveries shows below.
    store.save_email_config("official", "", "", "", "", true);
    auto queue = std::make_shared<sync::UiQueue>();
    sync::SyncEngine engine(store, queue);
    sync::StopSignal stop;

    // A buyer's request, approved here: the cloud answers with the task.
    auto request = cloud.create_request(
        {{"username", "demo"},
         {"qrcode_id", "qr-demo-1"},
         {"buyer", {{"name", "安徽青禾教育咨询有限公司"}, {"email", "caiwu@qinghe-edu.cn"}}},
         {"total_amount", "1280.00"}});
    engine.refresh_pending_direct(stop);
    const auto& buyer = request["buyer"];
    // The request was created with only a name and an email for the buyer. value() with a default
    // turns keys missing from the answer, such as a tax number or a note, into empty text instead
    // of throwing.
    store.queue_approval(request["id"].get<std::string>(),
                         {{"buyer_name", buyer.value("name", "")},
                          {"buyer_tax_id", buyer.value("tax_id", "")},
                          {"buyer_email", buyer.value("email", "")},
                          {"buyer_phone", buyer.value("phone", "")},
                          {"total_amount", request.value("total_amount", "")},
                          {"note", request.value("note", "")},
                          {"items", request["items"]}});
    engine.sync_queued_approvals(stop);
    // The task is picked by buyer name, so other tasks in the list do no harm; if several match,
    // the last one is taken. The assertion below must come before the first dereference.
    std::optional<store::TaskRecord> task;
    for (const auto& t : store.list_all_tasks())
        if (t.buyer_name == "安徽青禾教育咨询有限公司") task = t;
    ASSERT_TRUE(task);
    // Read before queueing, since the reservation itself takes one from the count; the stored
    // value is compared with this number minus one.
    const auto remaining_before = cloud.account("demo")["quota"]["remaining_count"].get<int>();

    const auto pdf = dir.path() / "fapiao_pdf" / testing::u8path("发票_安徽青禾.pdf");
    testing::write_file(pdf, testing::sample_pdf_bytes());
    // In C++20 u8string() returns char8_t text, so the bytes are copied into a plain string for
    // the call. This keeps the Chinese file name in UTF-8 whatever the platform's narrow encoding
    // is.
    const auto pdf_text = pdf.u8string();
    std::vector<std::string> log;
    auto queued = queue_official_pdf_upload_for_task(store, sync::build_api(store.load_session()), *task,
                                                     std::string(pdf_text.begin(), pdf_text.end()),
                                                     [&](const std::string& line) { log.push_back(line); });
    ASSERT_TRUE(queued.ok) << queued.message;
    EXPECT_EQ(log,
              std::vector<std::string>{"[安徽青禾教育咨询有限公司] 官方邮件代发额度已为本张发票预占 1 封"});
    // At this point the PDF is only waiting; the upload happens when the sync step runs.
    EXPECT_EQ(store.official_pdf_upload_counts().waiting, 1);
    EXPECT_EQ(store.get_setting(OFFICIAL_EMAIL_REMAINING_COUNT_KEY), std::to_string(remaining_before - 1));

    // Without this, earlier messages would mix with those of the upload step, and the exact
    // comparison below would fail.
    queue->drain();  // what the approval posted
    sync::run_step_guarded(engine, sync::PassStep::official_pdf_uploads, stop, *queue);

    std::vector<sync::UiMessage> messages = queue->drain();
    EXPECT_EQ(messages, (std::vector<sync::UiMessage>{sync::OfficialEmailUploaded{task->task_id},
                                                      sync::OfficialEmailStatus{}}));
    EXPECT_EQ(store.official_pdf_upload_counts().waiting, 0);
    EXPECT_EQ(store.official_pdf_upload_counts().uploading, 0);
    EXPECT_TRUE(store.list_official_pdf_uploads_for_processing(10).empty());

    // One call of each kind, in this order. A repeated reservation or a retried completion would
    // add a path and fail the comparison.
    EXPECT_EQ(received_paths(cloud, "/api/client/official-email/"),
              (std::vector<std::string>{"/api/client/official-email/preflight/",
                                        "/api/client/official-email/uploads/authorize/",
                                        "/api/client/official-email/uploads/complete/"}));
    EXPECT_EQ(received_paths(cloud, "/__qiniu/").size(), 1u);
    const auto account = cloud.account("demo");
    ASSERT_EQ(account["deliveries"].size(), 1u);
    EXPECT_EQ(account["deliveries"][0]["task_id"], task->task_id);
    EXPECT_EQ(account["deliveries"][0]["recipient"], "caiwu@qinghe-edu.cn");
    EXPECT_EQ(store.get_setting(OFFICIAL_EMAIL_PENDING_DELIVERY_COUNT_KEY), "1");

    // A second pass finds nothing; a resend reuses the PDF the cloud now holds.
    sync::run_step_guarded(engine, sync::PassStep::official_pdf_uploads, stop, *queue);
    // Still one storage request after two passes, so the finished upload was not sent again.
    EXPECT_EQ(received_paths(cloud, "/__qiniu/").size(), 1u);

    ResendContext context(store);
    context.config = store.load_email_config();
    context.data_dir = dir.path();
    // The session is loaded when the factory is called, not when the context is set up. The lambda
    // holds the store by reference, so the store must outlive its use.
    context.api_factory = [&] { return sync::build_api(store.load_session()); };
    std::promise<std::pair<bool, std::string>> done;
    // The blanks around the address are deliberate: the delivery recorded by the cloud must have
    // them removed.
    auto started =
        send_history_invoice_email(context, *task, std::string(" boss@qinghe-edu.cn "), RESEND_CHANGED,
                                   [&](bool ok, const std::string& message, const std::string&) {
                                       done.set_value({ok, message});
                                   });
    ASSERT_TRUE(started.started);
    // Taking the future after the start is fine even if the callback has already run, because the
    // promise keeps the value. The limited wait turns a callback that never comes into a failure
    // rather than a hang.
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), (std::pair<bool, std::string>{true, OFFICIAL_RESEND_QUEUED_MESSAGE}));
    const auto after = cloud.account("demo")["deliveries"];
    // Guards the index below: the resend is a second delivery, listed after the first.
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1]["recipient"], "boss@qinghe-edu.cn");
    EXPECT_EQ(after[1]["delivery_type"], "resend_changed");
}

}  // namespace
}  // namespace vantora::mail
