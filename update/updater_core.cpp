#include "update/updater_core.h"

#include "platform/file_copy.h"
#include "platform/file_replace.h"
#include "platform/json_fields.h"
#include "platform/local_time.h"
#include "platform/process_launcher.h"
#include "platform/utf8_path.h"
#include "update/contained_path.h"
#include "update/release_manifest.h"
#include "update/sha256.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <optional>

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

void check_staged_file(const fs::path& staging, const ReleaseFile& file) {
    const fs::path staged = install_path_of(staging, file.path);
    std::error_code error;
    if (!fs::is_regular_file(staged, error)) throw UpdateApplyError("missing staged file: " + file.path);
    if (fs::file_size(staged) != static_cast<std::uintmax_t>(file.size))
        throw UpdateApplyError("staged file size mismatch: " + file.path);
    if (sha256_file(staged) != file.sha256)
        throw UpdateApplyError("staged file sha256 mismatch: " + file.path);
}

// Copied beside the target and renamed over it: a target is either the old or the new file.
void put_in_place(const fs::path& source, const fs::path& target, const char* suffix) {
    fs::path temporary = target;
    temporary += suffix;
    platform::remove_tree(temporary);
    try {
        platform::copy_file_keeping_times(source, temporary);
        platform::replace_file(temporary, target);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

class Apply {
  public:
    Apply(fs::path install, fs::path backup_dir)
        : install_(std::move(install)), backup_dir_(std::move(backup_dir)) {}

    // The first copy is the state before the apply; a later one would keep what it wrote.
    void back_up(const fs::path& target) {
        const fs::path copy = backup_dir_ / target.lexically_relative(install_);
        if (fs::exists(fs::symlink_status(copy))) return;
        fs::create_directories(copy.parent_path());
        platform::copy_file_keeping_times(target, copy);
        ++result_.removed_backups;
    }

    void replace(const fs::path& staging, const ReleaseFile& file) {
        const auto target = resolve_inside(install_, file.path);
        if (!target) throw UpdateApplyError("refusing to update outside install dir: " + file.path);
        if (fs::exists(fs::symlink_status(*target))) back_up(*target);
        fs::create_directories(target->parent_path());
        put_in_place(install_path_of(staging, file.path), *target, ".update-new");
        ++result_.replaced;
    }

    void remove(const std::string& path) {
        const auto target = resolve_inside(install_, path);
        if (!target) throw UpdateApplyError("refusing to delete outside install dir: " + path);
        if (!fs::is_regular_file(fs::symlink_status(*target))) return;
        back_up(*target);
        fs::remove(*target);
    }

    void remove_marker() {
        const fs::path marker = install_ / std::string(LOCAL_TEST_RELEASE_MARKER);
        if (!fs::is_regular_file(fs::symlink_status(marker))) return;
        back_up(marker);
        fs::remove(marker);
    }

    // Every backed-up file goes back; returns the ones that could not.
    std::vector<std::string> roll_back() const {
        std::vector<fs::path> copies;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(backup_dir_, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_regular_file(error) && !it->is_symlink(error)) copies.push_back(it->path());
        }
        std::sort(copies.begin(), copies.end());
        std::vector<std::string> failed;
        for (const auto& copy : copies) {
            const fs::path relative = copy.lexically_relative(backup_dir_);
            const fs::path target = install_ / relative;
            try {
                fs::create_directories(target.parent_path());
                put_in_place(copy, target, ".update-restore");
            } catch (const std::exception&) {
                failed.push_back(normalize_manifest_path(relative));
            }
        }
        return failed;
    }

    ApplyResult& result() { return result_; }

  private:
    fs::path install_;
    fs::path backup_dir_;
    ApplyResult result_;
};

}  // namespace

ApplyResult apply_update_from_staging(const fs::path& install_dir, const fs::path& staging_dir,
                                      const fs::path& manifest_path, const fs::path& backup_root) {
    const fs::path install = fs::canonical(install_dir);
    const fs::path staging = fs::canonical(staging_dir);
    const ordered_json manifest = load_manifest(manifest_path);
    const std::vector<ReleaseFile> files = validate_manifest(manifest);
    const std::string stamp = backup_stamp();

    for (const auto& file : files) check_staged_file(staging, file);
    const ordered_json* listed = platform::field_of(manifest, "removed_files");
    const std::vector<std::string> removed = validate_removed_paths(listed ? *listed : ordered_json());

    const fs::path root =
        backup_root.empty() ? install / std::string(UPDATE_BACKUPS_DIR_NAME) : fs::absolute(backup_root);
    const fs::path backup_dir = fresh_backup_dir(root, stamp);
    fs::create_directories(backup_dir);

    Apply apply(install, backup_dir);
    apply.result().backup_dir = backup_dir;
    try {
        for (const auto& file : files) apply.replace(staging, file);
        for (const auto& path : removed) apply.remove(path);
        apply.remove_marker();
    } catch (...) {
        const std::vector<std::string> failed = apply.roll_back();
        if (failed.empty()) throw;
        std::string list;
        for (const auto& path : failed) list += (list.empty() ? "" : ", ") + path;
        try {
            throw;
        } catch (const std::exception& error) {
            throw UpdateApplyError(std::string(error.what()) + " (rollback could not restore: " + list + ")");
        }
    }
    return apply.result();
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
