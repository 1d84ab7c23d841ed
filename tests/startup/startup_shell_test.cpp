/*
 * Runs the whole startup sequence with its outer parts replaced by fakes that write to one shared
 * log. The shell takes the lock, shows the splash, prepares the data directory and store, consults
 * the update gate and then calls the main window entry. Comparing the log shows the order of steps
 * across all the fakes. The central rule is who releases the lock: the shell until the hand-over,
 * the main window entry afterwards. Stores, journals and migrated files are real and lie in a
 * temporary directory.
 */
#include "startup/startup_shell.h"
#include "cloud/base_url.h"
#include "cloud/deployment.h"
#include "startup/base_url_migration.h"
#include "store/client_store.h"
#include "test_support.h"
#include "update/apply_journal.h"

namespace vantora::startup {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;
using testing::write_text;
using Log = std::vector<std::string>;

// The handle is valid in every case, so the error code alone decides between taken and held
// elsewhere.
class LoggingMutexApi final : public MutexApi {
  public:
    LoggingMutexApi(Log& log, std::uint32_t error) : log_(log), error_(error) {}
    MutexHandle create_mutex(const std::string&) override {
        log_.push_back("create_mutex");
        return 100;
    }
    // Not logged, so the expected sequences here go straight from create_mutex to the next visible
    // step.
    std::uint32_t get_last_error() override { return error_; }
    void release_mutex(MutexHandle) override { log_.push_back("release_mutex"); }
    void close_handle(MutexHandle) override { log_.push_back("close_handle"); }

  private:
    // Refers to the fixture's log, which must outlive this object.
    Log& log_;
    std::uint32_t error_;
};

// Logs the splash's steps under short prefixes. Both questions are declined, though the fake gate
// in options() never asks them.
class LoggingFeedback final : public StartupFeedback {
  public:
    explicit LoggingFeedback(Log& log) : log_(log) {}
    void show(const std::string& message) override { log_.push_back("show " + message); }
    void update(const std::string& message) override { log_.push_back("status " + message); }
    bool ask_optional_update(const UpdateDecision&) override { return false; }
    bool ask_required_update(const UpdateDecision&) override { return false; }
    // Only the title is logged, so tests don't depend on the wording of the message.
    void show_error(const std::string& title, const std::string&) override {
        log_.push_back("error " + title);
    }
    void close() override { log_.push_back("close"); }

  private:
    Log& log_;
};

bool contains(const Log& log, const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) != log.end();
}

// Describes a packaged install with every path inside the temporary directory. Tests change the
// fields first and then call options(), which builds the arguments for one start.
class StartupShellTest : public ::testing::Test {
  protected:
    StartupShellTest() {
        // Looks in the fixture's map at the time of the call, so a variable set later in a test is
        // seen even through a copy of env.
        env.variable = [this](const std::string& name) -> std::optional<std::string> {
            auto it = variables.find(name);
            return it == variables.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        env.home = dir.path() / "home";
        env.packaged_build = true;
        env.install_dir = dir.path() / "install";
        env.source_root = dir.path() / "source";
        // Without this a start with no argument or variable would fall back to a folder under
        // home.
        variables["APPDATA"] = (dir.path() / "roaming").string();
    }

    // Makes a fresh lock on each call. Replacing one that is still held releases it, which adds
    // release_mutex and close_handle to the log; tests that start again after a successful run
    // therefore look for single entries instead of comparing the whole log.
    ShellOptions options(std::uint32_t mutex_error = 0) {
        lock =
            std::make_unique<SingleInstanceLock>("test", std::make_shared<LoggingMutexApi>(log, mutex_error));
        ShellOptions o;
        // The shell gets a plain pointer; the fixture stays the owner and can query the lock after
        // main() returns.
        o.single_instance_lock = lock.get();
        o.already_running_message = [this] { log.push_back("already running"); };
        o.feedback_factory = [this] { return std::make_unique<LoggingFeedback>(log); };
        // Logs the base URL it was given, which shows where the shell took it from. The decision
        // is read when the check runs.
        o.update_gate.check = [this](const store::ClientStore&, const std::string& base_url,
                                     const UpdateInfoFetcher&) {
            log.push_back("check " + base_url);
            return decision;
        };
        // Returning true ends startup; a missing decision is logged as "none".
        o.update_gate.handle = [this](const std::optional<UpdateDecision>& d, const fs::path&,
                                      StartupFeedback&, const UpdateStarter&) {
            log.push_back(d ? "handle " + d->dump() : "handle none");
            return end_startup;
        };
        o.default_api_base_url = [] { return std::string("https://api.default"); };
        // Loading and running are separate steps. The lock state is logged at load time, and the
        // entry stores its arguments and returns 42, a value the shell must pass on unchanged.
        o.main_window_loader = [this]() -> MainWindowEntry {
            log.push_back(lock->held() ? "load (lock held)" : "load (lock free)");
            return
                [this](const std::vector<std::string>& args, const main_window::EntryArguments& arguments) {
                    log.push_back("entry");
                    entry_args = args;
                    entry_arguments = arguments;
                    return 42;
                };
        };
        // A copy, so later changes to env don't reach these options; packaged_build has to be set
        // before this call.
        o.environment = env;
        return o;
    }

    std::vector<std::string> data_dir_args() const { return {"--data-dir", data_dir.string()}; }

    // Declared first, so that data_dir below can be built from it.
    TempDir dir;
    fs::path data_dir = dir.path() / "data";
    std::map<std::string, std::string> variables;
    StartupEnvironment env;
    Log log;
    // Declared after log on purpose: fields are destroyed in reverse order, and a lock still held
    // at the end of a test writes to the log while it is released.
    std::unique_ptr<SingleInstanceLock> lock;
    std::optional<UpdateDecision> decision;
    bool end_startup = false;
    std::vector<std::string> entry_args;
    main_window::EntryArguments entry_arguments;
};

// The splash closes before the window is loaded, and the lock is held without a gap from the first
// step into the entry.
TEST_F(StartupShellTest, RunsTheStepsInOrderAndHandsTheLockToTheMainWindow) {
    EXPECT_EQ(main(data_dir_args(), options()), 42);
    EXPECT_EQ(log, (Log{"create_mutex", "show 正在启动客户端...", "status 正在读取本地配置...",
                        "status 正在检查更新...", "check https://api.default", "handle none",
                        "status 正在打开主窗口...", "close", "load (lock held)", "entry"}));
    EXPECT_EQ(entry_args, data_dir_args());
    EXPECT_EQ(entry_arguments.single_instance_lock, lock.get());
    EXPECT_TRUE(entry_arguments.lock_already_acquired);
    EXPECT_TRUE(entry_arguments.startup_update_checked);
    ASSERT_TRUE(entry_arguments.already_running_message);
    // The fake entry doesn't release the lock, so it must still be held here; a release by the
    // shell would let a second client in while the window is open.
    EXPECT_TRUE(lock->held()) << "the shell released a lock it had handed over";
    EXPECT_TRUE(fs::exists(data_dir / "client.db"));
}

// No splash, no folder and no update check: a refused start must not touch data that the running
// client uses.
TEST_F(StartupShellTest, SecondInstanceOnlyNotifiesAndReturnsOne) {
    EXPECT_EQ(main(data_dir_args(), options(ERROR_ALREADY_EXISTS_CODE)), 1);
    EXPECT_EQ(log, (Log{"create_mutex", "close_handle", "already running"}));
    EXPECT_FALSE(fs::exists(data_dir));
}

TEST_F(StartupShellTest, UsageErrorEndsBeforeTheLock) {
    EXPECT_EQ(main({"positional"}, options()), 2);
    // Not even create_mutex is logged, so wrong arguments are reported while another client is
    // running too.
    EXPECT_TRUE(log.empty());
}

// A gate that ends startup is a normal end with code 0. Here the lock is never handed over, so the
// shell has to release it.
TEST_F(StartupShellTest, GateEndingStartupClosesTheSplashAndReleasesTheLock) {
    decision = UpdateDecision{{"available", true}, {"required", true}};
    end_startup = true;
    EXPECT_EQ(main(data_dir_args(), options()), 0);
    // The earlier steps are covered elsewhere; the last four entries show the clean-up order.
    const Log tail(log.end() - 4, log.end());
    EXPECT_EQ(tail, (Log{"handle {\"available\":true,\"required\":true}", "close", "release_mutex",
                         "close_handle"}));
    EXPECT_FALSE(contains(log, "load (lock held)"));
}

TEST_F(StartupShellTest, GateSeesTheSavedBaseUrlBeforeTheDefault) {
    // The temporary store is destroyed at the end of the statement, so the shell opens the
    // database afterwards by itself.
    store::ClientStore(data_dir / "client.db")
        .save_session("https://saved.example", "u", "", "", "", "", false);
    main(data_dir_args(), options());
    EXPECT_TRUE(contains(log, "check https://saved.example"));
}

// Blanks and trailing slashes are ignored when comparing: " URL//" still counts as the old
// address. An address that isn't on the list keeps even its trailing slash, and an empty one stays
// empty instead of becoming the default.
TEST(LegacyBaseUrl, IsReplacedAndSaved) {
    struct Case {
        std::string saved, expected;
        bool migrated;
    };
    const std::string legacy = cloud::deployment::LEGACY_BASE_URLS[0];
    const std::vector<Case> cases = {
        {legacy, cloud::default_api_base_url(), true},
        {" " + legacy + "//", cloud::default_api_base_url(), true},
        {"https://api.example.test/", "https://api.example.test/", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        store::ClientStore store(dir.path() / "client.db");
        store.save_session(c.saved, "m", "", "d", "t", "m", false);
        auto session = store.load_session();
        EXPECT_EQ(migrate_legacy_base_url(store, session), c.migrated) << c.saved;
        // Both the session in memory and the stored row must change; otherwise this start or the
        // next would use the old address.
        EXPECT_EQ(session.base_url, c.expected) << c.saved;
        EXPECT_EQ(store.load_session().base_url, c.expected) << c.saved;
    }
}

TEST_F(StartupShellTest, ALegacyBaseUrlIsRewrittenBeforeTheUpdateCheckReadsIt) {
    const std::string legacy = cloud::deployment::LEGACY_BASE_URLS[0];
    store::ClientStore(data_dir / "client.db").save_session(legacy + "/", "u", "", "d", "t", "", false);
    for (int start = 0; start < 2; ++start) {
        log.clear();
        main(data_dir_args(), options());
        EXPECT_TRUE(contains(log, "check " + cloud::default_api_base_url())) << start;
        EXPECT_EQ(store::ClientStore(data_dir / "client.db").load_session().base_url,
                  cloud::default_api_base_url());
    }
}

// Each case fails at a later step than the one before. Whatever the step, the splash closes first,
// then the lock is released, and the exception reaches the caller.
TEST_F(StartupShellTest, FailuresBeforeTheHandOverCloseTheSplashAndReleaseTheLock) {
    struct FailureCase {
        const char* name;
        std::function<void(ShellOptions&)> arrange;
    };
    // The first case puts a file where the folder should be; the other two replace one step with a
    // function that throws.
    const std::vector<FailureCase> cases = {
        {"data directory is a file", [&](ShellOptions&) { write_text(data_dir, "not a folder"); }},
        {"gate check throws",
         [](ShellOptions& o) {
             o.update_gate.check = [](const store::ClientStore&, const std::string&,
                                      const UpdateInfoFetcher&) -> std::optional<UpdateDecision> {
                 throw std::runtime_error("check");
             };
         }},
        {"loader throws",
         [](ShellOptions& o) {
             o.main_window_loader = []() -> MainWindowEntry { throw std::runtime_error("load"); };
         }},
    };
    for (const FailureCase& c : cases) {
        log.clear();
        // Also removes the plain file that the first case leaves under this name.
        fs::remove_all(data_dir);
        // Built before arrange() runs, because the cases overwrite single steps of a complete set.
        ShellOptions o = options();
        c.arrange(o);
        EXPECT_ANY_THROW(main(data_dir_args(), std::move(o))) << c.name;
        // Stops the test if the log is too short for the iterator arithmetic below.
        ASSERT_GE(log.size(), 3u) << c.name;
        EXPECT_EQ(Log(log.end() - 3, log.end()), (Log{"close", "release_mutex", "close_handle"})) << c.name;
        EXPECT_FALSE(lock->held()) << c.name;
    }
}

// Once the entry has been called the lock belongs to it, even if it throws. A release by the shell
// as well would break that single ownership.
TEST_F(StartupShellTest, MainWindowFailureAfterTheHandOverIsNotTheShellsToRelease) {
    ShellOptions o = options();
    o.main_window_loader = []() -> MainWindowEntry {
        return [](const std::vector<std::string>&, const main_window::EntryArguments&) -> int {
            throw std::runtime_error("window");
        };
    };
    EXPECT_THROW(main(data_dir_args(), std::move(o)), std::runtime_error);
    EXPECT_FALSE(contains(log, "release_mutex"));
}

// A factory may return null, and startup then runs to the end without a splash.
TEST_F(StartupShellTest, MissingSplashLetsStartupGoOn) {
    ShellOptions o = options();
    o.feedback_factory = [] { return std::unique_ptr<StartupFeedback>(); };
    EXPECT_EQ(main(data_dir_args(), std::move(o)), 42);
}

// An explicit argument means the user chose the folder, so nothing is copied into it. A folder
// named by the variable still receives the old files.
TEST_F(StartupShellTest, MigratesOnlyWithoutADataDirectoryArgument) {
    write_text(env.install_dir / "client.key", "legacy key");
    // Set for both starts; the argument of the first one overrides it.
    variables["VANTORA_CLIENT_DATA_DIR"] = (dir.path() / "from-env").string();

    main(data_dir_args(), options());
    EXPECT_FALSE(fs::exists(data_dir / "client.key"));

    main({}, options());
    EXPECT_EQ(testing::read_text(dir.path() / "from-env" / "client.key"), "legacy key");
}

TEST_F(StartupShellTest, AnUpdateKilledHalfWayIsUndoneBeforeTheStoreOpens) {
    // What a killed apply leaves: a file it created, its journal in the staging folder.
    write_text(env.install_dir / "vantora-client", "client");
    write_text(env.install_dir / "added.dll", "made by the killed apply");
    const fs::path staging = data_dir / "updates" / "update-0.2.77";
    fs::create_directories(staging);
    update::ApplyJournal journal;
    journal.phase = update::ApplyJournal::Phase::roll_back;
    // canonical() needs existing paths, which is why the install files and the staging folder are
    // created first.
    journal.install_dir = fs::canonical(env.install_dir);
    journal.staging_dir = fs::canonical(staging);
    journal.backup_dir = env.install_dir / "_update_backups" / "20260101-000000";
    journal.pid = 999999999;
    // One step that put added.dll in place with no earlier version recorded, so undoing it means
    // deleting the file.
    journal.steps = {
        {update::JournalStep::Kind::replace, "added.dll", "added.dll", "", 0, std::nullopt, false}};
    update::save_journal(journal);

    ShellOptions o = options();
    // Looks for the journal at the moment of the update check, which shows that recovery was
    // finished by then and not merely by the end of startup.
    o.update_gate.check = [&](const store::ClientStore&, const std::string&, const UpdateInfoFetcher&) {
        log.push_back(fs::exists(update::journal_path_in(staging)) ? "check, journal there"
                                                                   : "check, journal gone");
        return decision;
    };
    EXPECT_EQ(main(data_dir_args(), std::move(o)), 42);
    EXPECT_TRUE(contains(log, "check, journal gone"));
    EXPECT_FALSE(contains(log, "error 更新恢复失败"));
    EXPECT_FALSE(fs::exists(env.install_dir / "added.dll"));
    // Undoing touches only what the journal lists; the other file in the install folder keeps its
    // content.
    EXPECT_EQ(testing::read_text(env.install_dir / "vantora-client"), "client");

    // A journal that cannot be read stays for the wizard; the operator is told and the client starts.
    write_text(update::journal_path_in(staging), "{");
    log.clear();
    EXPECT_EQ(main(data_dir_args(), options()), 42);
    EXPECT_TRUE(contains(log, "error 更新恢复失败"));
    EXPECT_TRUE(fs::exists(update::journal_path_in(staging)));

    // A development run has no install directory to mend.
    env.packaged_build = false;
    log.clear();
    EXPECT_EQ(main(data_dir_args(), options()), 42);
    // The unreadable journal is still in place, so the missing error shows that it wasn't even
    // looked at.
    EXPECT_FALSE(contains(log, "error 更新恢复失败"));
}

// Calls the main window entry directly, without the shell, with a fake window that records what it
// was given.
class MainWindowEntryTest : public StartupShellTest {
  protected:
    // The lock state is logged while the window runs, which is when it matters. The database path
    // is kept to show which folder was chosen.
    main_window::WindowRunner runner() {
        return [this](store::ClientStore& store, bool checked) {
            log.push_back(std::string("window ") + (checked ? "checked" : "unchecked") + " " +
                          (lock->held() ? "held" : "free"));
            opened_db = store.db_path();
            return 0;
        };
    }
    main_window::EntryArguments arguments(std::uint32_t mutex_error, bool handed_over) {
        // Called only for the lock it creates; the returned options are dropped.
        options(mutex_error);
        if (handed_over) {
            // Does what the shell does before the hand-over, then clears the log so that it begins
            // with the entry's own calls.
            lock->acquire();
            log.clear();
        }
        main_window::EntryArguments a;
        a.single_instance_lock = lock.get();
        a.lock_already_acquired = handed_over;
        a.already_running_message = [this] { log.push_back("already running"); };
        // Both flags go together here: the shell that took the lock has also checked for updates.
        a.startup_update_checked = handed_over;
        return a;
    }
    fs::path opened_db;
};

// A create_mutex in the log would mean a second acquire. The release at the end is the counterpart
// of the shell leaving the lock alone.
TEST_F(MainWindowEntryTest, HandedOverLockIsNotAcquiredAgainButReleasedAtTheEnd) {
    const auto a = arguments(0, true);
    EXPECT_EQ(main_window::main(data_dir_args(), a, runner(), env), 0);
    EXPECT_EQ(log, (Log{"window checked held", "release_mutex", "close_handle"}));
}

TEST_F(MainWindowEntryTest, StartedByItselfItTakesTheLockOrRefuses) {
    auto a = arguments(0, false);
    EXPECT_EQ(main_window::main(data_dir_args(), a, runner(), env), 0);
    EXPECT_EQ(log, (Log{"create_mutex", "window unchecked held", "release_mutex", "close_handle"}));

    log.clear();
    // The earlier lock was already released by the first run, so replacing it adds nothing to the
    // log that was just cleared.
    a = arguments(ERROR_ALREADY_EXISTS_CODE, false);
    EXPECT_EQ(main_window::main(data_dir_args(), a, runner(), env), 1);
    EXPECT_EQ(log, (Log{"create_mutex", "close_handle", "already running"}));
}

// The entry owns the handed-over lock, so it must release it on an exception too; the shell won't.
TEST_F(MainWindowEntryTest, WindowFailureStillReleasesTheLock) {
    const auto a = arguments(0, true);
    const main_window::WindowRunner failing = [](store::ClientStore&, bool) -> int {
        throw std::runtime_error("ui");
    };
    EXPECT_THROW(main_window::main(data_dir_args(), a, failing, env), std::runtime_error);
    EXPECT_EQ(log, (Log{"release_mutex", "close_handle"}));
}

// Both ways in must resolve a path alike, or the window would open another database than the one
// the shell prepared. " ~/shop " is trimmed, then ~ becomes env.home, which gives home/shop.
TEST_F(MainWindowEntryTest, ChoosesTheSameFolderAsTheShellForAHomeRelativeArgument) {
    const auto a = arguments(0, true);
    main_window::main({"--data-dir", " ~/shop "}, a, runner(), env);
    EXPECT_EQ(opened_db, env.home / "shop" / "client.db");
}

}  // namespace
}  // namespace vantora::startup
