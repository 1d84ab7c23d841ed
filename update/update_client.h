#pragma once
// Getting an update under way: update documents and release files from the update host, the
// route for the installed version, the check of installed files, the private runtime copy of
// the updater, and the start of the update wizard. Shared by the client and the wizard.
// Nothing here starts a thread; every call blocks its caller.
#include "platform/process_launcher.h"
#include "update/download_progress.h"
#include "update/release_manifest.h"
#include "update/update_timing.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantora::update {

// The one error of update preparation; its text is shown to the operator as it is.
class UpdatePreparationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view UPDATER_RUNTIME_DIR_NAME = "updater-runtime";
inline constexpr std::string_view UPDATER_RUNTIME_METADATA = "runtime.json";
inline constexpr std::string_view UPDATER_RUNTIME_LOG = "updater-runtime.log";
inline constexpr std::string_view INTERNAL_DIR_NAME = "_internal";
// Without these the updater program cannot start: the C++ runtime (its library and the compiler's
// base library) and the Qt libraries it needs, as the Windows build deploys them into "_internal".
inline constexpr std::array<std::string_view, 4> UPDATER_RUNTIME_REQUIRED_INTERNAL_FILES = {
    "libstdc++-6.dll", "libgcc_s_seh-1.dll", "Qt6Core.dll", "Qt6Widgets.dll"};
#ifdef _WIN32
inline constexpr std::string_view UPDATER_PROGRAM_NAME = "VantoraUpdater.exe";
inline constexpr std::string_view CLIENT_EXECUTABLE_NAME = "vantora-client.exe";
#else
inline constexpr std::string_view UPDATER_PROGRAM_NAME = "VantoraUpdater";
inline constexpr std::string_view CLIENT_EXECUTABLE_NAME = "vantora-client";
#endif
inline constexpr std::string_view UPDATER_SCRIPT_NAME = "VantoraUpdater.ps1";
// Host of the product web site, named in the update texts and when a client is too old for an
// online update. A deployment value that lives here because the wizard carries no cloud client.
inline constexpr std::string_view SUPPORT_URL = "www.vantora-invoice.com";

inline constexpr std::string_view STAGING_ROOT_DIR_NAME = "updates";

inline constexpr long FETCH_TIMEOUT_SECONDS = 30;
inline constexpr long DOWNLOAD_TIMEOUT_SECONDS = 120;
inline constexpr std::size_t DOWNLOAD_PIECE = 1048576;
// A download whose size no document gives is refused past this.
inline constexpr std::int64_t UNSIZED_DOWNLOAD_LIMIT = 1024LL * 1024 * 1024;
inline constexpr double VERIFY_BYTES_PER_SECOND = 31457280;
inline constexpr std::size_t VERIFY_CHUNK_SIZE = 2097152;
inline constexpr std::size_t VERIFY_MIN_CHUNK_SIZE = 65536;

using ProgressCallback = std::function<void(const std::string& text)>;
// Fetches and parses one update document; throws UpdatePreparationError.
using JsonFetcher = std::function<ordered_json(const std::string& url)>;
using PauseCheck = std::function<bool()>;
using ProcessLauncher =
    std::function<long long(const std::vector<std::string>& argv, const platform::LaunchOptions&)>;

// "_internal" itself or anything below it (case-sensitive).
bool is_internal_file(std::string_view manifest_path);
// The updater program at the top of the install directory, in any letter case.
bool is_updater_file(std::string_view manifest_path);

// --- network ------------------------------------------------------------------------------

ordered_json fetch_json(const std::string& url, long timeout_seconds = FETCH_TIMEOUT_SECONDS,
                        std::stop_token stop = {});

// Runs on the finished, checked temporary file just before it is renamed over the destination.
using BeforeReplace = std::function<void(const std::filesystem::path& written)>;

// Streams into destination + ".download" and renames that over the destination once the bytes
// are right; a failed download leaves the destination as it was. An expected size (>= 0) also
// stops a response that runs longer than the file can be, and bounds how long the download may
// take (see cloud::HttpRequest::download_size_limit); without one, UNSIZED_DOWNLOAD_LIMIT does.
void download_file(const std::string& url, const std::filesystem::path& destination,
                   const std::string& expected_sha256 = {}, long timeout_seconds = DOWNLOAD_TIMEOUT_SECONDS,
                   std::int64_t expected_size = -1, std::stop_token stop = {},
                   const BeforeReplace& before_replace = {}, const DownloadProgress& on_bytes = {});

// Downloads one release file into a folder at its path; the path must stay inside the folder. The
// file gets the mode an install needs (give_install_mode), also in a copy of the updater runtime.
void download_release_file(const ReleaseFile& file, const std::filesystem::path& folder,
                           std::stop_token stop = {}, const DownloadProgress& on_bytes = {});

// --- routes -------------------------------------------------------------------------------

struct RouteFiles {
    std::vector<ReleaseFile> files;          // by path
    std::vector<std::string> removed_files;  // sorted, no duplicates
};

// An empty fetcher means fetch_json.
RouteFiles expand_route_files(const ordered_json& route, const JsonFetcher& fetch = {});
ordered_json route_for_current_version(const ordered_json& routes_index, const std::string& installed_version,
                                       const JsonFetcher& fetch = {});

// --- verification of installed files -----------------------------------------------------

struct FileAnomaly {
    std::string path;
    std::string reason;  // "missing", "size_mismatch" or "sha256_mismatch"

    friend bool operator==(const FileAnomaly&, const FileAnomaly&) = default;
};
void to_json(nlohmann::json& out, const FileAnomaly& anomaly);
void to_json(ordered_json& out, const FileAnomaly& anomaly);

// Key files first; reads at most `bytes_per_second` on average while the merchant works.
std::vector<FileAnomaly> verify_manifest_files(const std::filesystem::path& install_dir,
                                               const ordered_json& manifest, const PauseCheck& pause = {},
                                               double bytes_per_second = VERIFY_BYTES_PER_SECOND,
                                               std::size_t chunk_size = VERIFY_CHUNK_SIZE,
                                               const Timing& timing = Timing::real());

// --- the updater runtime ------------------------------------------------------------------

// The client's "updates" folder in its data directory.
std::filesystem::path staging_root_of(const std::filesystem::path& data_dir);
std::filesystem::path updater_runtime_dir(const std::filesystem::path& staging_root);
std::filesystem::path updater_runtime_metadata_path(const std::filesystem::path& runtime_dir);
// A client version that is given must be the one the runtime was written for.
bool is_updater_runtime_valid(const std::filesystem::path& runtime_dir,
                              const std::optional<std::string>& client_version = std::nullopt);
void write_updater_runtime_metadata(const std::filesystem::path& runtime_dir,
                                    const std::string& client_version = {});
std::filesystem::path rebuild_updater_runtime(const std::filesystem::path& install_dir,
                                              const std::filesystem::path& runtime_dir,
                                              const std::string& client_version = {},
                                              const ProgressCallback& progress = {});
std::filesystem::path ensure_updater_runtime(const std::filesystem::path& install_dir,
                                             const std::filesystem::path& staging_root,
                                             const std::optional<std::string>& client_version = std::nullopt,
                                             const ProgressCallback& progress = {});
// Never throws; the result is also appended to the runtime log in the staging root.
std::string maintain_updater_runtime(const std::filesystem::path& install_dir,
                                     const std::filesystem::path& staging_root,
                                     const std::optional<std::string>& client_version = std::nullopt);
void sync_updater_runtime_files(const std::filesystem::path& runtime_dir,
                                const std::vector<ReleaseFile>& files, const std::string& target_version = {},
                                const ProgressCallback& progress = {}, const DownloadProgress& on_bytes = {});
void update_installed_updater(const std::filesystem::path& install_dir, const std::vector<ReleaseFile>& files,
                              const ProgressCallback& progress = {}, const DownloadProgress& on_bytes = {});

// --- starting the update wizard ---------------------------------------------------------

// What the client hands to the wizard, and what the wizard's command line carries back.
struct UpdateWizardRequest {
    std::filesystem::path install_dir;
    std::filesystem::path staging_root;
    std::string manifest_url;
    std::string routes_url;
    std::string full_manifest_url;
    bool force_full_repair = false;
    std::string download_url;
    std::string current_version;
    std::string target_version;
};

// The files of one update, as the client and the wizard both determine them.
struct UpdateFileSet {
    std::string version;  // never empty: the document's, else the target version, else "latest"
    std::vector<ReleaseFile> files;
    std::vector<std::string> removed_files;  // only a route removes files
    FullPackage full_package;                // from the manifest; empty for a route
    std::string min_updater_version = "1";
    bool from_route = false;
};
UpdateFileSet determine_update_files(const UpdateWizardRequest& request, const JsonFetcher& fetch = {});

// The wizard's command line, program first.
std::vector<std::string> update_wizard_arguments(const std::filesystem::path& program,
                                                 const UpdateWizardRequest& request, long long wait_pid);
// An empty launcher means platform::launch_detached. A new updater program replaces the installed
// one before it starts; should it not start, the old one is put back and the error says what to do.
// `on_bytes` hears the bytes of the updater files it downloads.
void start_update_wizard(const UpdateWizardRequest& request, const ProgressCallback& progress = {},
                         const ProcessLauncher& launch = {}, const JsonFetcher& fetch = {},
                         const DownloadProgress& on_bytes = {});

// --- the silent path ----------------------------------------------------------------------

// "update-" + version below the staging root; a version that is not a plain folder name is refused.
std::filesystem::path staging_folder_for(const std::filesystem::path& staging_root,
                                         const std::string& version);

std::pair<std::filesystem::path, std::size_t> prepare_incremental_update(
    const std::filesystem::path& install_dir, const std::filesystem::path& staging_root,
    const std::string& manifest_url, const std::string& version);
std::pair<std::filesystem::path, std::size_t> prepare_route_update(const std::filesystem::path& staging_root,
                                                                   const std::string& routes_url,
                                                                   const std::string& current_version,
                                                                   const std::string& target_version);

// The command-line updater's command: the updater program when the install directory has it,
// else the updater script through Windows PowerShell. Throws when neither is there.
std::vector<std::string> updater_command(const std::filesystem::path& install_dir,
                                         const std::filesystem::path& staging_dir,
                                         const std::string& launch_after, long long wait_pid);
void start_updater(const std::filesystem::path& install_dir, const std::filesystem::path& staging_dir,
                   const std::string& launch_after, const ProcessLauncher& launch = {});

}  // namespace vantora::update
