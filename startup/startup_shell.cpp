/*
 * Takes a client process from its arguments to a running main window while holding the
 * single-instance lock. The shell parses the command line, takes the lock, shows the splash,
 * settles interrupted updates and legacy data, then opens the store and runs the update gate. If
 * the gate does not end start-up, the shell closes the splash and passes the held lock to the main
 * window entry, which opens its own store on the same database path. Scope guards give back the
 * lock on early returns and exceptions, so the order in which locals are declared matters. The
 * gate functions translate between the shell's update decisions and those of the update module.
 */
#include "startup/startup_shell.h"
#include "platform/diagnostic_log.h"
#include "startup/app_info.h"
#include "startup/base_url_migration.h"
#include "startup/command_line.h"
#include "store/client_store.h"
#include "update/update_check.h"
#include "update/updater_core.h"

#include <iostream>
#include <stdexcept>

namespace vantora::startup {

namespace fs = std::filesystem;

namespace {

// Runs its action when the scope is left by any way unless dismissed.
class WayOut {
  public:
    explicit WayOut(std::function<void()> action) : action_(std::move(action)) {}
    // Destructors are noexcept by default, so an exception escaping the action would end the
    // process. The action has to deal with its own failures.
    ~WayOut() {
        if (action_) action_();
    }
    WayOut(const WayOut&) = delete;
    WayOut& operator=(const WayOut&) = delete;
    void dismiss() { action_ = nullptr; }

  private:
    std::function<void()> action_;
};

// Takes the owning pointer by reference and leaves it null, so the explicit close before the main
// window loads and the later guard action can both call it; the second call does nothing.
void close_quietly(std::unique_ptr<StartupFeedback>& feedback) {
    if (!feedback) return;
    try {
        feedback->close();
    } catch (...) {
        platform::diagnostic_caught("startup", "splash not closed");
        // A toolkit failure while tearing the splash down must not hide the real way out.
    }
    feedback.reset();
}

fs::path database_path(const fs::path& data_dir) { return data_dir / DATABASE_FILE; }

// An update that was killed while it replaced files is finished or undone before any of those
// files is used. Only a packaged build has an install directory. The text of a failure, if any;
// the journal then stays and the next start or the wizard tries again.
std::optional<std::string> finish_interrupted_update(const StartupEnvironment& env,
                                                     const fs::path& data_dir) {
    // Returning nullopt here means "nothing to report", the same answer as a successful recovery.
    if (!env.packaged_build || env.install_dir.empty()) return std::nullopt;
    try {
        update::recover_interrupted_updates(env.install_dir, update::staging_root_of(data_dir));
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

constexpr const char* RECOVERY_FAILED_TITLE = "更新恢复失败";

std::string recovery_failed_text(const std::string& error) {
    return "上次中断的更新未能完成或撤销，请重新运行更新程序。\n\n错误：" + error;
}

}  // namespace

int main(const std::vector<std::string>& args, ShellOptions options) {
    const CommandLineParse parsed = parse_command_line(args, std::cout, std::cerr);
    // Parsing comes before locking, so a usage error gets its exit code even while another
    // instance runs.
    if (!parsed.command_line) return parsed.exit_code;
    const CommandLine& command_line = *parsed.command_line;

    // Filled only when the caller supplies no lock. It lives in this frame, so a pointer to it
    // stays valid during the whole main window call below.
    std::optional<SingleInstanceLock> own_lock;
    SingleInstanceLock& lock =
        options.single_instance_lock ? *options.single_instance_lock : own_lock.emplace();
    // A refused lock returns before the guard exists, so this process never releases a lock it did
    // not get.
    if (!lock.acquire()) {
        if (options.already_running_message) options.already_running_message();
        return 1;
    }

    std::unique_ptr<StartupFeedback> feedback;
    // Declared after the lock and the splash pointer, so it is destroyed first and its captured
    // references are still valid. The splash pointer may still be null if the factory throws.
    WayOut way_out([&] {
        close_quietly(feedback);
        lock.release();
    });
    if (options.feedback_factory) feedback = options.feedback_factory();
    // From here feedback is never null until it is closed, so the steps between use it without
    // checks.
    if (!feedback) feedback = std::make_unique<AbsentStartupFeedback>();

    const fs::path data_dir = startup_data_dir(command_line.data_dir, options.environment);
    // Recovery runs before the splash appears, so its error text is kept and shown once there is a
    // splash to show it on.
    const std::optional<std::string> recovery_error =
        finish_interrupted_update(options.environment, data_dir);
    feedback->show(DEFAULT_STARTUP_MESSAGE);
    if (recovery_error) feedback->show_error(RECOVERY_FAILED_TITLE, recovery_failed_text(*recovery_error));
    feedback->update(STATUS_READING_CONFIG);
    // Must precede the store, whose constructor creates folders and the database in the data
    // directory. A directory named on the command line receives no legacy data.
    if (!command_line.data_dir_given())
        migrate_legacy_data_dir(legacy_frozen_data_dir(options.environment), data_dir);

    store::ClientStore store(database_path(data_dir));
    store::SessionRecord session = store.load_session();
    // Before the update check reads it: on the retired address a required update never arrives.
    migrate_legacy_base_url(store, session);
    std::string base_url = session.base_url;
    // The default serves only this run's gate; it is not written back to the session.
    if (base_url.empty() && options.default_api_base_url) base_url = options.default_api_base_url();

    feedback->update(STATUS_CHECKING_UPDATE);
    std::optional<UpdateDecision> decision;
    if (options.update_gate.check)
        decision = options.update_gate.check(store, base_url, options.update_info_fetcher);
    // Called even when there is no decision. Returning here closes the splash and releases the
    // lock through the guard.
    if (options.update_gate.handle &&
        options.update_gate.handle(decision, data_dir, *feedback, options.update_starter))
        return 0;

    feedback->update(STATUS_OPENING_MAIN_WINDOW);
    close_quietly(feedback);

    // This check and the loader call come before the dismissal, so a failure in either still
    // releases the lock.
    if (!options.main_window_loader) throw std::logic_error("start-up shell without a main window loader");
    MainWindowEntry entry = options.main_window_loader();
    // From here the main window entry owns the lock and releases it.
    way_out.dismiss();
    main_window::EntryArguments handed_over;
    handed_over.single_instance_lock = &lock;
    handed_over.lock_already_acquired = true;
    handed_over.already_running_message = options.already_running_message;
    handed_over.startup_update_checked = true;
    return entry(args, handed_over);
}

namespace {

update::UpdateGateEnvironment gate_environment(const StartupEnvironment& env) {
    return {std::string(VERSION), env.packaged_build, env.install_dir, is_local_test_release_install(env)};
}

// The callbacks hold a reference to the splash, so the result must not outlive it.
update::ShellUpdateFeedback gate_feedback(StartupFeedback& feedback) {
    update::ShellUpdateFeedback out;
    out.status = [&feedback](const std::string& text) { feedback.update(text); };
    out.ask_optional_update = [&feedback](const update::UpdateDecision& d) {
        return feedback.ask_optional_update(UpdateDecision(d));
    };
    out.ask_required_update = [&feedback](const update::UpdateDecision& d) {
        return feedback.ask_required_update(UpdateDecision(d));
    };
    out.show_error = [&feedback](const std::string& title, const std::string& text) {
        feedback.show_error(title, text);
    };
    return out;
}

}  // namespace

StartupUpdateGate default_startup_update_gate(const StartupEnvironment& env) {
    StartupUpdateGate gate;
    // The environment is captured by value because the gate outlives this call.
    gate.check = [env](const store::ClientStore& store, const std::string& base_url,
                       const UpdateInfoFetcher& fetcher) -> std::optional<UpdateDecision> {
        auto decision = update::check_startup_update(store, base_url, fetcher, gate_environment(env));
        if (!decision) return std::nullopt;
        return UpdateDecision(*decision);
    };
    gate.handle = [](const std::optional<UpdateDecision>& decision, const fs::path& data_dir,
                     StartupFeedback& feedback, const UpdateStarter& starter) {
        std::optional<update::UpdateDecision> parsed;
        if (decision) parsed = update::decision_from_json(*decision);
        return update::handle_startup_update(parsed, data_dir, gate_feedback(feedback),
                                             [&](const update::UpdateDecision& d, const fs::path& dir) {
                                                 // An empty starter counts as "not started" instead
                                                 // of throwing bad_function_call.
                                                 return starter ? starter(UpdateDecision(d), dir, feedback)
                                                                : false;
                                             });
    };
    return gate;
}

bool start_update_from_shell(const UpdateDecision& decision, const fs::path& data_dir,
                             StartupFeedback& feedback, const UrlOpener& open_url,
                             const StartupEnvironment& env) {
    const auto parsed = update::decision_from_json(decision);
    if (!parsed) return false;
    // A second store on the same file can coexist with the shell's, since each operation opens its
    // own connection.
    const store::ClientStore store(database_path(data_dir));
    return update::start_update_from_shell(*parsed, data_dir, gate_feedback(feedback), gate_environment(env),
                                           &store, open_url);
}

namespace main_window {

int main(const std::vector<std::string>& args, const EntryArguments& arguments,
         const WindowRunner& run_window, const StartupEnvironment& env) {
    const CommandLineParse parsed = parse_command_line(args, std::cout, std::cerr);
    if (!parsed.command_line) {
        // The shell parsed the same list already; this way out still owes the handed-over release.
        if (arguments.lock_already_acquired && arguments.single_instance_lock)
            arguments.single_instance_lock->release();
        return parsed.exit_code;
    }
    const CommandLine& command_line = *parsed.command_line;

    std::optional<SingleInstanceLock> own_lock;
    SingleInstanceLock& lock =
        arguments.single_instance_lock ? *arguments.single_instance_lock : own_lock.emplace();
    // With a handed-over lock the first operand is false, so acquire is skipped; otherwise a
    // failed acquire returns 1 before the guard is set.
    if (!arguments.lock_already_acquired && !lock.acquire()) {
        if (arguments.already_running_message) arguments.already_running_message();
        return 1;
    }
    // Covers the missing-window throw and exceptions from the window. The store is declared later,
    // so it is destroyed before the lock is released.
    WayOut way_out([&] { lock.release(); });

    // The same choice as the shell's, so that a "~" or padded value names the same folder.
    const fs::path data_dir = startup_data_dir(command_line.data_dir, env);
    // The shell has done this already when it hands the lock over.
    if (!arguments.lock_already_acquired) finish_interrupted_update(env, data_dir);
    if (!command_line.data_dir_given()) migrate_legacy_data_dir(legacy_frozen_data_dir(env), data_dir);

    store::ClientStore store(database_path(data_dir));
    if (!run_window) throw std::logic_error("main window entry without a window");
    return run_window(store, arguments.startup_update_checked);
}

}  // namespace main_window

}  // namespace vantora::startup
