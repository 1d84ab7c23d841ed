// A merchant's day: twenty buyer requests approved and issued by automatic runs of the real core
// (the store, the sync steps the workers run, the runner with the page flows in headless Chromium
// on the replica, mail to a real local SMTP server), the client killed with SIGKILL at moments the
// replica, the cloud stand-in and the mailbox report themselves, and the cloud failing for a while.
// The client runs without its windows: a process of this binary (DayClient) that does what the
// window's workers and the "开始自动开票" button do, round after round.
#include "mail/email_sender.h"
#include "mail/invoice_email_text.h"
#include "mail/pdf_archive.h"
#include "platform/sha256.h"
#include "sync/sync_engine.h"
#include "tax_site/auto_invoice_runner.h"
#include "tax_site/flows/invoice_data.h"
#include "tests/store/store_test_support.h"
#include "tests/support/devcloud_process.h"
#include "tests/tax_site/chromium_process.h"
#include "tools/taxsite/taxsite_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

// POSIX leaves this declaration to the program. The mailbox process inherits the environment
// unchanged, while start_client copies it behind variables of its own.
extern char** environ;

namespace vantora::tax_site {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// Both values go to the mail script as its accepted login and into the store's email settings, so
// the client can only log in while the two sides use the same pair.
const std::string SENDER = "shop@example.cn";
const std::string PASSWORD = "auth-code-1";

// A file that does not exist reads as an empty string, not as an error; mail_held relies on this
// right after the event log was removed.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- the client ----

TEST(DayClient, SyncsAndRunsUntilToldToStop) {
    // An ordinary run of the test binary lacks this variable and skips here. start_client sets it
    // together with the port and the certificate path, so the reads further down expect all three.
    const char* data = std::getenv("VANTORA_DAY_CLIENT_DIR");
    if (!data) GTEST_SKIP() << "started only by the merchant's day";
    const fs::path dir = data;
    const std::string anchors = std::getenv("VANTORA_DAY_CLIENT_ANCHORS");
    // The fixture has the same client.db open in its own process. That file is how approvals reach
    // this loop and how the results are seen from outside.
    store::ClientStore store(dir / "client.db");
    // Append mode keeps one log over every restart, so a failed day prints the output of all the
    // client's lives in order.
    std::ofstream log_file(dir / "client.log", std::ios::app);
    std::mutex log_mutex;
    auto log = [&](const std::string& line) {
        std::lock_guard lock(log_mutex);
        // std::endl flushes each line to the file at once, so what was logged before a SIGKILL is
        // still there afterwards.
        log_file << line << std::endl;
    };
    log("---- client started ----");
    // What the start-up does before any run: a download a crash cut off is named or removed.
    mail::cleanup_history_pdfs(store);
    sync::SyncEngine engine(store, std::make_shared<sync::UiQueue>());
    sync::StopSignal stop;
    // The manager attaches to the Chromium the fixture started, so the browser and its page
    // outlive this process and the next client finds them as the killed one left them.
    auto manager = std::make_shared<BrowserManager>("http://127.0.0.1/unused",
                                                    std::atoi(std::getenv("VANTORA_DAY_CLIENT_PORT")));
    manager->open_browser();
    flows::Pacing pacing = flows::Pacing::real();
    pacing.pause_scale = 0.05;
    AutoInvoiceServices services = AutoInvoiceServices::standard(manager, pacing);
    // The real sender, trusting this day's mailbox certificate.
    services.send_invoice_mail = [anchors](const store::TaskRecord& task, const std::string& recipient,
                                           const std::string& pdf, const store::EmailConfig& config) {
        const mail::InvoiceEmailText text = mail::build_invoice_email_message(task);
        mail::SmtpParameters smtp = mail::smtp_parameters_from_config(config);
        // The mailbox's certificate is self-signed, so no system authority vouches for it; naming
        // it as the anchor lets the normal TLS check succeed.
        smtp.trust_anchors_file = anchors;
        smtp.response_timeout_seconds = 30;
        return mail::send_email(recipient, pdf, smtp, text.subject, text.body);
    };
    // The stop file is looked at only between rounds, so a requested stop lets the current round
    // finish its mail and its report to the cloud.
    while (!fs::exists(dir / "stop")) {
        // The order lets one round carry work forward: new requests come in, approvals go up
        // before waiting tasks are pulled, and the run below works on what is then in the store.
        engine.refresh_pending_direct(stop);
        engine.sync_queued_approvals(stop);
        engine.sync_task_events(stop);
        engine.pull_waiting_tasks(stop);
        // A new runner each round reads the mail settings again and takes the folder for the
        // current date, so a day that passes midnight moves to the next folder.
        AutoInvoiceRunner runner(manager, store, store.load_email_config(),
                                 mail::invoice_pdf_dir_for_today(dir), log, {}, "", nullptr, services);
        runner.run_all_pending(false);
        // Mail goes on after the run returns. Waiting up to 60 seconds here gives it time to
        // finish before the results are sent and the runner is destroyed.
        runner.wait_for_background_mail(60s);
        engine.sync_task_results(stop);
        std::this_thread::sleep_for(300ms);
    }
}

// ---- the day ----

// The mailbox: tests/mail/smtp_saver.py over implicit TLS with a certificate made for this day.
class Mailbox {
  public:
    // Prepares the certificate, picks a port, starts the script and returns only when the script
    // has written its ready file; a step that fails throws, so a constructed Mailbox is listening.
    explicit Mailbox(const fs::path& folder) : folder_(folder) {
        fs::create_directories(folder / "certs");
        const std::string command = "cd '" + (folder / "certs").string() +
                                    "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                                    "-nodes -keyout key.pem -out cert.pem -days 2 -subj /CN=127.0.0.1 "
                                    "-addext subjectAltName=IP:127.0.0.1 >openssl.log 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed: " + command);
        port_ = testing::free_local_port();
        const fs::path script = fs::path(VANTORA_SOURCE_DIR) / "tests" / "mail" / "smtp_saver.py";
        std::vector<std::string> args = {"/usr/bin/python3",
                                         script.string(),
                                         "--port",
                                         std::to_string(port_),
                                         "--folder",
                                         (folder / "box").string(),
                                         "--mode",
                                         "tls",
                                         "--cert",
                                         anchors().string(),
                                         "--key",
                                         (folder / "certs" / "key.pem").string(),
                                         "--user",
                                         SENDER,
                                         "--password",
                                         PASSWORD,
                                         "--ready",
                                         (folder / "ready").string()};
        std::vector<char*> argv;
        // argv only points into the strings of args, so args must not grow or change between here
        // and the spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("smtp_saver did not start");
        // Waits at most 200 times 50 ms, which is 10 seconds, for the script to report itself
        // ready.
        for (int i = 0; i < 200 && !fs::exists(folder / "ready"); ++i) std::this_thread::sleep_for(50ms);
        if (!fs::exists(folder / "ready")) throw std::runtime_error("smtp_saver is not ready");
    }
    ~Mailbox() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }
    fs::path anchors() const { return folder_ / "certs" / "cert.pem"; }
    // The next recipient's answer waits, so that the sender can be ended in the middle of a mail.
    void hold_next_mail() const { std::ofstream(folder_ / "box" / "hold-next-rcpt") << "10"; }
    // Searches the whole event log, so one earlier hold would answer true for good; forget_held
    // has to clear the log before the next hold is awaited.
    bool mail_held() const {
        return read_text(folder_ / "box" / "events.jsonl").find("\"held\"") != std::string::npos;
    }
    void forget_held() const { fs::remove(folder_ / "box" / "events.jsonl"); }
    // Messages are numbered from 1 and read up to the first missing number. With message-1 to
    // message-3 on disk the result has three entries, and an empty box gives an empty list.
    std::vector<nlohmann::json> mails() const {
        std::vector<nlohmann::json> found;
        for (int n = 1; fs::exists(folder_ / "box" / ("message-" + std::to_string(n) + ".json")); ++n)
            found.push_back(nlohmann::json::parse(
                read_text(folder_ / "box" / ("message-" + std::to_string(n) + ".json"))));
        return found;
    }

  private:
    fs::path folder_;
    int port_ = 0;
    pid_t pid_ = 0;
};

class MerchantDay : public ::testing::Test {
  protected:
    void SetUp() override {
        data_ = dir_.path() / "data";
        fs::create_directories(data_);
        store_ = std::make_unique<store::ClientStore>(data_ / "client.db");
        cloud::ClientConfig config;
        config.base_url = cloud_.base_url();
        // The test process logs in once and leaves the device id and token in the store, so each
        // client it starts finds a session there and needs no login of its own.
        const auto answer = cloud::MerchantClientApi(config).login(
            "demo", "demo1234", "测试机", store::new_uuid4(), sync::client_version());
        store_->save_session(cloud_.base_url(), "demo", "", answer["device_id"].get<std::string>(),
                             answer["device_token"].get<std::string>(), "demo", false);
        mailbox_ = std::make_unique<Mailbox>(dir_.path() / "mail");
        store_->save_email_config("smtp", SENDER, PASSWORD, "127.0.0.1", std::to_string(mailbox_->port()),
                                  true, false);
        // Must happen before the first client starts: its open_browser throws when the selected
        // tab is not the issuing page.
        Browser browser = Browser::attach(chromium_.port());
        testing::navigate(browser.page(testing::first_page_id(browser)),
                          site_.base_url() + "/blue-invoice-makeout/invoice-makeout");
        // The replica's and the mailbox's moments end the client that is running then.
        site_.set_event_hook([this](const std::string& event) {
            // The replica may report from a thread of its own, so the lock covers the three fields
            // it shares with the test thread: armed_, client_ and killed_by_site_.
            std::lock_guard lock(mutex_);
            // The check for a positive pid matters beyond having a client: kill with pid 0 would
            // signal the whole process group, this test included.
            if (event == armed_ && client_ > 0) {
                ::kill(client_, SIGKILL);
                // Disarming makes the kill a single shot, so the same event from the restarted
                // client passes. client_ stays set, because kill_client still has to reap the
                // ended process.
                armed_.clear();
                killed_by_site_ = true;
            }
        });
    }
    void TearDown() override {
        // The hook captures this fixture, so it is taken away before anything else is ended.
        site_.set_event_hook({});
        stop_client();
        if (!HasFailure()) return;
        std::cout << read_text(data_ / "client.log");
        for (const auto& task : store_->list_all_tasks())
            std::cout << task.buyer_name << " " << task.status << " " << task.sync_status << " #"
                      << task.invoice_number << " " << task.failure_reason << "\n";
        std::cout << "mails " << mailbox_->mails().size() << ", issued " << site_.issued_invoices()
                  << ", moments";
        for (const auto& m : moments_) std::cout << " " << m;
        std::cout << "\n";
    }

    // Runs this same binary again as a separate process, so that SIGKILL takes away the client's
    // memory, threads and connections at once, as a crash would.
    void start_client() {
        const std::string port = std::to_string(chromium_.port());
        std::vector<std::string> env_text = {"VANTORA_DAY_CLIENT_DIR=" + data_.string(),
                                             "VANTORA_DAY_CLIENT_PORT=" + port,
                                             "VANTORA_DAY_CLIENT_ANCHORS=" + mailbox_->anchors().string()};
        // posix_spawn gives the child exactly the list it receives, so the inherited variables
        // have to be copied over as well.
        for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
        std::vector<char*> env;
        // Pointers are taken only now that env_text is complete; adding a string later could move
        // the others and leave these pointers dangling.
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        // Without the filter the child would run the whole test binary, the merchant's day among
        // it, and start clients of its own.
        std::string filter = "--gtest_filter=DayClient.*";
        std::string self = fs::read_symlink("/proc/self/exe").string();
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
        std::lock_guard lock(mutex_);
        client_ = pid;
    }
    // The pid is taken out under the lock and signalled outside it, so the replica's hook can no
    // longer aim at a process being reaped. It also works on a client the hook has already ended:
    // the second signal changes nothing and waitpid collects it. Without a client it does nothing.
    void kill_client() {
        pid_t pid = 0;
        {
            std::lock_guard lock(mutex_);
            pid = client_;
            client_ = 0;
        }
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // Asks the client to leave through the stop file and uses SIGKILL only as a last resort. With
    // no client running it just creates and removes the file.
    void stop_client() {
        std::ofstream(data_ / "stop") << "";
        pid_t pid = 0;
        {
            std::lock_guard lock(mutex_);
            pid = client_;
            client_ = 0;
        }
        if (pid > 0) {
            // 600 polls of 100 ms give the client about 60 seconds to end its round.
            for (int i = 0; i < 600 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(100ms);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        // A stop file left behind would make the next client leave its loop before the first
        // round.
        fs::remove(data_ / "stop");
    }

    // The condition is tested before the clock, so one that already holds succeeds under any
    // limit. A slow condition can overrun the limit, since time is checked only between calls.
    bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // The client is ended when the replica reports the event; then it is started again.
    void kill_at_site_event(const std::string& event, const std::function<void()>& after = {}) {
        {
            std::lock_guard lock(mutex_);
            // Only an event reported after this point counts, so the work that causes it must
            // still lie ahead. Both fields change under one lock, which keeps an old kill from
            // answering for the new one.
            armed_ = event;
            killed_by_site_ = false;
        }
        const bool killed = wait_for(
            [&] {
                std::lock_guard lock(mutex_);
                return killed_by_site_;
            },
            180s);
        ASSERT_TRUE(killed) << "the replica never reported " << event;
        kill_client();  // reaps the process the hook ended
        ++kills_;
        moments_.push_back(event);
        // Runs while no client is alive, which is where a held download is released, so the next
        // client meets a replica that answers again.
        if (after) after();
        start_client();
    }
    // The client is ended while the cloud holds its call on the path; the call then goes on.
    void kill_during_cloud_call(const std::string& path, const std::function<void()>& meanwhile = {}) {
        // The count is taken before the hold is placed, so a call held earlier is not mistaken for
        // this one.
        const int before = cloud_.admin("GET", "/__admin/holds")["held"].get<int>();
        cloud_.admin("POST", "/__admin/holds", {{"path", path}});
        // Runs once the hold is in place, so that the call it provokes cannot slip past; the
        // morning's approvals are queued here.
        if (meanwhile) meanwhile();
        ASSERT_TRUE(
            wait_for([&] { return cloud_.admin("GET", "/__admin/holds")["held"].get<int>() > before; }, 120s))
            << "the cloud never received " << path;
        kill_client();
        // Lifted only after the kill. The other way round the client could still receive the
        // answer, and the case of a call the cloud completes for a dead client would be lost.
        cloud_.admin("DELETE", "/__admin/holds");
        ++kills_;
        moments_.push_back(path);
        start_client();
    }
    void kill_during_mail() {
        // The old log goes first, since a "held" entry from an earlier mail would end the wait
        // before any new mail was under way.
        mailbox_->forget_held();
        mailbox_->hold_next_mail();
        ASSERT_TRUE(wait_for([&] { return mailbox_->mail_held(); }, 180s)) << "no mail was sent";
        kill_client();
        ++kills_;
        moments_.push_back("mail");
        start_client();
    }

    std::vector<std::string> create_requests(int first, int count) {
        std::vector<std::string> ids;
        for (int n = first; n < first + count; ++n) {
            const json created =
                cloud_.create_request({{"username", "demo"},
                                       {"qrcode_id", "qr-demo-1"},
                                       {"buyer",
                                        {{"name", "测试购方" + std::to_string(n) + "有限公司"},
                                         {"tax_id", "91340104MA8N2R7T" + std::to_string(10 + n)},
                                         {"email", "buyer" + std::to_string(n) + "@example.cn"}}},
                                       {"total_amount", std::to_string(100 + n) + ".00"}});
            ids.push_back(created["id"].get<std::string>());
            requests_.push_back(ids.back());
        }
        return ids;
    }
    // What the merchant's "审核通过" does: the approval waits in the store for the next pass.
    void approve(const std::vector<std::string>& ids) {
        // An approval needs the request in the local store, and only a running client brings it
        // there, so this must not be called while the client is closed.
        ASSERT_TRUE(wait_for(
            [&] {
                for (const auto& id : ids)
                    if (!store_->get_request(id)) return false;
                return true;
            },
            120s))
            << "the requests never reached the client";
        for (const auto& id : ids) {
            // A copy of the request, because buyer below is a reference into it and must stay
            // valid while the approval is built. Fields the request lacks go in as empty strings.
            const json request = *store_->get_request(id);
            const json& buyer = request["buyer"];
            store_->queue_approval(id, {{"buyer_name", buyer.value("name", "")},
                                        {"buyer_tax_id", buyer.value("tax_id", "")},
                                        {"buyer_email", buyer.value("email", "")},
                                        {"buyer_phone", buyer.value("phone", "")},
                                        {"total_amount", request.value("total_amount", "")},
                                        {"note", request.value("note", "")},
                                        {"items", request["items"]}});
        }
    }
    std::vector<store::TaskRecord> successes() const {
        std::vector<store::TaskRecord> done;
        for (auto& task : store_->list_all_tasks())
            if (task.status == "success") done.push_back(task);
        return done;
    }
    // Count is the running total of the day, not of the batch. Done means issued, mailed, no mail
    // owed and every success reported to the cloud. The comparisons use at least, so a duplicate
    // does not stall the wait but is left for the exact counts at the end.
    bool all_done(std::size_t count) const {
        const auto done = successes();
        if (done.size() < count) return false;
        std::size_t mailed = mailbox_->mails().size();
        return mailed >= count && store_->list_tasks_owing_mail().empty() &&
               std::all_of(done.begin(), done.end(), [](const auto& t) { return t.sync_status == "synced"; });
    }

    // Members are destroyed in reverse order: the mailbox and the store go first, the browser
    // before the replica it keeps connections to, and the folder they all write in goes last.
    store::testing::TempDir dir_;
    fs::path data_;
    vantora::testing::DevcloudProcess cloud_;
    taxsite::TaxSiteServer site_;
    testing::ChromiumProcess chromium_;
    std::unique_ptr<store::ClientStore> store_;
    std::unique_ptr<Mailbox> mailbox_;
    // Guards client_, armed_ and killed_by_site_; the remaining counters and lists are touched by
    // the test thread alone.
    std::mutex mutex_;
    pid_t client_ = 0;
    std::string armed_;
    bool killed_by_site_ = false;
    int kills_ = 0;
    std::vector<std::string> moments_;
    std::vector<std::string> requests_;
};

// Four batches of five requests, each closed by all_done on the total so far, so no kill of one
// part of the day is still being recovered from when the next part begins.
TEST_F(MerchantDay, TwentyRequestsAreEachIssuedMailedAndReportedOnceThroughKillsAndACloudThatFails) {
    const auto started = std::chrono::steady_clock::now();
    start_client();

    // Morning: the first five, a kill while the cloud answers a sync and one while it takes an approval.
    auto batch = create_requests(1, 5);
    kill_during_cloud_call("/api/client/tasks/pull/");
    kill_during_cloud_call("/api/client/requests/approve/", [&] { approve(batch); });
    kill_at_site_event("typing");
    // The delicate moment: the replica has issued while the client may not yet have recorded the
    // number, so a restart that simply repeated the task would produce a second invoice.
    kill_at_site_event("issued");
    ASSERT_TRUE(wait_for([&] { return all_done(5); }, 180s)) << "morning";

    // The cloud fails for a while, then a kill during a PDF download and one during a mail.
    batch = create_requests(6, 5);
    approve(batch);
    // The approvals are already queued when these paths start to answer 500, so they have to
    // survive in the store and be sent again once the failures are deleted.
    for (const char* path : {"/api/client/requests/approve/", "/api/client/tasks/pull/",
                             "/api/client/tasks/events/", "/api/client/requests/pending/"})
        cloud_.inject_failure({{"path", path}, {"status", 500}, {"times", -1}});
    ASSERT_TRUE(wait_for([&] { return cloud_.received("/api/client/requests/approve/").size() >= 3; }, 120s));
    cloud_.admin("DELETE", "/__admin/failures");
    // Holding the PDF keeps the download unfinished when its event ends the client, so the restart
    // finds a task that is issued but has no complete file.
    site_.set_control(R"({"hold_pdf": 1})");
    kill_at_site_event("pdf", [&] { site_.release_held_pdfs(); });
    // Needs at least one mail of this batch still unsent, which is why it follows directly on the
    // download kill and not on all_done.
    kill_during_mail();
    ASSERT_TRUE(wait_for([&] { return all_done(10); }, 180s)) << "midday";

    // The operator issues one invoice by hand while the client is closed; the next run starts on its result.
    kill_client();
    site_.set_control("{}");
    {
        // The block ends this second connection to the browser before the next client attaches.
        Browser browser = Browser::attach(chromium_.port());
        const Page page = browser.page(testing::first_page_id(browser));
        testing::navigate(page, site_.base_url() + "/blue-invoice-makeout/invoice-makeout");
        std::this_thread::sleep_for(600ms);
        // Fills in the buyer's name alone and calls the page's own issue(), leaving the tab on the
        // result of an invoice that belongs to no task.
        page.run_script(
            "show('drawer', false); show('drawer-mask', false); document.getElementById('buyer-name').value "
            "= "
            "'手工开票购方'; issue(); return true;");
    }
    // Ten from the two finished batches and one by hand. The comparison is exact, so a double
    // issue earlier in the day would already fail here.
    ASSERT_TRUE(wait_for([&] { return site_.issued_invoices() == 11; }, 10s));
    start_client();
    batch = create_requests(11, 5);
    approve(batch);
    kill_at_site_event("issued");
    kill_at_site_event("typing");
    ASSERT_TRUE(wait_for([&] { return all_done(15); }, 180s)) << "afternoon";

    batch = create_requests(16, 5);
    site_.set_control(R"({"hold_pdf": 1})");
    approve(batch);
    kill_at_site_event("pdf", [&] { site_.release_held_pdfs(); });
    kill_during_mail();
    ASSERT_TRUE(wait_for([&] { return all_done(20); }, 180s)) << "evening";
    stop_client();

    // Ten kills are attempted. A failed ASSERT inside a helper leaves only that helper, so the day
    // goes on and that kill is missing from the count.
    EXPECT_GE(kills_, 8);
    // Once each on the replica (and the one by hand).
    EXPECT_EQ(site_.issued_invoices(), 21);
    const auto tasks = store_->list_all_tasks();
    ASSERT_EQ(tasks.size(), 20u);
    const json cloud_tasks = cloud_.account("demo")["tasks"];
    const std::vector<nlohmann::json> mails = mailbox_->mails();
    EXPECT_EQ(mails.size(), 20u);
    std::set<std::string> numbers;
    for (const auto& task : tasks) {
        SCOPED_TRACE(task.buyer_name);
        EXPECT_EQ(task.status, "success") << task.failure_reason;
        EXPECT_EQ(task.sync_status, "synced");
        EXPECT_TRUE(flows::is_digital_invoice_number(task.invoice_number));
        numbers.insert(task.invoice_number);
        // One PDF of its own, holding its number.
        EXPECT_EQ(fs::path(task.local_pdf_path).filename().string(),
                  task.buyer_name + "_" + task.invoice_number + ".pdf");
        // Searches the raw bytes of the file, so it depends on the replica's PDF carrying the
        // number uncompressed.
        EXPECT_NE(read_text(task.local_pdf_path).find(task.invoice_number), std::string::npos);
        // Looks through all day folders, so a second copy or a leftover partial file with this
        // number in its path would raise the count above one.
        int pdfs = 0;
        for (const auto& entry : fs::recursive_directory_iterator(data_ / "fapiao_pdf"))
            pdfs += entry.is_regular_file() &&
                    entry.path().string().find(task.invoice_number) != std::string::npos;
        EXPECT_EQ(pdfs, 1);
        // One mail to its buyer, carrying that PDF.
        int to_buyer = 0;
        for (const auto& mail : mails) {
            if (mail["rcpt_tos"][0] != task.buyer_email) continue;
            ++to_buyer;
            // Compares the attachment as the mail script decoded it with the file on disk, so a
            // truncated or swapped PDF shows even when its name is right.
            EXPECT_EQ(mail["python_reading"]["attachments"][0]["sha256"],
                      platform::sha256_file(fs::path(task.local_pdf_path)));
        }
        EXPECT_EQ(to_buyer, 1);
        // One success on the cloud with the same number.
        int on_cloud = 0;
        for (const auto& cloud_task : cloud_tasks)
            if (cloud_task.value("task_id", "") == task.task_id) {
                ++on_cloud;
                EXPECT_EQ(cloud_task.value("status", ""), "success");
                EXPECT_EQ(cloud_task.value("invoice_number", ""), task.invoice_number);
            }
        EXPECT_EQ(on_cloud, 1);
    }
    // A set drops repeats, so 20 entries prove that no two tasks were given the same invoice
    // number.
    EXPECT_EQ(numbers.size(), 20u);
    std::cout << "merchant's day: " << kills_ << " kills (";
    for (const auto& m : moments_) std::cout << m << " ";
    std::cout << ") in "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
                     .count()
              << " s\n";
}

}  // namespace
}  // namespace vantora::tax_site
