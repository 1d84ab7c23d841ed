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
// named by the local time. A journal in the staging folder records the apply until it has ended,
// so that recover_interrupted_updates can finish or undo it after a crash. A replaced file keeps
// the mode of the file it replaces; a new one is executable when the release marks it so or, for
// a release without marks, when it is one of the install's programs.
// Throws the error that stopped the apply, after the rollback.
ApplyResult apply_update_from_staging(const std::filesystem::path& install_dir,
                                      const std::filesystem::path& staging_dir,
                                      const std::filesystem::path& manifest_path,
                                      const std::filesystem::path& backup_root = {});

enum class RecoveryOutcome {
    completed,           // the interrupted apply was carried to its end: the new version
    rolled_back,         // it could not be finished and was undone: exactly the old version
    applying_elsewhere,  // the process that applies is still alive; nothing was touched
};

struct Recovery {
    std::filesystem::path staging_dir;
    std::filesystem::path manifest_path;
    RecoveryOutcome outcome = RecoveryOutcome::completed;
    ApplyResult result;
};

// An apply that a crash or a kill stopped half-way leaves its journal in the staging folder. This
// finishes it when every staged file is still intact, and otherwise puts the install back exactly
// as it was, created files and folders removed; temporary files go either way. Nullopt when the
// folder holds no journal. Throws UpdateApplyError when the install could not be made whole
// (the journal stays for the next start).
std::optional<Recovery> recover_interrupted_apply(const std::filesystem::path& staging_dir,
                                                  const ProcessExistsCheck& exists = {});

// The staging folders below the staging root whose journal names this install directory.
std::vector<std::filesystem::path> find_interrupted_updates(const std::filesystem::path& install_dir,
                                                            const std::filesystem::path& staging_root);

// recover_interrupted_apply for each of them; what the client and the wizard run before anything
// else.
std::vector<Recovery> recover_interrupted_updates(const std::filesystem::path& install_dir,
                                                  const std::filesystem::path& staging_root,
                                                  const ProcessExistsCheck& exists = {});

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
