// The real vantora-client against a cloud stand-in in this process: what survives a restart and a
// kill at the worst moment.
#include "mail/hosted_mail.h"
#include "store/client_store.h"
#include "tests/startup/test_support.h"
#include "tests/sync/stand_in_cloud.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vantora::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using startup::testing::ChildProcess;
using testing::StandInCloud;
using Answer = StandInCloud::Answer;
using json = StandInCloud::json;

constexpr const char* LATEST = "/updates/latest.json";
constexpr const char* AUTHORIZE = "/api/client/official-email/uploads/authorize/";
constexpr const char* STORAGE = "/__storage/upload";
constexpr const char* COMPLETE = "/api/client/official-email/uploads/complete/";

// Polls every 20 ms. The last call after the deadline catches a condition that became true during
// the final sleep.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

class ClientProcess : public ::testing::Test {
  protected:
    // The folders come from members declared below; dir has to stay ahead of runtime and data_dir,
    // which are initialised from its path.
    ClientProcess() {
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    }

    std::unique_ptr<ChildProcess> start(const std::string& tag) {
        // The offscreen platform lets Qt run without a display, and the runtime and home folders
        // keep the client's files inside the test's own directory.
        const std::map<std::string, std::string> env = {
            {"XDG_RUNTIME_DIR", runtime.string()},
            {"HOME", (dir.path() / "home").string()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"CLIENT_API_BASE_URL", cloud.base_url()},
        };
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{VANTORA_CLIENT_PATH, "--data-dir", data_dir.string()}, env, dir.path(),
            tag);
    }
    // Opens the database in the data folder the client is started with, so a test can prepare it
    // before a start and inspect it after a kill.
    store::ClientStore store() const { return store::ClientStore(data_dir / "client.db"); }

    StandInCloud cloud;
    vantora::testing::TempDir dir;
    fs::path runtime = dir.path() / "run";
    fs::path data_dir = dir.path() / "data";
};

TEST_F(ClientProcess, ALegacyBaseUrlIsRewrittenAndEveryStartChecksForUpdatesAtTheCurrentHost) {
    store().save_session("http://cloud.vantora-invoice.com:8000/", "m", "", "", "", "", false);
    for (int run = 1; run <= 2; ++run) {
        auto client = start("legacy-" + std::to_string(run));
        // The threshold grows with the run: run 1 waits for a count of 1, run 2 for a count of 2.
        EXPECT_TRUE(wait_until([&] { return cloud.count(LATEST) >= static_cast<std::size_t>(run); }))
            << client->err();
        EXPECT_EQ(store().load_session().base_url, cloud.base_url()) << run;
        client->kill_hard();
    }
}

TEST_F(ClientProcess, AKillDuringAHostedUploadIsResumedAndTheMailGoesOnce) {
    int grants = 0;
    std::vector<std::string> completed;
    std::mutex mutex;
    cloud.on(AUTHORIZE, [&](const json& body) -> Answer {
        std::lock_guard lock(mutex);
        // Every authorisation gets its own key: the first for task-1 is pdf/task-1-1, the next
        // pdf/task-1-2.
        const std::string key = "pdf/" + body.value("task_id", "") + "-" + std::to_string(++grants);
        return {
            200,
            {{"upload", {{"key", key}, {"upload_url", cloud.base_url() + STORAGE}, {"upload_token", "t"}}}}};
    });
    cloud.on(STORAGE, [](const json&) -> Answer { return {200, json::object()}; });
    cloud.on(COMPLETE, [&](const json& body) -> Answer {
        std::lock_guard lock(mutex);
        completed.push_back(body.value("task_id", ""));
        return {200, {{"ok", true}, {"quota", {{"remaining_count", 9}, {"pending_delivery_count", 1}}}}};
    });

    const fs::path pdf = data_dir / "fapiao_pdf" / "2026-12-21" / "invoice.pdf";
    fs::create_directories(pdf.parent_path());
    // The temporary stream is closed at the end of this statement, so the size and hash taken
    // below cover the complete file.
    std::ofstream(pdf, std::ios::binary) << "%PDF-1.4 test";
    {
        // This store lives only in the inner block and is destroyed before the client process
        // starts on the same data folder.
        auto s = store();
        s.save_session(cloud.base_url(), "m", "", "dev-1", "tok-1", "m", false);
        s.save_email_config("official", "", "", "", "", true, false);
        s.queue_official_pdf_upload("task-1", pdf.string(), "invoice.pdf",
                                    static_cast<std::int64_t>(fs::file_size(pdf)), *mail::sha256_file(pdf),
                                    "res-1");
    }

    // Holding the storage answer stops the client between authorisation and completion, the moment
    // at which the kill has to land.
    cloud.hold(STORAGE);
    auto first = start("upload-killed");
    ASSERT_TRUE(cloud.wait_until_holding(STORAGE, 60s)) << first->err();
    first->kill_hard();
    // The killed client leaves its entry counted as uploading, and the list of entries to process
    // leaves it out. The second start therefore has to recover it before it can upload.
    auto left = store().list_official_pdf_uploads_for_processing(5);
    EXPECT_TRUE(left.empty()) << "an interrupted entry is not picked up as it is";
    EXPECT_EQ(store().official_pdf_upload_counts().uploading, 1);
    cloud.release_all();
    EXPECT_TRUE(completed.empty());

    auto second = start("upload-resumed");
    // The lock is taken anew in each poll, which lets the completion handler in between polls.
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return !completed.empty();
    })) << second->err();
    // Both passes of the start have looked at the queue once the counts settle.
    EXPECT_TRUE(wait_until([&] {
        const auto counts = store().official_pdf_upload_counts();
        return counts.uploading == 0 && counts.waiting == 0;
    }));
    second->kill_hard();
    std::lock_guard lock(mutex);
    // Comparing the whole list, not just looking for task-1, makes a second completion of the same
    // task fail the test.
    EXPECT_EQ(completed, (std::vector<std::string>{"task-1"}));
}

}  // namespace
}  // namespace vantora::sync
