#include "apps/updater/wizard_run.h"

#include "platform/diagnostic_log.h"
#include "platform/utf8_path.h"
#include "vantora_build_mode.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace vantora::update::wizard {

namespace fs = std::filesystem;

// The index counts from 0 and the label from 1, so index 0 starts with "1. ". An index beyond the
// step names throws through at(). Without a state the bare label is returned, as the window shows
// it before a run.
std::string step_label(std::size_t index, std::optional<StepState> state) {
    std::string label = std::to_string(index + 1) + ". " + std::string(STEP_NAMES.at(index));
    if (!state) return label;
    switch (*state) {
        case StepState::doing:
            return label + "：进行中";
        case StepState::done:
            return label + "：完成";
        case StepState::pending:
            return label + "：等待";
    }
    return label;
}

std::string failure_message(const std::string& error_text) {
    return std::string(FAILURE_MESSAGE_HEAD) + "\n\n错误：" + error_text;
}

ParsedCommandLine parse_wizard_command_line(const std::vector<std::string>& arguments, std::ostream& out) {
    CLI::App app{std::string(WINDOW_TITLE), std::string(UPDATER_PROGRAM_NAME)};
    WizardOptions options;
    auto& request = options.request;
    std::string install_dir;
    std::string staging_root;
    app.set_help_flag("-h,--help", "显示帮助信息并退出");
    app.set_version_flag("--version", std::string(UPDATER_PROGRAM_NAME) + " " + build::PROJECT_VERSION,
                         "显示版本号并退出");
    app.add_option("--install-dir", install_dir, "客户端安装目录")->required();
    app.add_option("--staging-root", staging_root, "更新暂存目录（客户端数据目录中的 updates）")->required();
    app.add_option("--manifest-url", request.manifest_url, "版本清单地址")->required();
    app.add_option("--routes-url", request.routes_url, "更新路线表地址");
    app.add_option("--full-manifest-url", request.full_manifest_url, "完整版本清单地址");
    app.add_flag("--force-full-repair", request.force_full_repair, "按完整版本清单修复所有不一致的文件");
    app.add_option("--download-url", request.download_url, "完整安装包下载地址");
    app.add_option("--current-version", request.current_version, "客户端当前版本");
    app.add_option("--target-version", request.target_version, "要更新到的版本");
    app.add_option("--wait-pid", options.wait_pid, "客户端进程号");
    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return {std::nullopt, 0};
    } catch (const CLI::CallForVersion& version) {
        out << version.what() << "\n";
        return {std::nullopt, 0};
    } catch (const CLI::ParseError& error) {
        out << app.help() << error.what() << "\n";
        return {std::nullopt, 2};
    }
    request.install_dir = platform::path_from_utf8(install_dir);
    request.staging_root = platform::path_from_utf8(staging_root);
    return {std::move(options), 0};
}

namespace {

// Thrown to unwind a stopped run. It does not derive from std::exception, so the handler that
// reports failures does not take it for one.
struct Stopped {};

// The 90-second wait for the client must end at once when the window goes away: the clock
// jumps to the end and the sleep wakes on the stop token.
Timing stoppable(Timing base, std::stop_token stop) {
    // With the clock at its maximum, any deadline computed earlier has passed. A sleep given in
    // the base is used as it is and must return by itself; without one, the wait below ends when
    // the span is over or a stop is requested, since its predicate stays false.
    auto now = base.now;
    return {
        [now, stop] { return stop.stop_requested() ? std::chrono::steady_clock::time_point::max() : now(); },
        [sleep = base.sleep, stop](std::chrono::steady_clock::duration span) {
            if (stop.stop_requested()) return;
            if (sleep) {
                sleep(span);
                return;
            }
            std::mutex mutex;
            std::condition_variable_any woken;
            std::unique_lock lock(mutex);
            woken.wait_for(lock, stop, span, [] { return false; });
        }};
}

class Run {
  public:
    Run(const WizardOptions& options, const WizardEventSink& emit, std::stop_token stop,
        const WizardHooks& hooks)
        : options_(options), emit_(emit), stop_(std::move(stop)), hooks_(hooks) {}

    void execute() {
        const auto& request = options_.request;
        finish_interrupted_apply();
        mark(0, StepState::doing);
        status("正在获取更新信息...", 5);
        const UpdateFileSet set = determine_update_files(request, [this](const std::string& url) {
            return fetch_json(url, FETCH_TIMEOUT_SECONDS, stop_);
        });
        mark(0, StepState::done);

        if (set.files.empty() && set.removed_files.empty()) {
            for (std::size_t step = 1; step < STEP_NAMES.size(); ++step) mark(step, StepState::done);
            send({"success", std::string(NO_UPDATE_MESSAGE)});
            return;
        }

        const fs::path folder = staging_folder_for(request.staging_root, set.version);
        fs::remove_all(folder);
        fs::create_directories(folder);
        StagedManifest staged;
        staged.version = set.version;
        staged.files = set.files;
        staged.removed_files = set.removed_files;
        staged.full_package = set.full_package;
        if (staged.full_package.url.empty()) staged.full_package.url = request.download_url;
        staged.min_updater_version = set.min_updater_version;
        const fs::path manifest_path = folder / "manifest.json";
        save_manifest(manifest_path, staged_manifest_to_dict(staged));

        mark(1, StepState::doing);
        const std::size_t count = set.files.size();
        std::size_t number = 0;
        // The bar grows with the bytes when every size is known, else file by file.
        const auto share = [&](std::int64_t bytes, std::int64_t total) {
            if (total > 0) return static_cast<double>(bytes) / static_cast<double>(total);
            return static_cast<double>(number - 1) / static_cast<double>(count);
        };
        const auto counted = [&](const std::string& tail) {
            return "正在下载更新文件 " + std::to_string(number) + "/" + std::to_string(count) + tail;
        };
        DownloadTally tally(set.files, [&](std::int64_t received, std::int64_t total) {
            // Inside the transfer: nothing may unwind through it.
            if (stop_.stop_requested()) return;
            try {
                emit_({"status", counted("，" + download_bytes_text(received, total)),
                       10 + share(received, total) * 55});
            } catch (...) {
                platform::diagnostic_caught("updater", "download progress not shown");
            }
        });
        for (const ReleaseFile& file : set.files) {
            ++number;
            if (file.url.empty()) throw UpdatePreparationError("manifest 缺少文件下载地址：" + file.path);
            DownloadProgress on_bytes = tally.next_file();
            status(counted("..."), 10 + share(tally.done(), tally.total()) * 55);
            send({"detail", file.path});
            download_release_file(file, folder, stop_, on_bytes);
        }
        mark(1, StepState::done);

        mark(2, StepState::doing);
        status("正在校验文件完整性...", 70);
        // What the apply step will read, checked before the client is asked to be gone.
        read_staged_manifest(load_manifest(manifest_path));
        mark(2, StepState::done);

        mark(3, StepState::doing);
        status("正在等待客户端退出...", 78);
        wait_for_client();
        mark(3, StepState::done);

        mark(4, StepState::doing);
        status("正在替换程序文件...", 88);
        const ApplyResult result = apply_update_from_staging(request.install_dir, folder, manifest_path);
        mark(4, StepState::done);
        mark(5, StepState::done);
        send({"detail", "已更新 " + std::to_string(result.replaced) + " 个文件。"});
        send({"success", std::string(SUCCESS_MESSAGE)});
    }

    // Throws instead of emitting once a stop is requested, so the window gets no further events
    // while it waits for the worker to end.
    void send(const WizardEvent& event) {
        if (stop_.stop_requested()) throw Stopped{};
        emit_(event);
    }

  private:
    // The default timing takes the real clock but no sleep, so stoppable() supplies one that a
    // stop can wake. The stop is tested before the result, because the jumped clock makes a
    // stopped wait look like a client that did not exit.
    void wait_for_client() {
        const bool exited = wait_for_process_exit(
            options_.wait_pid, CLIENT_EXIT_TIMEOUT_SECONDS,
            stoppable(hooks_.timing.value_or(Timing{Timing::real().now, {}}), stop_), hooks_.process_exists);
        if (stop_.stop_requested()) throw Stopped{};
        if (!exited) throw UpdatePreparationError(std::string(CLIENT_STILL_RUNNING));
    }

    // A run that was killed while it replaced files left a journal; the install is made whole
    // (finished or undone) before anything compares it with a manifest or clears the staging
    // folder that holds the journal. The files may only change once the client is gone.
    void finish_interrupted_apply() {
        const auto& request = options_.request;
        const auto folders = find_interrupted_updates(request.install_dir, request.staging_root);
        if (folders.empty()) return;
        status("正在恢复上次中断的更新...", 2);
        wait_for_client();
        for (const auto& folder : folders) {
            // An empty result means there was nothing to recover in this folder, so the next one
            // is tried. If another updater is at work, the whole run fails rather than have two
            // processes change the same files.
            const auto recovery = recover_interrupted_apply(folder);
            if (!recovery) continue;
            if (recovery->outcome == RecoveryOutcome::applying_elsewhere)
                throw UpdateApplyError("另一个更新程序正在替换程序文件，请稍后再试。");
            send({"detail", recovery->outcome == RecoveryOutcome::completed ? "已完成上次中断的更新。"
                                                                            : "已撤销上次中断的更新。"});
        }
    }

    // The progress field stays empty, so a step event does not move the bar.
    void mark(std::size_t step, StepState state) {
        send({"step", step_label(step, state), std::nullopt, step});
    }
    void status(const std::string& text, double progress) { send({"status", text, progress}); }

    const WizardOptions& options_;
    const WizardEventSink& emit_;
    std::stop_token stop_;
    const WizardHooks& hooks_;
};

}  // namespace

// Ends with one success or failure event, or with none after a stop. An error that arrives after a
// stop is dropped, as it may just be the result of the cancelled call. The outer handler is needed
// because send() in the inner one can itself throw Stopped, when the stop comes between the check
// and the call.
void run_update(const WizardOptions& options, const WizardEventSink& emit, std::stop_token stop,
                const WizardHooks& hooks) {
    Run run(options, emit, stop, hooks);
    try {
        try {
            run.execute();
        } catch (const Stopped&) {
            return;
        } catch (const std::exception& error) {
            if (stop.stop_requested()) return;
            run.send({"failure", failure_message(error.what())});
        }
    } catch (const Stopped&) {
    }
}

}  // namespace vantora::update::wizard
