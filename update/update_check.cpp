#include "update/update_check.h"

#include <thread>

namespace vantora::update {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

// The queue kinds of the check; the names are the interface message table's.

struct VerificationStopped {};

// At most `limit` characters of UTF-8 text, never cutting one in half.
std::string cut_characters(const std::string& text, std::size_t limit) {
    // Counts lead bytes only, as UTF-8 continuation bytes have the form 10xxxxxx. With limit 1 the
    // bytes C3 A9 31 give count 1 at index 0, skip index 1 and cut at index 2, so both bytes of
    // the first character stay.
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == limit) return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

// Needs a non-null pointer, since rethrowing a null exception_ptr is undefined. Exceptions of
// other types than std::exception have no text to read and get the fixed wording.
std::string error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "未知错误";
    }
}

}  // namespace

// Marks a newly installed version as unverified. If 1.4.0 was verified and 1.5.0 starts, the
// status becomes not verified for 1.5.0, which makes the full verification due. A version already
// verified keeps its status.
void record_update_launch_state(const store::ClientStore& store, const UpdateGateEnvironment& env) {
    if (!env.packaged_build || env.local_test_release) return;
    const std::string status = store.get_setting(SETTING_VERIFY_STATUS);
    // An abnormal result for this very version must survive restarts; resetting it here would lift
    // the block without a repair. An abnormal result of another version does not stop the reset.
    if (status == STATUS_ABNORMAL && store.get_setting(SETTING_VERIFY_VERSION) == env.version) return;
    if (store.get_setting(SETTING_VERIFIED_VERSION) != env.version) {
        store.set_setting(SETTING_VERIFY_STATUS, STATUS_NOT_VERIFIED);
        store.set_setting(SETTING_VERIFY_VERSION, env.version);
    }
}

// Both values must match, so a result recorded for 1.4.0 no longer blocks the client once 1.5.0 is
// installed.
bool has_abnormal_update_verification(const store::ClientStore& store, const UpdateGateEnvironment& env) {
    if (env.local_test_release) return false;
    return store.get_setting(SETTING_VERIFY_STATUS) == STATUS_ABNORMAL &&
           store.get_setting(SETTING_VERIFY_VERSION) == env.version;
}

// Empty addresses leave the stored ones in place, because the fallback decision and the
// verification depend on the last known values when a later reply lacks them.
void store_update_urls(const store::ClientStore& store, const UpdateDecision& decision) {
    if (!decision.manifest_url.empty()) store.set_setting(SETTING_MANIFEST_URL, decision.manifest_url);
    if (!decision.full_manifest_url.empty())
        store.set_setting(SETTING_FULL_MANIFEST_URL, decision.full_manifest_url);
    if (!decision.routes_url.empty()) store.set_setting(SETTING_ROUTES_URL, decision.routes_url);
}

// Builds a required decision from stored settings alone, so a client with changed files stays
// blocked even when the server gives no answer.
UpdateDecision abnormal_fallback_decision(const store::ClientStore& store, const UpdateGateEnvironment& env,
                                          bool force_full_repair) {
    UpdateDecision decision;
    decision.available = true;
    decision.required = true;
    decision.manifest_url = store.get_setting(SETTING_MANIFEST_URL);
    decision.full_manifest_url = store.get_setting(SETTING_FULL_MANIFEST_URL);
    // A full repair needs a manifest address too, so the ordinary one stands in when no full one
    // was stored.
    if (decision.full_manifest_url.empty()) decision.full_manifest_url = decision.manifest_url;
    decision.routes_url = store.get_setting(SETTING_ROUTES_URL);
    // The target is the installed version itself: a client at 1.5.0 is repaired to 1.5.0, not
    // upgraded.
    decision.latest_version = env.version;
    decision.support_url = product_site_url();
    decision.message = ABNORMAL_FALLBACK_MESSAGE;
    decision.force_full_repair = force_full_repair;
    return decision;
}

UpdateWizardRequest wizard_request_for(const UpdateDecision& decision, const UpdateGateEnvironment& env,
                                       const fs::path& data_dir) {
    UpdateWizardRequest request;
    request.install_dir = env.install_dir;
    request.staging_root = staging_root_of(data_dir);
    request.manifest_url = decision.manifest_url;
    request.routes_url = decision.routes_url;
    request.full_manifest_url = decision.full_manifest_url;
    request.force_full_repair = decision.force_full_repair;
    request.download_url = decision.download_url;
    request.current_version = env.version;
    request.target_version = decision.latest_version;
    return request;
}

// Replaces the abnormal status, so the next start is not blocked again, with one that
// schedule_full_verify_if_needed accepts, so the repaired files get checked. Call it only after
// the wizard has started; marking earlier would lift the block even if the start failed.
void mark_repair_handed_over(const store::ClientStore& store, const UpdateDecision& decision,
                             const UpdateGateEnvironment& env) {
    if (!decision.force_full_repair || !env.packaged_build) return;
    store.set_setting(SETTING_VERIFY_STATUS, STATUS_REPAIR_COMPLETED);
    store.set_setting(SETTING_VERIFY_VERSION, env.version);
}

// ---- the start-up shell ------------------------------------------------------------------

std::optional<UpdateDecision> check_startup_update(const store::ClientStore& store,
                                                   const std::string& base_url,
                                                   const UpdateInfoFetch& fetcher,
                                                   const UpdateGateEnvironment& env) {
    record_update_launch_state(store, env);
    if (env.local_test_release) return std::nullopt;
    std::optional<UpdateDecision> decision;
    try {
        if (fetcher) {
            const ordered_json info = fetcher(base_url);
            // A reply that is not an object leaves the decision empty and is handled like a failed
            // fetch.
            if (info.is_object()) decision = build_startup_update_decision(env.version, info);
        }
    } catch (const std::exception&) {
        // No update information: the client opens normally unless its files are known to be changed.
    }
    if (!decision) {
        if (has_abnormal_update_verification(store, env)) return abnormal_fallback_decision(store, env, true);
        return std::nullopt;
    }
    // Stored even when the decision offers no update, because the later verification takes its
    // manifest address from these settings.
    store_update_urls(store, *decision);
    if (has_abnormal_update_verification(store, env)) return with_abnormal_override(*decision);
    return decision;
}

// True means that a required update is pending or an accepted update went to the starter; false
// means that nothing is available or an optional update was declined.
bool handle_startup_update(const std::optional<UpdateDecision>& decision, const fs::path& data_dir,
                           const ShellUpdateFeedback& feedback, const ShellUpdateStarter& starter) {
    if (!decision || !decision->available) return false;
    auto status = [&](const char* text) {
        if (feedback.status) feedback.status(text);
    };
    if (decision->required) {
        status("发现必须更新的版本...");
        // Declining a required update, or having no callback to ask with, still returns true: the
        // starter is not called, but the caller learns that the update is outstanding.
        if (!feedback.ask_required_update || !feedback.ask_required_update(*decision)) return true;
        status("正在准备更新...");
        if (starter) starter(*decision, data_dir);
        return true;
    }
    status("发现新版本，可选择立即更新...");
    if (!feedback.ask_optional_update || !feedback.ask_optional_update(*decision)) return false;
    status("正在准备更新...");
    if (starter) starter(*decision, data_dir);
    return true;
}

bool start_update_from_shell(const UpdateDecision& decision, const fs::path& data_dir,
                             const ShellUpdateFeedback& feedback, const UpdateGateEnvironment& env,
                             const store::ClientStore* store,
                             const std::function<void(const std::string&)>& open_url,
                             const WizardStarter& start_wizard) {
    if (!decision.manifest_url.empty() && env.packaged_build) {
        try {
            const ProgressCallback progress = [&](const std::string& text) {
                if (feedback.status) feedback.status(text);
            };
            const UpdateWizardRequest request = wizard_request_for(decision, env, data_dir);
            if (start_wizard)
                start_wizard(request, progress);
            else
                start_update_wizard(request, progress);
            if (store) {
                try {
                    mark_repair_handed_over(*store, decision, env);
                } catch (const std::exception&) {
                    // The wizard runs already; an unwritten mark only means one more forced repair.
                }
            }
            return true;
        } catch (...) {
            const char* opens =
                decision.download_url.empty() ? OPEN_SUPPORT_PAGE_TEXT : OPEN_FULL_PACKAGE_TEXT;
            if (feedback.show_error)
                feedback.show_error(START_UPDATE_FAILED_TITLE, error_text(std::current_exception()) + "\n\n" +
                                                                   opens + "\n\n" +
                                                                   force_update_support_text());
        }
    }
    std::string url = decision.download_url;
    if (url.empty()) url = decision.support_url;
    if (url.empty()) url = product_site_url();
    if (open_url && !url.empty()) open_url(url);
    return false;
}

// ---- the verification --------------------------------------------------------------------

void run_full_verification(const store::ClientStore& store, const UpdateGateEnvironment& env,
                           const std::function<ordered_json(const std::string&)>& fetch_manifest,
                           const PauseCheck& pause, const Timing& timing) {
    // Prefers the full manifest, then the ordinary one; with neither stored there is nothing to
    // compare with, and the status stays untouched.
    std::string url = store.get_setting(SETTING_FULL_MANIFEST_URL);
    if (url.empty()) url = store.get_setting(SETTING_MANIFEST_URL);
    if (url.empty()) return;
    // Read before the status is overwritten, so that it can be put back if the manifest turns out
    // to describe another release.
    const std::string previous_status = store.get_setting(SETTING_VERIFY_STATUS);
    store.set_setting(SETTING_VERIFY_STATUS, STATUS_VERIFYING);
    store.set_setting(SETTING_VERIFY_STARTED_AT, store::now_iso());
    try {
        const ordered_json manifest = fetch_manifest ? fetch_manifest(url) : fetch_json(url);
        const std::string manifest_version =
            manifest.is_object() && manifest.contains("version") && manifest["version"].is_string()
                ? manifest["version"].get<std::string>()
                : std::string();
        // With 1.5.0 installed and a manifest for 1.6.0, the earlier status returns and the
        // verification stays due. A manifest without a version string skips this comparison and is
        // checked as it is.
        if (!manifest_version.empty() && compare_versions(manifest_version, env.version) != 0) {
            // The announced release is not the installed one: its files would all read as changed.
            store.set_setting(SETTING_VERIFY_STATUS, previous_status);
            return;
        }
        const std::vector<FileAnomaly> anomalies = verify_manifest_files(
            env.install_dir, manifest, pause, VERIFY_BYTES_PER_SECOND, VERIFY_CHUNK_SIZE, timing);
        if (!anomalies.empty()) {
            // Only the first VERIFY_ANOMALY_LIMIT entries are stored, but a single anomaly is
            // enough for the abnormal status. No version is written here: the status counts for
            // the one that record_update_launch_state or mark_repair_handed_over stored.
            ordered_json list = ordered_json::array();
            for (std::size_t i = 0; i < anomalies.size() && i < VERIFY_ANOMALY_LIMIT; ++i)
                list.push_back(anomalies[i]);
            store.set_setting(SETTING_VERIFY_STATUS, STATUS_ABNORMAL);
            store.set_setting(SETTING_VERIFY_ABNORMAL_FILES, list.dump());
            store.set_setting(SETTING_VERIFY_LAST_ERROR, VERIFY_ABNORMAL_ERROR);
            return;
        }
        store.set_setting(SETTING_VERIFY_STATUS, STATUS_VERIFIED);
        // This value stops record_update_launch_state from resetting the status at the next start
        // of the same version.
        store.set_setting(SETTING_VERIFIED_VERSION, env.version);
        store.set_setting(SETTING_VERIFY_CHECKED_AT, store::now_iso());
        store.set_setting(SETTING_VERIFY_ABNORMAL_FILES, "[]");
        store.set_setting(SETTING_VERIFY_LAST_ERROR, "");
    } catch (const VerificationStopped&) {
        throw;  // the window closed: the next start treats "verifying" like any status but "abnormal"
    } catch (...) {
        // A failed download or an unreadable manifest proves nothing about the files, so the
        // result is "not verified" rather than "abnormal", and a later start tries again.
        store.set_setting(SETTING_VERIFY_STATUS, STATUS_NOT_VERIFIED);
        store.set_setting(SETTING_VERIFY_LAST_ERROR,
                          cut_characters(error_text(std::current_exception()), VERIFY_ERROR_LIMIT));
    }
}

// ---- the main window ---------------------------------------------------------------------

WindowUpdateGate::WindowUpdateGate(WindowUpdateServices services, bool startup_update_checked)
    : services_(std::make_shared<const WindowUpdateServices>(std::move(services))),
      check_started_(startup_update_checked),
      check_complete_(startup_update_checked),
      startup_checked_(startup_update_checked) {}

// Asks the threads to stop and waits at most 1.5 seconds, so closing the window cannot hang on a
// slow download. A thread that outlasts the wait works on its own copies of state_ and services_.
WindowUpdateGate::~WindowUpdateGate() {
    state_->stop.request_stop();
    wait_idle(std::chrono::milliseconds(1500));
}

// True when no thread is left, at once if none was running; false when the deadline passes first.
bool WindowUpdateGate::wait_idle(std::chrono::milliseconds deadline) const {
    std::unique_lock lock(state_->mutex);
    return state_->idle.wait_for(lock, deadline, [this] { return state_->active == 0; });
}

// Runs a body on a detached thread and counts it, which is what wait_idle relies on. A body that
// may outlive the gate must not touch members through "this" on its thread.
void WindowUpdateGate::spawn(std::function<void(std::stop_token)> body) {
    auto state = state_;
    {
        std::lock_guard lock(state->mutex);
        // Counted before the thread exists; otherwise wait_idle could see zero between the start
        // and the thread's first step.
        ++state->active;
    }
    auto leave = [state] {
        {
            std::lock_guard lock(state->mutex);
            --state->active;
        }
        state->idle.notify_all();
    };
    try {
        std::thread([state, body = std::move(body), leave] {
            try {
                body(state->stop.get_token());
            } catch (...) {
                // Nothing crosses the thread's edge; each body reports what the operator must see.
            }
            leave();
        }).detach();
    } catch (const std::exception&) {
        // No thread was created, so the count is taken back here; otherwise wait_idle would wait
        // for its whole deadline.
        leave();
    }
}

void WindowUpdateGate::window_created() {
    const auto& s = *services_;
    try {
        record_update_launch_state(s.store, s.env);
    } catch (const std::exception&) {
        // Recorded again at the next start.
    }
    if (!s.schedule) return;
    // After a check in the shell this call returns at once, because the constructor has already
    // set check_started_.
    s.schedule(UPDATE_CHECK_DELAY_MS, [this] { start_update_check_after_startup(); });
    s.schedule(RUNTIME_MAINTENANCE_DELAY_MS, [this] { start_updater_runtime_maintenance(); });
    // After the shell's check this window never runs the finish step; the verification is
    // still due, or it would never run in an installed client.
    if (startup_checked_) schedule_full_verify_if_needed();
}

void WindowUpdateGate::start_update_check_after_startup() {
    if (check_started_) return;
    check_started_ = true;
    if (services_->env.local_test_release) {
        finish_startup_update_check();
        return;
    }
    spawn([services = services_](std::stop_token stop) {
        const auto& s = *services;
        std::optional<UpdateDecision> decision;
        try {
            if (s.fetch_update_info) {
                const ordered_json info = s.fetch_update_info(stop);
                if (info.is_object()) decision = build_update_decision(s.env.version, info);
            }
        } catch (const std::exception&) {
        }
        if (stop.stop_requested()) return;
        if (decision) {
            try {
                store_update_urls(s.store, *decision);
            } catch (const std::exception&) {
                // The decision stands; the addresses are stored at the next check.
            }
            s.post_check_result(std::move(decision));
            return;
        }
        bool abnormal = false;
        try {
            abnormal = has_abnormal_update_verification(s.store, s.env);
        } catch (const std::exception&) {
        }
        if (abnormal)
            s.post_check_result(abnormal_fallback_decision(s.store, s.env, false));
        else
            s.post_check_result(std::nullopt);
    });
}

// May be called before or after the check ends. Before, the request is only remembered and
// finish_startup_update_check starts the workers; after, they start at once. A forced update
// refuses them in both cases.
void WindowUpdateGate::start_workers_after_update_check() {
    if (state_->forced) return;
    if (check_complete_) {
        workers_pending_ = false;
        if (services_->start_workers) services_->start_workers();
        return;
    }
    workers_pending_ = true;
}

void WindowUpdateGate::finish_startup_update_check() {
    check_started_ = true;
    check_complete_ = true;
    if (workers_pending_ && !state_->forced) {
        // Cleared before the call, so a second finish step does not start the workers again.
        workers_pending_ = false;
        if (services_->start_workers) services_->start_workers();
    }
    if (!state_->forced) schedule_full_verify_if_needed();
}

void WindowUpdateGate::close_soon() {
    const auto& s = *services_;
    if (s.schedule && s.close_window) s.schedule(CLOSE_WINDOW_DELAY_MS, s.close_window);
}

// Tests the cases from strictest to mildest: changed files, nothing available, required, optional.
// Only the second case and an optional update that was declined or not started reach the finish
// step that releases the workers.
void WindowUpdateGate::handle_update_decision(const std::optional<UpdateDecision>& decision) {
    const auto& s = *services_;
    // A missing callback counts as a refusal, so a required update then ends in closing the
    // window.
    auto ask = [&](const std::string& title, const std::string& text) { return s.ask && s.ask(title, text); };
    bool abnormal = false;
    try {
        abnormal = has_abnormal_update_verification(s.store, s.env);
    } catch (const std::exception&) {
    }
    if (abnormal) {
        // Set before the question is shown, so workers requested while the dialog is open are
        // refused and a running verification sees the flag in its pause check.
        state_->forced = true;
        if (decision) {
            const UpdateDecision forced = with_abnormal_override(*decision);
            if (ask("必须修复客户端", forced.message + "\n\n" + force_update_support_text()) &&
                start_update_flow(forced))
                return;
        }
        if (s.show_error)
            s.show_error("客户端暂时不能使用", std::string("当前客户端暂时不能继续使用，请先完成更新。\n\n") +
                                                   force_update_support_text());
        close_soon();
        return;
    }
    if (!decision || !decision->available) {
        finish_startup_update_check();
        return;
    }
    if (decision->required) {
        state_->forced = true;
        // When the flow starts, its thread takes over: success closes the window, and a failure
        // goes to finish_flow_failure. Refusing, or having only a web address to open, closes the
        // window here.
        if (ask(REQUIRED_UPDATE_TITLE, required_update_question(*decision, s.env.version)) &&
            start_update_flow(*decision))
            return;
        close_soon();
        return;
    }
    if (ask(OPTIONAL_UPDATE_TITLE, optional_update_question(*decision, s.env.version)) &&
        start_update_flow(*decision))
        return;
    finish_startup_update_check();
}

void WindowUpdateGate::open_update_url(const UpdateDecision& decision) {
    const auto& s = *services_;
    std::string url = decision.download_url;
    if (url.empty()) url = decision.release_notes_url;
    if (url.empty()) {
        if (s.warn) s.warn("缺少下载地址", "服务器尚未配置客户端下载地址，请联系管理员。");
        return;
    }
    if (s.open_url) s.open_url(url);
}

bool WindowUpdateGate::start_update_flow(const UpdateDecision& decision) {
    const auto& s = *services_;
    if (decision.manifest_url.empty() || !s.env.packaged_build) {
        open_update_url(decision);
        return false;
    }
    if (s.busy_cursor) s.busy_cursor(true);
    if (s.show_progress) s.show_progress(PROGRESS_TITLE, "正在检查更新信息...");
    // The calls queued below run only while the window, and with it this gate, still exists.
    spawn([this, services = services_, decision](std::stop_token stop) {
        const auto& s = *services;
        const ProgressCallback progress = [&s](const std::string& text) {
            if (s.run_on_ui)
                s.run_on_ui([&s, text] {
                    if (s.set_progress_text) s.set_progress_text(text);
                });
        };
        const DownloadProgress bytes = [&s](std::int64_t received, std::int64_t total) {
            if (s.run_on_ui)
                s.run_on_ui([&s, received, total] {
                    if (s.set_progress_bytes) s.set_progress_bytes(received, total);
                });
        };
        try {
            const UpdateWizardRequest request = wizard_request_for(decision, s.env, s.data_dir);
            if (s.start_wizard)
                s.start_wizard(request, progress, bytes, stop);
            else
                start_update_wizard(
                    request, progress, {},
                    [stop](const std::string& url) { return fetch_json(url, FETCH_TIMEOUT_SECONDS, stop); },
                    bytes);
        } catch (...) {
            const std::string error = error_text(std::current_exception());
            if (s.run_on_ui) s.run_on_ui([this, decision, error] { finish_flow_failure(decision, error); });
            return;
        }
        try {
            mark_repair_handed_over(s.store, decision, s.env);
        } catch (const std::exception&) {
        }
        if (s.run_on_ui)
            s.run_on_ui([this, &s] {
                if (s.set_progress_text) s.set_progress_text("正在启动更新程序...");
                if (s.busy_cursor) s.busy_cursor(false);
                close_soon();
            });
    });
    return true;
}

void WindowUpdateGate::finish_flow_failure(const UpdateDecision& decision, const std::string& error) {
    const auto& s = *services_;
    if (s.close_progress) s.close_progress();
    if (s.busy_cursor) s.busy_cursor(false);
    // Without a package the warning "缺少下载地址" or the release notes follow; no promise of a package.
    if (s.warn)
        s.warn(START_UPDATE_FAILED_TITLE,
               decision.download_url.empty() ? error : error + "\n\n" + OPEN_FULL_PACKAGE_TEXT);
    open_update_url(decision);
    if (decision.required)
        close_soon();
    else
        finish_startup_update_check();
}

// Runs on its own thread and reports no failure to the operator, since spawn swallows what it
// throws.
void WindowUpdateGate::start_updater_runtime_maintenance() {
    if (!services_->env.packaged_build) return;
    spawn([services = services_](std::stop_token) {
        const auto& s = *services;
        const fs::path staging_root = staging_root_of(s.data_dir);
        if (s.maintain_runtime)
            s.maintain_runtime(s.env, staging_root);
        else
            maintain_updater_runtime(s.env.install_dir, staging_root, s.env.version);
    });
}

// Reached from window_created and from the finish step; verify_scheduled_ keeps it to one
// verification per window.
void WindowUpdateGate::schedule_full_verify_if_needed() {
    const auto& s = *services_;
    if (!s.env.packaged_build || s.env.local_test_release || verify_scheduled_) return;
    std::string status;
    try {
        status = s.store.get_setting(SETTING_VERIFY_STATUS);
    } catch (const std::exception&) {
        return;
    }
    // Only these two statuses make a verification due: a verified version is not hashed again at
    // each start, and an abnormal one waits for its repair.
    if (status != STATUS_REPAIR_COMPLETED && status != STATUS_NOT_VERIFIED) return;
    if (!s.schedule) return;
    verify_scheduled_ = true;
    s.schedule(FULL_VERIFY_DELAY_MS, [this] { start_full_verify_thread(); });
}

void WindowUpdateGate::start_full_verify_thread() {
    const auto& s = *services_;
    // Tested again because a forced update may have begun during the delay since scheduling.
    if (state_->forced) return;
    try {
        if (has_abnormal_update_verification(s.store, s.env)) return;
    } catch (const std::exception&) {
        return;
    }
    spawn([services = services_, state = state_](std::stop_token stop) {
        const auto& s = *services;
        // Throws to end the run when the window closes; otherwise it returns true while an update
        // is forced or an invoicing run is active, so that hashing does not compete with them.
        const PauseCheck pause = [&s, state, stop] {
            if (stop.stop_requested()) throw VerificationStopped{};
            return state->forced.load() || (s.invoicing_run_active && s.invoicing_run_active());
        };
        const auto fetch = [&s, stop](const std::string& url) {
            return s.fetch_manifest ? s.fetch_manifest(url, stop)
                                    : fetch_json(url, FETCH_TIMEOUT_SECONDS, stop);
        };
        try {
            run_full_verification(s.store, s.env, fetch, pause, s.timing);
        } catch (...) {
            // Stopped with the window, or the store failed: the verification stays due.
        }
    });
}

}  // namespace vantora::update
