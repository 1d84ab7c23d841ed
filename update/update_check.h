#pragma once
// The client's update gate: the check at start-up and in the main window, what is done with
// the decision, and the background verification of the installed files. No widgets here: the
// start-up splash and the main window reach the operator through the hooks they pass in.
#include "store/client_store.h"
#include "update/update_client.h"
#include "update/update_decision.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace vantora::update {

// Setting keys of the gate.
inline constexpr const char* SETTING_MANIFEST_URL = "update_manifest_url";
inline constexpr const char* SETTING_FULL_MANIFEST_URL = "update_full_manifest_url";
inline constexpr const char* SETTING_ROUTES_URL = "update_routes_url";
inline constexpr const char* SETTING_VERIFY_STATUS = "update_full_verify_status";
inline constexpr const char* SETTING_VERIFY_VERSION = "update_full_verify_version";
inline constexpr const char* SETTING_VERIFIED_VERSION = "update_full_verify_verified_version";
inline constexpr const char* SETTING_VERIFY_STARTED_AT = "update_full_verify_started_at";
inline constexpr const char* SETTING_VERIFY_CHECKED_AT = "update_full_verify_checked_at";
inline constexpr const char* SETTING_VERIFY_ABNORMAL_FILES = "update_full_verify_abnormal_files";
inline constexpr const char* SETTING_VERIFY_LAST_ERROR = "update_full_verify_last_error";

inline constexpr const char* STATUS_NOT_VERIFIED = "updated_not_full_verified";
inline constexpr const char* STATUS_VERIFYING = "verifying";
inline constexpr const char* STATUS_VERIFIED = "verified";
inline constexpr const char* STATUS_ABNORMAL = "abnormal";
inline constexpr const char* STATUS_REPAIR_COMPLETED = "repair_completed";

inline constexpr const char* VERIFY_ABNORMAL_ERROR = "文件完整性校验发现异常";
inline constexpr std::size_t VERIFY_ANOMALY_LIMIT = 200;
inline constexpr std::size_t VERIFY_ERROR_LIMIT = 1000;
inline constexpr long UPDATE_INFO_TIMEOUT_SECONDS = 5;

inline constexpr int UPDATE_CHECK_DELAY_MS = 250;
inline constexpr int RUNTIME_MAINTENANCE_DELAY_MS = 5000;
inline constexpr int FULL_VERIFY_DELAY_MS = 45000;
inline constexpr int CLOSE_WINDOW_DELAY_MS = 100;

inline constexpr const char* START_UPDATE_FAILED_TITLE = "启动更新程序失败";
inline constexpr const char* OPEN_FULL_PACKAGE_TEXT = "将打开完整安装包下载地址。";
// Said instead when the update information names no installer package: the shell opens the
// support page then, and must not promise a package.
inline constexpr const char* OPEN_SUPPORT_PAGE_TEXT = "将打开客服网页，请在网页上下载完整安装包或联系客服。";

// What the gate knows about this program.
struct UpdateGateEnvironment {
    std::string version;
    bool packaged_build = false;
    std::filesystem::path install_dir;  // packaged builds only
    bool local_test_release = false;    // the install directory's test-release rule, evaluated once
};

void record_update_launch_state(const store::ClientStore& store, const UpdateGateEnvironment& env);
bool has_abnormal_update_verification(const store::ClientStore& store, const UpdateGateEnvironment& env);
// An empty URL never replaces a stored one.
void store_update_urls(const store::ClientStore& store, const UpdateDecision& decision);
// Used when the update information cannot be had but the installed files are known to be changed.
UpdateDecision abnormal_fallback_decision(const store::ClientStore& store, const UpdateGateEnvironment& env,
                                          bool force_full_repair);
// The wizard request for an accepted decision.
UpdateWizardRequest wizard_request_for(const UpdateDecision& decision, const UpdateGateEnvironment& env,
                                       const std::filesystem::path& data_dir);
// A forced repair handed to the wizard clears the abnormal mark, so that the repaired version
// is verified again instead of being forced into the same repair at every start.
void mark_repair_handed_over(const store::ClientStore& store, const UpdateDecision& decision,
                             const UpdateGateEnvironment& env);

// ---- the start-up shell ------------------------------------------------------------------

// Fetches the update information at a base URL; throws on any failure.
using UpdateInfoFetch = std::function<nlohmann::ordered_json(const std::string& base_url)>;
using WizardStarter =
    std::function<void(const UpdateWizardRequest& request, const ProgressCallback& progress)>;

// The splash as the gate uses it; a splash that could not be shown answers no and shows nothing.
struct ShellUpdateFeedback {
    std::function<void(const std::string& text)> status;
    std::function<bool(const UpdateDecision& decision)> ask_optional_update;
    std::function<bool(const UpdateDecision& decision)> ask_required_update;
    std::function<void(const std::string& title, const std::string& text)> show_error;
};
using ShellUpdateStarter =
    std::function<bool(const UpdateDecision& decision, const std::filesystem::path& data_dir)>;

std::optional<UpdateDecision> check_startup_update(const store::ClientStore& store,
                                                   const std::string& base_url,
                                                   const UpdateInfoFetch& fetcher,
                                                   const UpdateGateEnvironment& env);
// True when start-up must end here.
bool handle_startup_update(const std::optional<UpdateDecision>& decision,
                           const std::filesystem::path& data_dir, const ShellUpdateFeedback& feedback,
                           const ShellUpdateStarter& starter);
// True when the wizard was started; otherwise the download page was opened.
bool start_update_from_shell(const UpdateDecision& decision, const std::filesystem::path& data_dir,
                             const ShellUpdateFeedback& feedback, const UpdateGateEnvironment& env,
                             const store::ClientStore* store,
                             const std::function<void(const std::string&)>& open_url,
                             const WizardStarter& start_wizard = {});

// ---- the main window ---------------------------------------------------------------------

// Everything the main window's gate uses. The worker-side hooks are called on background
// threads and must stay valid after the window is gone; the others run on the interface thread.
struct WindowUpdateServices {
    WindowUpdateServices(store::ClientStore store_in, UpdateGateEnvironment env_in,
                         std::filesystem::path data_dir_in)
        : store(std::move(store_in)), env(std::move(env_in)), data_dir(std::move(data_dir_in)) {}

    store::ClientStore store;
    UpdateGateEnvironment env;
    std::filesystem::path data_dir;

    // worker side
    std::function<nlohmann::ordered_json(std::stop_token)> fetch_update_info;
    std::function<nlohmann::ordered_json(const std::string& url, std::stop_token)>
        fetch_manifest;  // default fetch_json, 30 s
    std::function<void(const UpdateWizardRequest&, const ProgressCallback&, const DownloadProgress&,
                       std::stop_token)>
        start_wizard;
    std::function<std::string(const UpdateGateEnvironment&, const std::filesystem::path& staging_root)>
        maintain_runtime;
    // The check's end through the interface message queue: its decision, or none when there is
    // nothing to decide; the window hands it back to handle_update_decision or
    // finish_startup_update_check.
    std::function<void(std::optional<UpdateDecision>)> post_check_result;
    std::function<void(std::function<void()>)> run_on_ui;  // a call queued to the interface thread
    std::function<bool()> invoicing_run_active;            // thread-safe read of the tasks tab's run state
    Timing timing = Timing::real();

    // interface side
    std::function<bool(const std::string& title, const std::string& text)> ask;
    std::function<void(const std::string& title, const std::string& text)> warn;
    std::function<void(const std::string& title, const std::string& text)> show_error;
    std::function<void(const std::string& url)> open_url;
    std::function<void(int ms, std::function<void()>)> schedule;  // single shot, dropped with the window
    std::function<void()> close_window;
    std::function<void()> start_workers;
    std::function<void(const std::string& title, const std::string& text)> show_progress;
    std::function<void(const std::string& text)> set_progress_text;  // ignored once closed
    // Bytes of the updater files being downloaded; -1 for a total no document gives.
    std::function<void(std::int64_t received, std::int64_t total)> set_progress_bytes;
    std::function<void()> close_progress;
    std::function<void(bool busy)> busy_cursor;
};

inline constexpr const char* PROGRESS_TITLE = "准备更新";

class WindowUpdateGate {
  public:
    WindowUpdateGate(WindowUpdateServices services, bool startup_update_checked);
    // Stops the background work and gives it a moment; it never touches the window afterwards.
    ~WindowUpdateGate();
    WindowUpdateGate(const WindowUpdateGate&) = delete;
    WindowUpdateGate& operator=(const WindowUpdateGate&) = delete;

    // Records the launch and schedules the check, the runtime maintenance and, after the
    // shell's check, the verification.
    void window_created();

    void start_update_check_after_startup();
    void start_workers_after_update_check();
    void finish_startup_update_check();
    void handle_update_decision(const std::optional<UpdateDecision>& decision);
    bool start_update_flow(const UpdateDecision& decision);
    void open_update_url(const UpdateDecision& decision);
    void start_updater_runtime_maintenance();
    void schedule_full_verify_if_needed();
    void start_full_verify_thread();

    bool update_check_started() const { return check_started_; }
    bool update_check_complete() const { return check_complete_; }
    bool forced_update_active() const { return state_->forced; }
    void set_forced_update_active(bool active) { state_->forced = active; }
    bool workers_pending() const { return workers_pending_; }
    void drop_pending_workers() { workers_pending_ = false; }

    // Tests: waits until every background thread of the gate has ended.
    bool wait_idle(std::chrono::milliseconds deadline) const;

    struct State {
        std::stop_source stop;
        std::atomic<bool> forced{false};
        mutable std::mutex mutex;
        mutable std::condition_variable_any idle;
        int active = 0;
    };

  private:
    void spawn(std::function<void(std::stop_token)> body);
    void finish_flow_failure(const UpdateDecision& decision, const std::string& error);
    void close_soon();

    std::shared_ptr<const WindowUpdateServices> services_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    bool check_started_ = false;
    bool check_complete_ = false;
    bool workers_pending_ = false;
    bool startup_checked_ = false;
    bool verify_scheduled_ = false;
};

// The verification body, on the calling thread; `pause` is checked between and inside files.
void run_full_verification(const store::ClientStore& store, const UpdateGateEnvironment& env,
                           const std::function<nlohmann::ordered_json(const std::string&)>& fetch_manifest,
                           const PauseCheck& pause, const Timing& timing = Timing::real());

}  // namespace vantora::update
