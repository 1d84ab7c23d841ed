#pragma once
// The release format shared by the client, the update wizard and the publishing tool:
// file entries, manifests, routes, component deltas and staged manifests, with the rules
// every reader applies. No state, no threads.
#include "platform/sha256.h"

#include <nlohmann/json.hpp>

#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantora::update {

using ordered_json = nlohmann::ordered_json;
// Release files are hashed as every other file of the client is.
using platform::sha256_file;
using platform::sha256_hex;
using platform::SHA256_READ_CHUNK;
using platform::Sha256Hasher;

// A document that breaks the release rules; the text is shown to the user as it is.
class ReleaseManifestError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ReleaseFile {
    std::string path;    // normalised, relative to the install directory
    std::string sha256;  // 64 lower-case hexadecimal digits
    std::int64_t size = 0;
    std::string url;  // empty when the document carries no address
    // Whether the installed file is to be runnable; none when the release does not say (older
    // releases), and then the install's program names decide.
    std::optional<bool> executable = std::nullopt;

    friend bool operator==(const ReleaseFile&, const ReleaseFile&) = default;
};

struct UpdateRoute {
    std::string from_version;
    std::string to_version;
    bool requires_component_update = false;
    std::vector<ReleaseFile> normal_files;
    std::vector<ordered_json> component_updates;  // normalised; unknown keys kept
    std::vector<std::string> removed_files;

    friend bool operator==(const UpdateRoute&, const UpdateRoute&) = default;
};

struct FullPackage {
    std::string url;
    std::string sha256;
    std::int64_t size = 0;

    friend bool operator==(const FullPackage&, const FullPackage&) = default;
};

// The parts of a manifest that readers act on.
struct ReleaseManifest {
    std::string version;
    std::vector<ReleaseFile> files;
    FullPackage full_package;
    std::string min_updater_version = "1";
};

// What an update run writes next to its downloads and the apply step reads.
struct StagedManifest {
    std::string version;
    std::vector<ReleaseFile> files;
    std::vector<std::string> removed_files;
    FullPackage full_package;
    std::string min_updater_version = "1";
    std::string update_mode;  // "route" from the route preparation, otherwise empty (not written)
};

struct ComponentDelta {
    std::vector<ReleaseFile> files;
    std::vector<std::string> removed_files;

    friend bool operator==(const ComponentDelta&, const ComponentDelta&) = default;
};

struct RouteEntry {
    std::string from_version;  // exactly as the client reports its own version
    std::string route_url;

    friend bool operator==(const RouteEntry&, const RouteEntry&) = default;
};

struct RoutesIndex {
    std::vector<RouteEntry> routes;
    std::string support_url;  // empty: the product web site is named instead

    // Nullptr when the index has no route object for that version.
    const RouteEntry* find(std::string_view installed_version) const;

    friend bool operator==(const RoutesIndex&, const RoutesIndex&) = default;
};

inline constexpr std::array<std::string_view, 7> EXCLUDED_RELEASE_PARTS = {
    "client.db",  "client.key",   ".secret_key",        ".local_test_release",
    "fapiao_pdf", "help_wendang", "chrome_tax_profile",
};
inline constexpr std::array<std::string_view, 2> EXCLUDED_RELEASE_SUFFIXES = {".log", ".tmp"};
inline constexpr std::string_view DEFAULT_BLOB_PREFIX = "client/windows/blobs";
inline constexpr int MANIFEST_FORMAT = 1;
inline constexpr int DEFAULT_BACK_VERSIONS = 5;

// --- paths ---------------------------------------------------------------------------------

std::string normalize_manifest_path(std::string_view path);
std::string normalize_manifest_path(const std::filesystem::path& path);
inline std::string normalize_manifest_path(const std::string& path) {
    return normalize_manifest_path(std::string_view(path));
}
inline std::string normalize_manifest_path(const char* path) {
    return normalize_manifest_path(std::string_view(path));
}

// False for an empty path, a ".." segment (also as Windows reads names: only dots and spaces),
// a drive letter or anything absolute: such a path could leave the install directory.
bool is_safe_manifest_path(std::string_view path);

bool is_excluded_release_path(std::string_view path);
bool is_excluded_release_path(const std::filesystem::path& path);
inline bool is_excluded_release_path(const std::string& path) {
    return is_excluded_release_path(std::string_view(path));
}
inline bool is_excluded_release_path(const char* path) {
    return is_excluded_release_path(std::string_view(path));
}
bool is_release_file(const std::filesystem::path& file, const std::filesystem::path& release_root);

// The file system path of a normalised manifest path below a folder.
std::filesystem::path install_path_of(const std::filesystem::path& folder, std::string_view manifest_path);

// --- object storage keys -------------------------------------------------------------------

std::string quote_key_path(std::string_view path);
std::string blob_key_for_sha256(std::string_view sha256, std::string_view prefix = DEFAULT_BLOB_PREFIX);
std::string blob_url_for_sha256(std::string_view base_url, std::string_view sha256,
                                std::string_view prefix = DEFAULT_BLOB_PREFIX);

// --- documents -----------------------------------------------------------------------------

ordered_json release_file_to_dict(const ReleaseFile& file);
ordered_json release_files_to_list(const std::vector<ReleaseFile>& files);
ordered_json manifest_to_dict(const std::string& version, const std::vector<ReleaseFile>& files,
                              const FullPackage& full_package = {},
                              const std::string& min_updater_version = "1");
ordered_json staged_manifest_to_dict(const StagedManifest& staged);
ordered_json route_to_dict(const UpdateRoute& route);
ordered_json component_delta_to_dict(const ComponentDelta& delta);
ordered_json routes_index_to_dict(const RoutesIndex& index);

// Two-space indent, non-ASCII as it is, one newline at the end.
std::string document_text(const ordered_json& document);
// Throws nlohmann::json exceptions for malformed JSON or undecodable UTF-8, filesystem_error for files.
ordered_json load_manifest(const std::filesystem::path& path);
// Creates the parent folder; the file is replaced in one rename.
void save_manifest(const std::filesystem::path& path, const ordered_json& document);

// --- reading -------------------------------------------------------------------------------
// Each throws ReleaseManifestError with the first rule broken; nothing partial is returned.

std::vector<ReleaseFile> validate_manifest(const ordered_json& manifest);
std::vector<ReleaseFile> validate_release_file_items(const ordered_json& items);
std::vector<std::string> validate_removed_paths(const ordered_json& items);
UpdateRoute load_update_route(const ordered_json& route);
ReleaseManifest read_release_manifest(const ordered_json& manifest);
StagedManifest read_staged_manifest(const ordered_json& manifest);
ComponentDelta load_component_delta(const ordered_json& delta);
// Nullopt when "routes" is there but not an object; entries that are not objects are left out.
std::optional<RoutesIndex> read_routes_index(const ordered_json& index);

// --- comparing with an installed folder ----------------------------------------------------

// The files that are missing or differ locally, in document order; the size is compared
// before anything is hashed.
std::vector<ReleaseFile> files_needing_update(const std::filesystem::path& install_dir,
                                              const ordered_json& manifest);
std::vector<ReleaseFile> files_needing_update(const std::filesystem::path& install_dir,
                                              const std::vector<ReleaseFile>& files);

// --- publishing ----------------------------------------------------------------------------

std::vector<ReleaseFile> build_release_files(const std::filesystem::path& release_root,
                                             std::string_view base_url = {},
                                             std::string_view files_prefix = "files");
std::map<std::string, ReleaseFile> manifest_files_by_path(const ordered_json& manifest);
std::string component_bucket(std::string_view path);
std::pair<std::vector<ReleaseFile>, std::vector<std::string>> changed_and_removed_files(
    const ordered_json& old_manifest, const ordered_json& new_manifest);

// Versions as the publishing side orders them: chunks split at ".", "-" and "_", each worth
// its leading digits; a prefix orders first ("0.2" < "0.2.0").
class VersionKey {
  public:
    explicit VersionKey(std::string_view version);
    std::strong_ordering operator<=>(const VersionKey& other) const;
    bool operator==(const VersionKey& other) const { return (*this <=> other) == 0; }

  private:
    std::vector<std::string> chunks_;  // digits without leading zeros, so any length compares exactly
};

std::string minimum_supported_from_retained_versions(const std::vector<std::string>& versions,
                                                     int back_versions = DEFAULT_BACK_VERSIONS);
// The same for a JSON list: strings and numbers by their text, other elements left out.
std::string minimum_supported_from_retained_versions(const ordered_json& versions,
                                                     int back_versions = DEFAULT_BACK_VERSIONS);

// A route from one release to the next as the publishing tool writes it: plain files as normal
// files, a bucket that is one file ("VantoraUpdater.exe", a file directly in "_internal") as a
// file component, and each first-level folder of "_internal" as a folder component whose
// changed and removed files go into a delta document published at the given address.
struct RoutePlan {
    UpdateRoute route;
    std::vector<std::pair<std::string, ComponentDelta>> deltas;  // by bucket, in component order
};
RoutePlan plan_update_route(
    const std::string& from_version, const std::string& to_version, const ordered_json& old_manifest,
    const ordered_json& new_manifest,
    const std::function<std::string(const std::string& bucket)>& delta_url_for_bucket);

}  // namespace vantora::update
