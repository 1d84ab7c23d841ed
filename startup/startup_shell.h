#pragma once
// The client's process entry: command line, lock, data directory, splash, store, update gate,
// then the hand-over of the lock to the main window entry.
#include "startup/data_dir.h"
#include "startup/single_instance_lock.h"
#include "startup/startup_feedback.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora::store {
class ClientStore;
}

namespace vantora::startup {

using AlreadyRunningNotifier = std::function<void()>;
using StartupFeedbackFactory = std::function<std::unique_ptr<StartupFeedback>()>;
// Fetches the update information document from the cloud at the given base URL.
using UpdateInfoFetcher = std::function<nlohmann::ordered_json(const std::string& base_url)>;
// Starts the update for an accepted decision; true when the update program was started.
using UpdateStarter = std::function<bool(const UpdateDecision& decision,
                                         const std::filesystem::path& data_dir, StartupFeedback& feedback)>;

// The start-up update gate: a check that may yield a decision, and its handling, which
// answers true when start-up must end here. Either part missing lets start-up continue.
struct StartupUpdateGate {
    std::function<std::optional<UpdateDecision>(const store::ClientStore& store, const std::string& base_url,
                                                const UpdateInfoFetcher& fetcher)>
        check;
    std::function<bool(const std::optional<UpdateDecision>& decision, const std::filesystem::path& data_dir,
                       StartupFeedback& feedback, const UpdateStarter& starter)>
        handle;
};

// The gate this program runs: the cloud check with the update rules, questions on the splash.
StartupUpdateGate default_startup_update_gate(const StartupEnvironment& env = StartupEnvironment::current());

using UrlOpener = std::function<void(const std::string& url)>;
// The default update starter: prepares and starts the update wizard with the splash showing
// its progress; on failure, or without a wizard to start, opens the download page.
bool start_update_from_shell(const UpdateDecision& decision, const std::filesystem::path& data_dir,
                             StartupFeedback& feedback, const UrlOpener& open_url,
                             const StartupEnvironment& env = StartupEnvironment::current());

namespace main_window {

struct EntryArguments {
    SingleInstanceLock* single_instance_lock = nullptr;  // none: a new default lock
    bool lock_already_acquired = false;                  // the caller hands the lock's release over
    AlreadyRunningNotifier already_running_message;
    bool startup_update_checked = false;
};

// Builds the main window on the store and runs its event loop; returns the exit code.
using WindowRunner = std::function<int(store::ClientStore& store, bool startup_update_checked)>;

// The main window entry: command line, lock (unless handed over), data directory, migration,
// store, window. Releases the lock it acquired or was handed on every way out.
int main(const std::vector<std::string>& args, const EntryArguments& arguments,
         const WindowRunner& run_window, const StartupEnvironment& env = StartupEnvironment::current());

}  // namespace main_window

using MainWindowEntry =
    std::function<int(const std::vector<std::string>& args, const main_window::EntryArguments&)>;
// Loads the main window code on demand, after the update gate.
using MainWindowLoader = std::function<MainWindowEntry()>;

struct ShellOptions {
    SingleInstanceLock* single_instance_lock = nullptr;  // none: a new default lock
    AlreadyRunningNotifier already_running_message;      // none: nothing is shown
    StartupFeedbackFactory feedback_factory;             // none: no splash
    UpdateInfoFetcher update_info_fetcher;
    UpdateStarter update_starter;
    StartupUpdateGate update_gate;
    // The base URL for the gate when the saved session has none.
    std::function<std::string()> default_api_base_url;
    MainWindowLoader main_window_loader;  // required
    StartupEnvironment environment = StartupEnvironment::current();
};

// The start-up shell. Returns the exit code: 0 after the main window or an update ending
// start-up, 1 when another instance runs, 2 after a usage error. Any other failure is thrown,
// after the splash was closed and the lock released.
int main(const std::vector<std::string>& args, ShellOptions options);

// The splash statuses in the order the shell shows them.
inline constexpr const char* STATUS_READING_CONFIG = "正在读取本地配置...";
inline constexpr const char* STATUS_CHECKING_UPDATE = "正在检查更新...";
inline constexpr const char* STATUS_OPENING_MAIN_WINDOW = "正在打开主窗口...";

}  // namespace vantora::startup
