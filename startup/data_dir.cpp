/*
 * Decides which folder holds the client's data and brings the entries of older versions into it.
 * The folder comes from the explicit argument, then the environment variable, then a default that
 * depends on the build. Migration first brings both folders to comparable paths, then copies
 * missing entries one by one, so a run cut short is continued by the next. The test-release check
 * stands apart and looks only at marker files in the install directory.
 */
#include "startup/data_dir.h"
#include "platform/file_copy.h"
#include "platform/process_path.h"
#include "platform/user_paths.h"
#include "platform/utf8_path.h"
#include "startup/app_info.h"
#include "vantora_build_mode.h"

#include <system_error>

namespace vantora::startup {

namespace fs = std::filesystem;

namespace {

// Only "~" alone or before a slash or backslash expands: with home /home/u, "~/data" is
// /home/u/data, while "~other/x" stays a relative path.
fs::path expand_home(const std::string& text, const fs::path& home) {
    if (text == "~") return home;
    if (text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\'))
        return home / platform::path_from_utf8(text.substr(2));
    return platform::path_from_utf8(text);
}

// Unset, empty and blank variables all come back empty, which callers read as "not given"; so does
// an environment without a lookup function.
std::string trimmed_variable(const StartupEnvironment& env, const std::string& name) {
    if (!env.variable) return {};
    return trim_blanks(env.variable(name).value_or(std::string()));
}

fs::path chosen_data_dir(const std::string& explicit_value, const StartupEnvironment& env) {
    std::string chosen = trim_blanks(explicit_value);
    if (chosen.empty()) chosen = trimmed_variable(env, std::string(DATA_DIR_ENV));
    if (!chosen.empty()) return expand_home(chosen, env.home);
    // Without APPDATA a packaged build falls back to <home>/AppData/Roaming/Vantora/ClientData.
    if (env.packaged_build) {
        const std::string appdata = trimmed_variable(env, "APPDATA");
        const fs::path base =
            appdata.empty() ? env.home / "AppData" / "Roaming" : platform::path_from_utf8(appdata);
        return base / DATA_VENDOR_FOLDER / DATA_FOLDER;
    }
    return env.source_root;
}

// The copy is made under a temporary name and renamed into place, so an interrupted start
// never leaves a half-copied entry that later starts would take as already migrated.
void copy_entry(const fs::path& source, const fs::path& target) {
    fs::path partial = target;
    partial += ".migrating";
    std::error_code ignored;
    // What an interrupted run left under this name would otherwise mix with the new copy.
    fs::remove_all(partial, ignored);
    try {
        if (fs::is_directory(source))
            platform::copy_tree_keeping_times(source, partial);
        else
            platform::copy_file_keeping_times(source, partial);
        // Both names lie in the same folder, so this is a plain rename and not a second copy.
        fs::rename(partial, target);
    } catch (...) {
        fs::remove_all(partial, ignored);
        throw;
    }
}

fs::path canonical_folder(const fs::path& path) {
    fs::path folder = fs::weakly_canonical(fs::absolute(path));
    // A trailing separator leaves an empty file name, and "/a/b/" would not equal "/a/b". A root
    // is its own parent and stays as it is.
    if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
    return folder;
}

}  // namespace

StartupEnvironment StartupEnvironment::current() {
    StartupEnvironment env;
    env.variable = &platform::environment_variable;
    env.home = platform::home_dir();
    env.packaged_build = build::PACKAGED_BUILD;
    if (env.packaged_build) env.install_dir = platform::executable_path().parent_path();
    env.source_root = platform::path_from_utf8(build::SOURCE_ROOT);
    return env;
}

fs::path resource_root(const StartupEnvironment& env) {
    return env.packaged_build ? env.install_dir : env.source_root;
}

fs::path startup_data_dir(const std::string& data_dir_arg, const StartupEnvironment& env) {
    return chosen_data_dir(data_dir_arg, env);
}

fs::path default_data_dir(const StartupEnvironment& env) { return chosen_data_dir({}, env); }

std::optional<fs::path> legacy_frozen_data_dir(const StartupEnvironment& env) {
    if (!env.packaged_build) return std::nullopt;
    return env.install_dir;
}

std::vector<std::string> migrate_legacy_data_dir(const std::optional<fs::path>& legacy_dir,
                                                 const fs::path& data_dir) {
    std::vector<std::string> copied;
    if (!legacy_dir) return copied;
    const fs::path legacy = canonical_folder(*legacy_dir);
    const fs::path target_dir = canonical_folder(data_dir);
    // The old folder may itself be the data directory, and then there is nothing to copy.
    if (legacy == target_dir || !fs::is_directory(legacy)) return copied;
    for (std::string_view name : LEGACY_DATA_ENTRIES) {
        const fs::path source = legacy / name;
        const fs::path target = target_dir / name;
        // symlink_status does not follow links, so even a dangling link at the target counts as
        // present and is left alone.
        if (!fs::exists(source) || fs::exists(fs::symlink_status(target))) continue;
        fs::create_directories(target.parent_path());
        copy_entry(source, target);
        // Added only after the rename. If a later entry throws, the list is lost, but finished
        // entries stay and are skipped next time.
        copied.emplace_back(name);
    }
    return copied;
}

bool is_local_test_release_install(const fs::path& install_dir) {
    // With an error code the file system calls do not throw; a marker that cannot be queried
    // counts as absent.
    std::error_code error;
    if (!fs::exists(install_dir / LOCAL_TEST_RELEASE_MARKER, error)) return false;
    for (std::string_view marker : FORMAL_INSTALL_MARKERS) {
        if (fs::exists(install_dir / marker, error)) {
            // A formal install over a former test install: the stale marker goes.
            fs::remove(install_dir / LOCAL_TEST_RELEASE_MARKER, error);
            return false;
        }
    }
    return true;
}

bool is_local_test_release_install(const StartupEnvironment& env) {
    if (!env.packaged_build) return false;
    return is_local_test_release_install(env.install_dir);
}

}  // namespace vantora::startup
