#include "update/updater_core.h"

#include "platform/file_copy.h"
#include "platform/file_replace.h"
#include "platform/json_fields.h"
#include "platform/local_time.h"
#include "platform/process_launcher.h"
#include "platform/sha256.h"
#include "platform/utf8_path.h"
#include "update/apply_journal.h"
#include "update/contained_path.h"
#include "update/install_mode.h"
#include "update/release_manifest.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <optional>
#include <set>

namespace vantora::update {

namespace fs = std::filesystem;
using platform::utf8_of;

bool wait_for_process_exit(long long pid, double timeout_seconds, const Timing& timing,
                           const ProcessExistsCheck& exists) {
    if (pid <= 0) return true;
    const auto alive = exists ? exists : ProcessExistsCheck(platform::process_exists);
    using Duration = std::chrono::steady_clock::duration;
    const auto deadline = timing.now() + std::chrono::duration_cast<Duration>(
                                             std::chrono::duration<double>(std::max(0.0, timeout_seconds)));
    for (;;) {
        if (!alive(pid)) return true;
        const auto now = timing.now();
        if (now >= deadline) return false;
        timing.sleep(std::min<Duration>(std::chrono::seconds(1), deadline - now));
    }
}

namespace {

std::string backup_stamp() {
    const std::tm fields = platform::local_calendar_time(std::chrono::system_clock::now());
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &fields);
    return text;
}

// Two applies within one second must not share a folder: the rollback of the second would
// bring back the first one's old files.
fs::path fresh_backup_dir(const fs::path& root, const std::string& stamp) {
    fs::path candidate = root / stamp;
    for (int n = 2; fs::exists(fs::symlink_status(candidate)); ++n)
        candidate = root / (stamp + "-" + std::to_string(n));
    return candidate;
}

bool exists_here(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

void check_staged_file(const fs::path& staging, const std::string& path, std::int64_t size,
                       const std::string& sha256) {
    const fs::path staged = install_path_of(staging, path);
    std::error_code error;
    if (!fs::is_regular_file(staged, error)) throw UpdateApplyError("missing staged file: " + path);
    if (fs::file_size(staged) != static_cast<std::uintmax_t>(size))
        throw UpdateApplyError("staged file size mismatch: " + path);
    if (sha256_file(staged) != sha256) throw UpdateApplyError("staged file sha256 mismatch: " + path);
}

constexpr const char* NEW_SUFFIX = ".update-new";
constexpr const char* RESTORE_SUFFIX = ".update-restore";
constexpr const char* BACKUP_SUFFIX = ".update-backup";

fs::path beside(const fs::path& path, const char* suffix) {
    fs::path temporary = path;
    temporary += suffix;
    return temporary;
}

enum class Durability { now, with_the_volume };

// Copied beside the target, given its mode and renamed over it: the target is either the old or
// the new file, also after a crash. A backup is the only copy of an old file and goes to the disk
// before the rename; the new files go with one flush of the volume at the end of the apply.
void put_in_place(const fs::path& source, const fs::path& target, const char* suffix, Durability durability,
                  const std::function<void(const fs::path&)>& adjust = {}) {
    const fs::path temporary = beside(target, suffix);
    platform::remove_tree(temporary);
    try {
        platform::copy_file_keeping_times(source, temporary);
        if (adjust) adjust(temporary);
        if (durability == Durability::now) platform::flush_to_disk(temporary);
        platform::replace_file(temporary, target);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

// Everything the apply will do, worked out before anything changes: a path that leaves the
// install directory is refused here, with nothing touched.
ApplyJournal plan_apply(const fs::path& install, const fs::path& staging, const fs::path& manifest_path,
                        const std::vector<ReleaseFile>& files, const std::vector<std::string>& removed) {
    ApplyJournal journal;
    journal.install_dir = install;
    journal.staging_dir = staging;
    journal.manifest_path = manifest_path;
    journal.pid = platform::current_process_id();
    journal.pid_started = platform::process_start_mark(journal.pid);
    std::set<fs::path> created;
    for (const auto& file : files) {
        const auto target = resolve_inside(install, file.path);
        if (!target) throw UpdateApplyError("refusing to update outside install dir: " + file.path);
        JournalStep step{JournalStep::Kind::replace,
                         file.path,
                         normalize_manifest_path(target->lexically_relative(install)),
                         file.sha256,
                         file.size,
                         file.executable,
                         exists_here(*target)};
        for (fs::path folder = target->parent_path(); folder != install && !exists_here(folder);
             folder = folder.parent_path())
            created.insert(folder);
        journal.steps.push_back(std::move(step));
    }
    for (const auto& path : removed) {
        const auto target = resolve_inside(install, path);
        if (!target) throw UpdateApplyError("refusing to delete outside install dir: " + path);
        journal.steps.push_back({JournalStep::Kind::remove, path,
                                 normalize_manifest_path(target->lexically_relative(install)), "", 0,
                                 std::nullopt, exists_here(*target)});
    }
    const fs::path marker = install / std::string(LOCAL_TEST_RELEASE_MARKER);
    if (fs::is_regular_file(fs::symlink_status(marker)))
        journal.steps.push_back({JournalStep::Kind::remove, std::string(LOCAL_TEST_RELEASE_MARKER),
                                 std::string(LOCAL_TEST_RELEASE_MARKER), "", 0, std::nullopt, true});
    // Deepest first, so that a folder is emptied before its parent is looked at.
    for (auto it = created.rbegin(); it != created.rend(); ++it)
        journal.created_dirs.push_back(normalize_manifest_path(it->lexically_relative(install)));
    return journal;
}

// Carries out or undoes a journal. Every step can be repeated: a target is backed up only while
// no backup of it exists and only when it was there before, and the backup is complete or
// absent, so going forward or back again after a crash at any point ends in the same state.
class Applier {
  public:
    explicit Applier(ApplyJournal journal) : journal_(std::move(journal)) {}

    const ApplyJournal& journal() const { return journal_; }

    void forward() {
        for (const auto& step : journal_.steps) {
            if (step.kind == JournalStep::Kind::replace)
                replace(step);
            else
                remove(step);
        }
    }

    // Every backed-up file goes back; with `remove_created`, so does every file and folder the
    // apply made, leaving exactly the install that was there before. Returns the ones that
    // could not be restored.
    std::vector<std::string> back(bool remove_created) {
        std::vector<std::string> failed;
        std::set<std::string> seen;
        for (const auto& step : journal_.steps) {
            if (!seen.insert(step.target).second) continue;
            try {
                restore(step, remove_created);
            } catch (const std::exception&) {
                failed.push_back(step.target);
            }
        }
        if (remove_created) {
            // A copy cut short leaves its temporary in a folder the apply made; gone first, so the
            // folder is empty and goes too.
            clear_leftovers();
            remove_empty_created_dirs();
        }
        return failed;
    }

    // What the steps wrote goes to the disk before the journal that could repeat them goes.
    void make_durable() const { platform::flush_volume_of(journal_.install_dir); }

    // The temporary files an interrupted step may have left beside its target or its backup.
    void clear_leftovers() const {
        for (const auto& step : journal_.steps) {
            for (const char* suffix : {NEW_SUFFIX, RESTORE_SUFFIX})
                platform::remove_tree(beside(target_of(step), suffix));
            platform::remove_tree(beside(backup_of(step), BACKUP_SUFFIX));
        }
        std::error_code ignored;
        if (fs::is_empty(journal_.backup_dir, ignored)) fs::remove(journal_.backup_dir, ignored);
    }

    ApplyResult result() const {
        ApplyResult result;
        result.backup_dir = journal_.backup_dir;
        result.replaced = replaced_;
        result.removed_backups = backups_;
        return result;
    }

  private:
    fs::path target_of(const JournalStep& step) const {
        return install_path_of(journal_.install_dir, step.target);
    }
    fs::path backup_of(const JournalStep& step) const {
        return install_path_of(journal_.backup_dir, step.target);
    }

    void back_up(const JournalStep& step) {
        const fs::path copy = backup_of(step);
        if (!step.existed || exists_here(copy)) return;
        fs::create_directories(copy.parent_path());
        put_in_place(target_of(step), copy, BACKUP_SUFFIX, Durability::now);
        ++backups_;
    }

    void replace(const JournalStep& step) {
        const fs::path target = target_of(step);
        if (exists_here(target)) back_up(step);
        fs::create_directories(target.parent_path());
        put_in_place(install_path_of(journal_.staging_dir, step.path), target, NEW_SUFFIX,
                     Durability::with_the_volume, [&](const fs::path& written) {
                         give_install_mode(written, target, step.executable, step.existed, step.target);
                     });
        ++replaced_;
    }

    void remove(const JournalStep& step) {
        const fs::path target = target_of(step);
        if (!fs::is_regular_file(fs::symlink_status(target))) return;
        back_up(step);
        fs::remove(target);
    }

    void restore(const JournalStep& step, bool remove_created) {
        const fs::path target = target_of(step);
        const fs::path copy = backup_of(step);
        if (exists_here(copy)) {
            fs::create_directories(target.parent_path());
            put_in_place(copy, target, RESTORE_SUFFIX, Durability::with_the_volume);
        } else if (!step.existed && remove_created && exists_here(target) &&
                   !fs::is_directory(fs::symlink_status(target))) {
            fs::remove(target);
        }
    }

    void remove_empty_created_dirs() const {
        for (const auto& folder : journal_.created_dirs) {
            std::error_code ignored;
            const fs::path path = install_path_of(journal_.install_dir, folder);
            if (fs::is_directory(fs::symlink_status(path, ignored)) && fs::is_empty(path, ignored))
                fs::remove(path, ignored);
        }
    }

    ApplyJournal journal_;
    int replaced_ = 0;
    int backups_ = 0;
};

std::string joined(const std::vector<std::string>& paths) {
    std::string list;
    for (const auto& path : paths) list += (list.empty() ? "" : ", ") + path;
    return list;
}

// After a failure in the middle: the journal turns to going back before anything is undone, so
// that a crash during the rollback is finished as a rollback.
[[noreturn]] void roll_back_and_rethrow(Applier& applier) {
    ApplyJournal journal = applier.journal();
    journal.phase = ApplyJournal::Phase::roll_back;
    try {
        save_journal(journal);
    } catch (const std::exception&) {
        // The journal still says forward: the next start completes the apply instead.
    }
    const std::vector<std::string> failed = applier.back(false);
    if (failed.empty()) {
        try {
            applier.make_durable();
            applier.clear_leftovers();
            remove_journal(journal.staging_dir);
        } catch (const std::exception&) {
            // The error that stopped the apply is the one to report; a journal left behind only
            // makes the next start repeat the rollback, which changes nothing.
        }
        throw;
    }
    try {
        throw;
    } catch (const std::exception& error) {
        throw UpdateApplyError(std::string(error.what()) + " (rollback could not restore: " + joined(failed) +
                               ")");
    }
}

bool staged_files_intact(const ApplyJournal& journal) {
    try {
        for (const auto& step : journal.steps)
            if (step.kind == JournalStep::Kind::replace)
                check_staged_file(journal.staging_dir, step.path, step.size, step.sha256);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Nullopt when the staging folder holds no journal.
std::optional<Recovery> recover_journal(const fs::path& staging_dir, const ProcessExistsCheck& exists) {
    std::optional<ApplyJournal> journal = load_journal(staging_dir);
    if (!journal) {
        // Only a journal that never got its name: the install was not touched yet.
        std::error_code ignored;
        fs::remove(beside(journal_path_in(staging_dir), ".tmp"), ignored);
        return std::nullopt;
    }
    Recovery recovery;
    recovery.staging_dir = staging_dir;
    const bool alive =
        exists ? exists(journal->pid) : platform::recorded_process_alive(journal->pid, journal->pid_started);
    if (journal->pid != platform::current_process_id() && alive) {
        recovery.outcome = RecoveryOutcome::applying_elsewhere;
        return recovery;
    }

    Applier applier(*journal);
    bool forward = journal->phase == ApplyJournal::Phase::apply && staged_files_intact(*journal);
    if (forward) {
        try {
            applier.forward();
        } catch (const std::exception&) {
            forward = false;
        }
    }
    if (!forward) {
        journal->phase = ApplyJournal::Phase::roll_back;
        save_journal(*journal);
        const std::vector<std::string> failed = applier.back(true);
        if (!failed.empty())
            throw UpdateApplyError("interrupted update could not be rolled back: " + joined(failed));
    }
    applier.make_durable();
    applier.clear_leftovers();
    remove_journal(staging_dir);
    recovery.outcome = forward ? RecoveryOutcome::completed : RecoveryOutcome::rolled_back;
    recovery.result = applier.result();
    recovery.result.replaced =
        static_cast<int>(std::count_if(journal->steps.begin(), journal->steps.end(), [](const auto& step) {
            return step.kind == JournalStep::Kind::replace;
        }));
    recovery.manifest_path = journal->manifest_path;
    return recovery;
}

}  // namespace

std::optional<Recovery> recover_interrupted_apply(const fs::path& staging_dir,
                                                  const ProcessExistsCheck& exists) {
    return recover_journal(fs::absolute(staging_dir), exists);
}

std::vector<fs::path> find_interrupted_updates(const fs::path& install_dir, const fs::path& staging_root) {
    std::vector<fs::path> found;
    std::error_code error;
    if (!fs::is_directory(staging_root, error) || !fs::is_directory(install_dir, error)) return found;
    const fs::path install = fs::canonical(install_dir);
    for (const auto& entry : fs::directory_iterator(staging_root, error)) {
        if (!entry.is_directory(error) || entry.is_symlink(error)) continue;
        const std::optional<ApplyJournal> journal = load_journal(entry.path());
        // A journal that never got its name: its apply had not touched anything yet.
        if (!journal) fs::remove(beside(journal_path_in(entry.path()), ".tmp"), error);
        if (journal && journal->install_dir == install) found.push_back(fs::canonical(entry.path()));
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<Recovery> recover_interrupted_updates(const fs::path& install_dir, const fs::path& staging_root,
                                                  const ProcessExistsCheck& exists) {
    std::vector<Recovery> recoveries;
    for (const auto& folder : find_interrupted_updates(install_dir, staging_root))
        if (auto recovery = recover_journal(folder, exists)) recoveries.push_back(std::move(*recovery));
    return recoveries;
}

ApplyResult apply_update_from_staging(const fs::path& install_dir, const fs::path& staging_dir,
                                      const fs::path& manifest_path, const fs::path& backup_root) {
    const fs::path install = fs::canonical(install_dir);
    const fs::path staging = fs::canonical(staging_dir);
    const fs::path manifest_file = fs::absolute(manifest_path);
    // An apply of this folder that died half-way is finished first; when it was this very
    // update, that is the whole work.
    if (const auto recovery = recover_journal(staging, {})) {
        if (recovery->outcome == RecoveryOutcome::applying_elsewhere)
            throw UpdateApplyError("another updater is applying " + utf8_of(staging));
        if (recovery->outcome == RecoveryOutcome::completed && recovery->manifest_path == manifest_file)
            return recovery->result;
    }

    const ordered_json manifest = load_manifest(manifest_file);
    const std::vector<ReleaseFile> files = validate_manifest(manifest);
    const std::string stamp = backup_stamp();

    for (const auto& file : files) check_staged_file(staging, file.path, file.size, file.sha256);
    const ordered_json* listed = platform::field_of(manifest, "removed_files");
    const std::vector<std::string> removed = validate_removed_paths(listed ? *listed : ordered_json());

    ApplyJournal journal = plan_apply(install, staging, manifest_file, files, removed);
    const fs::path root =
        backup_root.empty() ? install / std::string(UPDATE_BACKUPS_DIR_NAME) : fs::absolute(backup_root);
    journal.backup_dir = fresh_backup_dir(root, stamp);
    // Going forward after a crash copies from the staging folder again: its files must outlast one.
    platform::flush_volume_of(staging);
    save_journal(journal);

    Applier applier(std::move(journal));
    try {
        fs::create_directories(applier.journal().backup_dir);
        applier.forward();
    } catch (...) {
        roll_back_and_rethrow(applier);
    }
    ApplyResult result = applier.result();
    applier.make_durable();
    applier.clear_leftovers();
    remove_journal(staging);
    // The backup folder of an apply that backed nothing up is still its folder.
    fs::create_directories(result.backup_dir);
    return result;
}

int run_updater(const std::vector<std::string>& arguments, std::ostream& out, const UpdaterRunHooks& hooks) {
    CLI::App app("Vantora客户端更新器", std::string(UPDATER_PROGRAM_NAME));
    std::string install_dir;
    std::string staging_dir;
    std::string manifest;
    long long wait_pid = 0;
    std::string launch;
    app.add_option("--install-dir", install_dir, "install directory")->required();
    app.add_option("--staging-dir", staging_dir, "staging folder")->required();
    app.add_option("--manifest", manifest, "staged manifest path")->required();
    app.add_option("--wait-pid", wait_pid, "process id of the client");
    app.add_option("--launch", launch, "program to start after a successful update");
    try {
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::ParseError& error) {
        out << app.help() << error.what() << "\n";
        return 2;
    }

    if (!wait_for_process_exit(wait_pid, CLIENT_EXIT_TIMEOUT_SECONDS, hooks.timing, hooks.process_exists)) {
        out << "客户端仍在运行，无法更新。\n";
        return 2;
    }
    try {
        const ApplyResult result = apply_update_from_staging(platform::path_from_utf8(install_dir),
                                                             platform::path_from_utf8(staging_dir),
                                                             platform::path_from_utf8(manifest));
        out << "更新完成，已替换 " << result.replaced << " 个文件。\n";
    } catch (const std::exception& error) {
        out << "更新失败：" << error.what() << "\n";
        return 1;
    }
    if (!launch.empty()) {
        try {
            if (hooks.launch)
                hooks.launch({launch}, {});
            else
                platform::launch_detached({launch});
        } catch (const std::exception& error) {
            // The files are in place; only the restart did not happen.
            out << "无法启动 " << launch << "：" << error.what() << "\n";
        }
    }
    return 0;
}

}  // namespace vantora::update
