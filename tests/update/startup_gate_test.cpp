// The start-up shell with its real update gate: a fake splash, fetcher and starter.
#include "startup/app_info.h"
#include "startup/startup_shell.h"
#include "store/client_store.h"
#include "tests/update/temp_tree.h"
#include "update/update_check.h"

#include <gtest/gtest.h>

#include <deque>

namespace vantora::startup {
namespace {

using ordered_json = nlohmann::ordered_json;

// Plays a system where the mutex is always free: creation hands back a fixed handle and the error
// code stays 0, so nothing hints at another running instance. Only releases are counted, which is
// how the test sees who ended up owning the lock.
class CountingMutexApi final : public MutexApi {
  public:
    explicit CountingMutexApi(int& releases) : releases_(releases) {}
    MutexHandle create_mutex(const std::string&) override { return 7; }
    std::uint32_t get_last_error() override { return 0; }
    void release_mutex(MutexHandle) override { ++releases_; }
    void close_handle(MutexHandle) override {}

  private:
    int& releases_;
};

// Stands in for the splash window. It holds references because the shell owns the splash through
// the factory's unique_ptr, while the test reads the log after main has returned.
class AnsweringSplash final : public StartupFeedback {
  public:
    AnsweringSplash(std::vector<std::string>& log, std::deque<bool>& answers)
        : log_(log), answers_(answers) {}
    void show(const std::string&) override {}
    void update(const std::string& message) override { log_.push_back(message); }
    bool ask_optional_update(const UpdateDecision&) override { return answer("ask optional"); }
    // The decision's message becomes part of the log entry, so a test can prove which text reached
    // the question and not merely that one was asked.
    bool ask_required_update(const UpdateDecision& d) override {
        return answer("ask required " + d.value("message", ""));
    }
    void show_error(const std::string& title, const std::string&) override {
        log_.push_back("error " + title);
    }
    void close() override {}

  private:
    // Each question takes the next scripted answer. With an empty queue the answer is false, so an
    // unexpected question counts as declined.
    bool answer(const std::string& entry) {
        log_.push_back(entry);
        const bool a = !answers_.empty() && answers_.front();
        if (!answers_.empty()) answers_.pop_front();
        return a;
    }
    std::vector<std::string>& log_;
    std::deque<bool>& answers_;
};

TEST(StartupUpdateGate, TheShellOpensTheMainWindowOrEndsForTheUpdate) {
    struct Case {
        const char* name;
        std::optional<ordered_json> info;  // none: the server is unreachable
        std::deque<bool> answers;
        bool abnormal;
        // 42 is what the fake main window returns, so it shows that the window's result became the
        // exit code; 0 means the shell ended without a window.
        int exit_code;
        bool window;
        int starts;
    };
    // The expectations hold while the built VERSION is below 98.0: 99.0 is then a newer release,
    // and the minimum of 98.0 turns the second answer into a required update.
    const ordered_json optional = {{"latest_version", "99.0"}};
    const ordered_json required = {{"latest_version", "99.0"}, {"minimum_supported_version", "98.0"}};
    const Case cases[] = {
        {"optional declined", optional, {false}, false, 42, true, 0},
        {"optional accepted", optional, {true}, false, 0, false, 1},
        {"required declined", required, {false}, false, 0, false, 0},
        {"network failure", std::nullopt, {}, false, 42, true, 0},
        {"network failure with changed files", std::nullopt, {false}, true, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        update::testing::TempTree tree;
        StartupEnvironment env;
        // Hides the machine's real environment variables, which could otherwise redirect the shell
        // away from the temporary folders.
        env.variable = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        env.home = tree.at("home");
        env.packaged_build = true;
        env.install_dir = tree.at("install");
        const auto data_dir = tree.at("data");
        // Leaves the mark of a failed file check behind, tied to the running VERSION. The store
        // closes at the end of this block, before main works on the same data folder.
        if (c.abnormal) {
            store::ClientStore store(data_dir / "client.db");
            store.set_setting(update::SETTING_VERIFY_STATUS, update::STATUS_ABNORMAL);
            store.set_setting(update::SETTING_VERIFY_VERSION, std::string(VERSION));
        }

        int releases = 0;
        SingleInstanceLock lock("test", std::make_shared<CountingMutexApi>(releases));
        std::vector<std::string> log;
        std::deque<bool> answers = c.answers;
        int starts = 0;
        bool window = false;
        main_window::EntryArguments handed;

        ShellOptions options;
        // The options hold a plain pointer, so the lock must outlive the call to main.
        options.single_instance_lock = &lock;
        options.feedback_factory = [&] { return std::make_unique<AnsweringSplash>(log, answers); };
        options.update_info_fetcher = [&](const std::string& base_url) {
            EXPECT_EQ(base_url, "https://api.default");
            if (!c.info) throw std::runtime_error("网络连接失败");
            return *c.info;
        };
        // The real gate runs here; the fetcher, starter and splash around it are fakes.
        options.update_gate = default_startup_update_gate(env);
        options.update_starter = [&](const UpdateDecision&, const std::filesystem::path& dir,
                                     StartupFeedback&) {
            EXPECT_EQ(dir, data_dir);
            ++starts;
            return true;
        };
        options.default_api_base_url = [] { return std::string("https://api.default"); };
        options.main_window_loader = [&]() -> MainWindowEntry {
            return [&](const std::vector<std::string>&, const main_window::EntryArguments& arguments) {
                window = true;
                handed = arguments;
                return 42;
            };
        };
        options.environment = env;

        EXPECT_EQ(main({"--data-dir", data_dir.string()}, std::move(options)), c.exit_code);
        EXPECT_EQ(window, c.window);
        EXPECT_EQ(starts, c.starts);
        // Checked while the lock object is still alive, so the count covers what the shell
        // released itself and not what the destructor may do later.
        if (c.window) {
            EXPECT_TRUE(handed.startup_update_checked);
            EXPECT_TRUE(handed.lock_already_acquired);
            EXPECT_EQ(releases, 0);  // the main window entry owns it now
        } else {
            EXPECT_EQ(releases, 1);
        }
        // With the server unreachable, the changed files alone must force the question, and it
        // must carry the fallback text.
        if (c.abnormal) {
            EXPECT_NE(std::find(log.begin(), log.end(),
                                std::string("ask required ") + update::ABNORMAL_FALLBACK_MESSAGE),
                      log.end());
        }
    }
}

}  // namespace
}  // namespace vantora::startup
