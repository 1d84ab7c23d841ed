// Hosted mail: reserving and queueing, and the upload processing against an in-process cloud.
#include "mail/hosted_mail.h"

#include "store/iso_time.h"
#include "tests/mail/hosted_cloud_fake.h"
#include "tests/mail/mail_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vantora::mail {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::AUTHORIZE;
using testing::COMPLETE;
using testing::HostedCloudFake;
using testing::ordered_json;
using testing::PREFLIGHT;
using testing::STORAGE;
using testing::TempDir;
using Kind = HostedMailEvent::Kind;

// The s suffix keeps the length of the literal, so the bytes behind the embedded NUL survive.
// Together with 0xff they show that the upload treats the PDF as binary and not as text.
const std::string PDF_BYTES = "%PDF-1.4\r\n\0\xff\x01 binary\n%%EOF"s;

store::TaskRecord make_task(const std::string& id, const std::string& buyer) {
    store::TaskRecord task;
    task.task_id = id;
    task.buyer_name = buyer;
    return task;
}

std::string kind_name(Kind kind) {
    return kind == Kind::status ? "status" : kind == Kind::uploaded ? "uploaded" : "error";
}

// Gives each test its own directory, store and cloud. Members are destroyed in reverse order, so
// the store is closed before the directory that holds its database goes away.
class HostedMail : public ::testing::Test {
  protected:
    TempDir dir;
    store::ClientStore store{dir.path() / "client.db"};
    HostedCloudFake cloud;
    std::vector<HostedMailEvent> events;
    std::mutex events_mutex;
    // The passes' base clock. It stands still until a test sets it again, whereas the store stamps
    // its entries with real time; tests that check the back-off therefore reset it after a
    // failure.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();

    void SetUp() override { store.save_email_config("official", "", "", "", "", true); }

    ApiFactory factory() {
        return [this] { return cloud::MerchantClientApi(cloud.config()); };
    }
    // The returned callback can run on another thread, as in the overlapping passes, hence the
    // lock around events.
    HostedMailReport report() {
        return [this](const HostedMailEvent& event) {
            std::lock_guard lock(events_mutex);
            events.push_back(event);
        };
    }
    // Hands out the events and forgets them, so each call shows what came since the one before. An
    // event without text gives just its kind, such as "status"; one with text gives "uploaded:
    // task-0".
    std::vector<std::string> event_lines() {
        std::lock_guard lock(events_mutex);
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(kind_name(e.kind) + (e.text.empty() ? "" : ": " + e.text));
        events.clear();
        return out;
    }
    // Runs one pass as if `later` had gone by since `now`, so back-off times are tested without
    // sleeping. An empty task_id in the result means that no entry was taken.
    UploadPassResult pass(std::chrono::seconds later = 0s) {
        return process_official_pdf_uploads(store, factory(), report(),
                                            [this, later] { return now + later; });
    }

    // Writes the file into the archive directory, from which uploads are allowed, and returns its
    // path as UTF-8 text, the form the store keeps.
    std::string pdf(const std::string& name, const std::string& bytes = PDF_BYTES) {
        auto path = dir.path() / "fapiao_pdf" / testing::u8path(name);
        testing::write_file(path, bytes);
        return platform_text(path);
    }
    static std::string platform_text(const std::filesystem::path& path) {
        auto text = path.u8string();
        return std::string(text.begin(), text.end());
    }
    // Puts an entry straight into the store without a preflight, so the cloud has recorded nothing
    // when a pass starts. The file must exist at this moment, since its hash is taken here and
    // dereferenced unchecked.
    void queue(const std::string& task_id, const std::string& path,
               const std::string& reservation = "rsv-1") {
        store.queue_official_pdf_upload(task_id, path, "发票_" + task_id + ".pdf",
                                        static_cast<std::int64_t>(PDF_BYTES.size()),
                                        *sha256_file(testing::u8path(path)), reservation);
    }
    // Returns an entry that can still be processed. Completed and finally failed entries are not
    // listed, so an empty result is how the tests see that one is finished.
    std::optional<store::OfficialPdfUploadEntry> entry(const std::string& task_id) {
        // Selection only shows retryable entries; a pass far in the future with a hosted
        // delivery off reads nothing, so look through a fresh store query instead.
        for (const auto& e : store.list_official_pdf_uploads_for_processing(100))
            if (e.task_id == task_id) return e;
        return std::nullopt;
    }
};

TEST(HostedMailBasics, ProviderHashAndQuota) {
    struct ProviderCase {
        std::string provider;
        bool official;
    };
    // Blanks around the provider are ignored, but the case of its letters counts.
    for (const auto& c : std::vector<ProviderCase>{
             {"official", true}, {" official\t", true}, {"Official", false}, {"126", false}, {"", false}}) {
        store::EmailConfig config;
        config.email_provider = c.provider;
        EXPECT_EQ(is_official_email_config(config), c.official) << "[" << c.provider << "]";
    }

    TempDir dir;
    struct HashCase {
        std::string bytes;
        std::string hex;
    };
    const std::vector<HashCase> hashes = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // One byte past the read size: the last piece must not be lost.
        {std::string(SHA256_READ_CHUNK + 1, 'a'),
         "4a3f0c0c213adea174f9a3d4c13177315b588bdb2e9c1012d3d0bf0453ca0f6a"},
    };
    for (const auto& c : hashes) {
        auto path = dir.path() / "file.pdf";
        testing::write_file(path, c.bytes);
        EXPECT_EQ(sha256_file(path).value_or("none"), c.hex) << c.bytes.size();
    }
    // A file that cannot be read gives no hash at all, which keeps it apart from an empty file,
    // whose hash is a real value.
    EXPECT_FALSE(sha256_file(dir.path() / "missing.pdf"));

    struct QuotaCase {
        ordered_json quota;
        bool stored;
        std::string remaining, pending;
    };
    // A number may also arrive as text. If one of the two keys is missing, remaining becomes empty
    // and pending becomes "0". A value with neither key, or one that is no object, leaves both
    // settings as they were.
    const std::vector<QuotaCase> quotas = {
        {{{"remaining_count", 12}, {"pending_delivery_count", 3}}, true, "12", "3"},
        {{{"remaining_count", "7"}}, true, "7", "0"},
        {{{"pending_delivery_count", 1}}, true, "", "1"},
        {ordered_json::object(), false, "old", "old"},
        {ordered_json::array({1}), false, "old", "old"},
        {nullptr, false, "old", "old"},
    };
    for (const auto& c : quotas) {
        store::ClientStore store(dir.path() / "quota.db");
        // Both settings are put back for each case, since the cases share one database file.
        store.set_setting(OFFICIAL_EMAIL_REMAINING_COUNT_KEY, "old");
        store.set_setting(OFFICIAL_EMAIL_PENDING_DELIVERY_COUNT_KEY, "old");
        EXPECT_EQ(store_official_email_quota(store, c.quota), c.stored) << c.quota.dump();
        EXPECT_EQ(store.get_setting(OFFICIAL_EMAIL_REMAINING_COUNT_KEY), c.remaining) << c.quota.dump();
        EXPECT_EQ(store.get_setting(OFFICIAL_EMAIL_PENDING_DELIVERY_COUNT_KEY), c.pending) << c.quota.dump();
    }
}

// The wait is 30 seconds after the first failure and doubles with each further one, up to an hour.
// Seven failures give 30 * 64 = 1920 seconds; eight would give 3840 and are cut to 3600.
TEST(HostedMailBasics, FailedEntriesWaitLongerAfterEachFailure) {
    const auto changed = std::chrono::system_clock::now();
    struct Case {
        std::string status;
        std::int64_t attempts;
        std::chrono::seconds later;
        bool due;
    };
    const std::vector<Case> cases = {
        {"pending", 0, 0s, true},
        {"pending", 5, 0s, true},  // queued again: tried at once
        {"authorize_failed", 1, 29s, false},
        {"authorize_failed", 1, 30s, true},
        {"upload_failed", 2, 59s, false},
        {"upload_failed", 2, 60s, true},
        {"complete_failed", 7, 1919s, false},
        {"complete_failed", 7, 1920s, true},
        {"upload_failed", 8, 3599s, false},
        {"upload_failed", 400, 3600s, true},
    };
    for (const auto& c : cases) {
        store::OfficialPdfUploadEntry entry;
        entry.status = c.status;
        entry.attempts = c.attempts;
        entry.updated_at = store::iso_utc(changed);
        EXPECT_EQ(official_upload_due(entry, changed + c.later), c.due)
            << c.status << " " << c.attempts << " +" << c.later.count();
    }
    // An entry whose time cannot be read counts as due, so a damaged timestamp cannot leave it
    // stuck in the queue.
    store::OfficialPdfUploadEntry unreadable_time;
    unreadable_time.status = "upload_failed";
    unreadable_time.attempts = 3;
    unreadable_time.updated_at = "soon";
    EXPECT_TRUE(official_upload_due(unreadable_time, changed));
}

TEST_F(HostedMail, QueueingReservesOneMailAndQueuesThePdf) {
    const std::string path = pdf("发票_1.pdf");
    store::TaskRecord task = make_task("task-1", "安徽青禾");
    std::vector<std::string> log;
    auto result =
        queue_official_pdf_upload_for_task(store, cloud::MerchantClientApi(cloud.config()), task, path,
                                           [&](const std::string& line) { log.push_back(line); });
    EXPECT_TRUE(result.ok) << result.message;
    ASSERT_EQ(cloud.arrived(PREFLIGHT).size(), 1u);
    // The inner braces make an array with one element, so the body is an object whose task_ids
    // list holds one id.
    EXPECT_EQ(cloud.arrived(PREFLIGHT)[0].body, (ordered_json{{"task_ids", {"task-1"}}}));
    EXPECT_EQ(log, (std::vector<std::string>{"[安徽青禾] 官方邮件代发额度已为本张发票预占 1 封"}));
    // These are the preflight answer's numbers; the quota is stored at the reservation already,
    // before anything is uploaded.
    EXPECT_EQ(store.get_setting(OFFICIAL_EMAIL_REMAINING_COUNT_KEY), "9");
    EXPECT_EQ(store.get_setting(OFFICIAL_EMAIL_PENDING_DELIVERY_COUNT_KEY), "1");
    auto queued = entry("task-1");
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->pdf_path, path);
    EXPECT_EQ(queued->file_name, "发票_1.pdf");
    EXPECT_EQ(queued->file_size, static_cast<std::int64_t>(PDF_BYTES.size()));
    EXPECT_EQ(queued->sha256, *sha256_file(testing::u8path(path)));
    // The fake's first reservation id. It has to be kept with the entry, because the authorisation
    // sends it back to the cloud later.
    EXPECT_EQ(queued->reservation_id, "rsv-1");
    EXPECT_EQ(queued->status, "pending");
}

// The local checks run before the preflight, so a file or task that cannot be queued reserves no
// mail. The expected lines differ in their colon: full-width for the local refusals, ASCII before
// a message from the cloud.
TEST_F(HostedMail, QueueingFailuresLogTheirLineAndQueueNothing) {
    const std::string path = pdf("发票_2.pdf");
    struct Case {
        std::string name;
        std::string task_id;
        std::string pdf_path;
        bool refuse_preflight;
        std::string line;
        std::size_t preflights;
    };
    const std::vector<Case> cases = {
        {"missing file", "task-2", platform_text(dir.path() / "gone.pdf"), false,
         "[乙公司] 官方邮件代发PDF入队失败：文件不存在", 0},
        {"no task id", "", path, false, "[乙公司] 官方邮件代发PDF入队失败：文件不存在", 0},
        {"outside the archive", "task-2", platform_text(dir.path() / "client.db"), false,
         "[乙公司] 官方邮件代发PDF入队失败：文件不存在", 0},
        {"quota refused", "task-2", path, true, "[乙公司] 官方邮件代发PDF入队失败: 官方代发剩余额度不足", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake keeps its records across the cases, so the calls of one case are counted as a
        // difference.
        const auto before = cloud.arrived(PREFLIGHT).size();
        if (c.refuse_preflight) cloud.script(PREFLIGHT, 400, R"({"message":"官方代发剩余额度不足"})");
        store::TaskRecord task = make_task(c.task_id, "乙公司");
        std::vector<std::string> log;
        auto result = queue_official_pdf_upload_for_task(
            store, cloud::MerchantClientApi(cloud.config()), task, c.pdf_path,
            [&](const std::string& line) { log.push_back(line); });
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(log, std::vector<std::string>{c.line});
        EXPECT_EQ(cloud.arrived(PREFLIGHT).size() - before, c.preflights);
        EXPECT_EQ(store.official_pdf_upload_counts().waiting, 0);
    }
}

TEST_F(HostedMail, APassAuthorisesUploadsAndCompletesOneEntry) {
    struct Case {
        std::string name;
        ordered_json completion_quota;
        std::string remaining, pending;
    };
    const std::vector<Case> cases = {
        {"with quota", {{"remaining_count", 8}, {"pending_delivery_count", 2}}, "8", "2"},
        {"without quota", nullptr, "unchanged", "unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The distance from the start of the vector is the case's index, giving "task-0" and
        // "task-1".
        const std::string task_id = "task-" + std::to_string(&c - cases.data());
        const std::string path = pdf("发票 " + task_id + ".pdf");
        queue(task_id, path, "rsv-" + task_id);
        // A marker the cloud does not send: if it is still there after the pass, the settings were
        // not touched.
        store.set_setting(OFFICIAL_EMAIL_REMAINING_COUNT_KEY, "unchanged");
        store.set_setting(OFFICIAL_EMAIL_PENDING_DELIVERY_COUNT_KEY, "unchanged");
        cloud.set_quota(c.completion_quota);
        const auto calls_before = cloud.paths().size();

        auto result = pass();
        EXPECT_EQ(result.task_id, task_id);
        EXPECT_EQ(result.status, "completed");
        const auto paths = cloud.paths();
        // Skips the calls of earlier cases and checks that one pass makes exactly these three, in
        // this order.
        EXPECT_EQ(std::vector<std::string>(paths.begin() + static_cast<long>(calls_before), paths.end()),
                  (std::vector<std::string>{AUTHORIZE, STORAGE, COMPLETE}));

        const auto authorize = cloud.arrived(AUTHORIZE).back();
        // Objects of ordered_json also compare the order of their keys, so the sequence of the
        // fields is part of this check.
        EXPECT_EQ(authorize.body, (ordered_json{{"task_id", task_id},
                                                {"file_name", "发票_" + task_id + ".pdf"},
                                                {"file_size", PDF_BYTES.size()},
                                                {"sha256", *sha256_file(testing::u8path(path))},
                                                {"reservation_id", "rsv-" + task_id}}));
        EXPECT_EQ(authorize.device_id, "dev-1");
        const auto upload = cloud.arrived(STORAGE).back();
        const std::string key = "official/" + task_id + "/" + *sha256_file(testing::u8path(path)) + ".pdf";
        EXPECT_EQ(upload.token, "up-" + task_id);
        EXPECT_EQ(upload.key, key);
        EXPECT_EQ(upload.file_bytes, PDF_BYTES);
        // The storage gets the name of the file on disk, with a blank, whereas the authorisation
        // above sent the queued name with an underscore.
        EXPECT_EQ(upload.file_name, "发票 " + task_id + ".pdf");
        EXPECT_EQ(upload.file_type, "application/pdf");
        EXPECT_EQ(upload.device_id, "") << "the storage never sees the device identity";
        EXPECT_EQ(cloud.arrived(COMPLETE).back().body, (ordered_json{{"task_id", task_id}, {"key", key}}));

        EXPECT_EQ(store.get_setting(OFFICIAL_EMAIL_REMAINING_COUNT_KEY), c.remaining);
        EXPECT_EQ(store.get_setting(OFFICIAL_EMAIL_PENDING_DELIVERY_COUNT_KEY), c.pending);
        // The uploaded event names the task; the status event after it tells the listener that the
        // counts have changed.
        EXPECT_EQ(event_lines(), (std::vector<std::string>{"uploaded: " + task_id, "status"}));
        EXPECT_FALSE(entry(task_id)) << "a completed entry is never taken again";
        EXPECT_EQ(store.official_pdf_upload_counts().waiting, 0);
    }
}

// Whichever phase fails, the entry keeps that phase's status, its error and one counted attempt.
// The retry does not resume there but asks for a new authorisation.
TEST_F(HostedMail, AFailingPhaseKeepsTheEntryAndTheNextDuePassStartsOverWithTheAuthorisation) {
    struct Case {
        std::string name;
        std::string path;
        int status;
        std::string body;
        std::string failed_status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"authorise", AUTHORIZE, 400, R"({"message":"额度预留不存在或已失效"})", "authorize_failed",
         "额度预留不存在或已失效"},
        {"authorise without an address", AUTHORIZE, 200, R"({"upload":{"key":"k"}})", "authorize_failed",
         "云端未返回PDF上传地址"},
        {"upload", STORAGE, 500, "storage down", "upload_failed", "七牛上传失败 HTTP 500: storage down"},
        {"complete", COMPLETE, 400, R"({"error":"PDF尚未上传"})", "complete_failed", "PDF尚未上传"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string task_id = "fail-" + std::to_string(&c - cases.data());
        queue(task_id, pdf(task_id + ".pdf"));
        // Scripted for one call, so the retry further down meets the normal answer.
        cloud.script(c.path, c.status, c.body);
        event_lines();

        auto failed = pass();
        now = std::chrono::system_clock::now();  // the back-off counts from the failure, in real time
        EXPECT_EQ(failed.task_id, task_id);
        EXPECT_EQ(failed.status, c.failed_status);
        auto kept = entry(task_id);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->status, c.failed_status);
        EXPECT_EQ(kept->attempts, 1);
        EXPECT_EQ(kept->last_error, c.error);
        EXPECT_EQ(event_lines(),
                  (std::vector<std::string>{"error: 官方代发PDF上传失败: " + c.error, "status"}));

        const auto before = cloud.paths().size();
        // The first back-off is 30 seconds: 10 seconds later nothing may be taken, and 31 seconds
        // later the entry is due.
        EXPECT_TRUE(pass(10s).task_id.empty()) << "not due yet";
        EXPECT_EQ(cloud.paths().size(), before);

        auto retried = pass(31s);
        EXPECT_EQ(retried.status, "completed");
        // Makes sure that a new call exists before it is read by index.
        ASSERT_GT(cloud.paths().size(), before);
        EXPECT_EQ(cloud.paths()[before], AUTHORIZE);
        EXPECT_FALSE(entry(task_id));
    }
}

TEST_F(HostedMail, AnEntryThatKeepsFailingDoesNotHoldUpTheOnesBehindIt) {
    queue("first", pdf("first.pdf"));
    queue("second", pdf("second.pdf"));
    // Two refusals, one for each entry; the passes after that get normal answers.
    cloud.script(AUTHORIZE, 400, R"({"message":"PDF文件大小不符合要求"})", 2);

    EXPECT_EQ(pass().task_id, "first");
    // The clock has not moved, so the first entry is still in its back-off and the pass goes on to
    // the next one instead of stopping.
    auto next = pass();
    EXPECT_EQ(next.task_id, "second") << "the failed first entry waits";
    EXPECT_EQ(next.status, "authorize_failed");
    // Both failed once: the older one goes first again when both are due.
    now = std::chrono::system_clock::now();
    EXPECT_EQ(pass(31s).task_id, "first");
    EXPECT_EQ(pass(31s).task_id, "second");
    EXPECT_TRUE(pass(31s).task_id.empty());
}

// A file that is gone or lies outside the archive cannot be mended by a retry, so the entry ends
// as "failed" after one pass, without a back-off and without an error event.
TEST_F(HostedMail, AMissingPdfIsFinalAndNeedsNoCloud) {
    const std::string path = pdf("gone.pdf");
    testing::write_file(dir.path() / "SECRET.pdf", PDF_BYTES);
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"deleted since queued", path},
        // A queued path outside the archive (from a cloud copy of the task) is never uploaded.
        {"outside the archive", platform_text(dir.path() / "SECRET.pdf")},
        {"climbing out of the archive", platform_text(dir.path() / "fapiao_pdf" / ".." / "SECRET.pdf")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        event_lines();
        queue("gone", c.path);
        // Removed after queueing, since queue() has to hash the file first. In the later cases it
        // is already gone and remove() does nothing.
        std::filesystem::remove(testing::u8path(path));

        auto result = pass();
        EXPECT_EQ(result.status, "failed");
        // The record covers the earlier cases too, so this shows that none of them has called the
        // cloud so far.
        EXPECT_TRUE(cloud.paths().empty());
        EXPECT_EQ(event_lines(), std::vector<std::string>{"status"});
        EXPECT_FALSE(entry("gone"));
        EXPECT_EQ(store.official_pdf_upload_counts().waiting, 0);
        // Two hours exceed the longest back-off of one hour, so waiting cannot be the reason why
        // nothing is taken.
        EXPECT_TRUE(pass(7200s).task_id.empty()) << "never taken again";
    }
}

TEST_F(HostedMail, UnexpectedFailuresAndOtherProvidersAndAStop) {
    // A client that cannot be built is no cloud error.
    queue("odd", pdf("odd.pdf"));
    // An exception from the factory is caught by the pass and stored as a failed upload. Its event
    // text differs from the one used when the cloud or the storage refuses.
    auto odd = process_official_pdf_uploads(
        store, []() -> cloud::MerchantClientApi { throw std::runtime_error("会话损坏"); }, report());
    EXPECT_EQ(odd.status, "upload_failed");
    EXPECT_EQ(entry("odd")->last_error, "会话损坏");
    EXPECT_EQ(event_lines(), (std::vector<std::string>{"error: 官方代发PDF上传异常: 会话损坏", "status"}));

    // With SMTP settings the queue is left alone.
    store.save_email_config("126", "a@126.com", "pw", "smtp.126.com", "465", true);
    // An hour later the failed entry would be due, so the empty result comes from the provider
    // setting.
    EXPECT_TRUE(pass(3600s).task_id.empty());
    EXPECT_TRUE(event_lines().empty());
    store.save_email_config("official", "", "", "", "", true);

    // A stop while the PDF is on its way is no failure: the entry waits for the next login.
    cloud.hold(STORAGE);
    std::stop_source stop;
    ApiFactory stoppable = [&] {
        auto config = cloud.config();
        // The client gets the same stop token as the pass, so a stop also breaks off the request
        // that is under way.
        config.stop = stop.get_token();
        return cloud::MerchantClientApi(config);
    };
    // The pass blocks this thread, so another one waits until the upload has reached the fake and
    // asks for the stop then.
    std::thread stopper([&] {
        if (cloud.wait_arrival(STORAGE)) stop.request_stop();
    });
    auto stopped = process_official_pdf_uploads(
        store, stoppable, report(), [this] { return now + 3600s; }, stop.get_token());
    stopper.join();
    // Lets the handler that is still held finish; the client has already given up on its answer.
    cloud.release();
    EXPECT_EQ(stopped.status, "pending");
    auto waiting = entry("odd");
    ASSERT_TRUE(waiting);
    // The one attempt is the failure from the start of this test. The stop adds none and clears
    // the old error.
    EXPECT_EQ(waiting->attempts, 1) << "the stop counts no attempt";
    EXPECT_EQ(waiting->last_error, "");
    EXPECT_EQ(event_lines(), std::vector<std::string>{"status"});
}

// Passes through one uploader run one after the other. The second starts when the first is done,
// finds the entry completed and makes no call of its own.
TEST_F(HostedMail, OverlappingPassesUploadAnEntryOnce) {
    queue("once", pdf("once.pdf"));
    OfficialPdfUploader uploader;
    cloud.hold(STORAGE);
    std::thread first([&] { uploader.run_pass(store, factory(), report()); });
    EXPECT_TRUE(cloud.wait_arrival(STORAGE));
    std::atomic<bool> second_done{false};
    std::thread second([&] {
        uploader.run_pass(store, factory(), report());
        second_done = true;
    });
    // Gives the second pass time to finish too early if it did not wait; the check below would
    // then fail.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(second_done) << "the second pass waits for the first";
    cloud.release();
    first.join();
    second.join();
    // One authorisation and one completion for two passes: the entry was not taken twice.
    EXPECT_EQ(cloud.arrived(AUTHORIZE).size(), 1u);
    EXPECT_EQ(cloud.arrived(COMPLETE).size(), 1u);

    // A stop ends the wait of a pass that is queued behind another.
    cloud.hold(STORAGE);
    queue("later", pdf("later.pdf"));
    std::thread busy([&] { uploader.run_pass(store, factory(), report()); });
    // The arrivals are counted from the start of the test, and the first upload is one of them, so
    // the new one is number 2.
    EXPECT_TRUE(cloud.wait_arrival(STORAGE, 2));
    std::stop_source stop;
    stop.request_stop();
    // The stop is requested before the call, so the pass returns at once with no task although the
    // busy one still holds its turn. The release below comes afterwards, so it cannot be what
    // ended the wait.
    EXPECT_TRUE(uploader.run_pass(store, factory(), report(), {}, stop.get_token()).task_id.empty());
    cloud.release();
    busy.join();
}

}  // namespace
}  // namespace vantora::mail
