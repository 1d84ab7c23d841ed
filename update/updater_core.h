#pragma once
// The last step of every update: the staged files replace those of the install directory, the
// files the update drops are deleted, and everything overwritten or deleted is kept in a backup
// folder from which a failure in the middle restores the previous state. No network.
#include "update/update_client.h"
#include "update/update_timing.h"

#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::update {

// A staged update that cannot be applied; the text names the file.
class UpdateApplyError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ApplyResult {
    int replaced = 0;         // files written into the install directory
    int removed_backups = 0;  // files copied into the backup folder
    std::filesystem::path backup_dir;
};

inline constexpr std::string_view LOCAL_TEST_RELEASE_MARKER = ".local_test_release";
inline constexpr std::string_view UPDATE_BACKUPS_DIR_NAME = "_update_backups";
inline constexpr double PROCESS_EXIT_TIMEOUT_SECONDS = 60;
inline constexpr double CLIENT_EXIT_TIMEOUT_SECONDS = 90;

using ProcessExistsCheck = std::function<bool(long long pid)>;

// True once no process has that id (at once for 0 or less), false when the time-out passes
// first. Looks once a second. An empty check means platform::process_exists.
bool wait_for_process_exit(long long pid, double timeout_seconds = PROCESS_EXIT_TIMEOUT_SECONDS,
                           const Timing& timing = Timing::real(), const ProcessExistsCheck& exists = {});

// Backups go to backup_root (default: "_update_backups" in the install directory) in a folder
// named by the local time. Throws the error that stopped the apply, after the rollback.
ApplyResult apply_update_from_staging(const std::filesystem::path& install_dir,
                                      const std::filesystem::path& staging_dir,
                                      const std::filesystem::path& manifest_path,
                                      const std::filesystem::path& backup_root = {});

struct UpdaterRunHooks {
    Timing timing = Timing::real();
    ProcessExistsCheck process_exists;  // empty: platform::process_exists
    ProcessLauncher launch;             // empty: platform::launch_detached
};

// The command-line updater: arguments after the program name, messages to `out`.
// Exit codes: 0 done, 1 the apply failed, 2 a wrong command line or the client still running.
int run_updater(const std::vector<std::string>& arguments, std::ostream& out,
                const UpdaterRunHooks& hooks = {});

}  // namespace vantora::update
