/*
 * Turns an install tree into a release that static file hosting can serve. publish_release drives
 * the steps: it brings in earlier releases, stores each file under its hash, computes routes from
 * the retained versions' manifests, and then writes the manifest, the routes index and the update
 * information. The output folder is the only state carried between runs, and published_versions
 * reads the release history back from it. The order of writes matters, since each document points
 * at files that must already be there. Failures surface as exceptions and leave what was written
 * in place.
 */
#include "tools/release-publish/release_publisher.h"

#include "platform/file_copy.h"
#include "platform/utf8_path.h"

#include <algorithm>
#include <system_error>

namespace vantora::release_publish {
namespace {

namespace fs = std::filesystem;
using update::ordered_json;

constexpr std::string_view RELEASE_ROOT = "client/windows";

fs::path releases_dir(const fs::path& out) { return out / "client" / "windows" / "releases"; }

std::string joined_url(std::string base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/" + update::quote_key_path(path);
}

// The route documents' paths on disk and their URLs are both built from this key, so the two
// cannot drift apart. From 1.0 to 1.1 it is "client/windows/routes/1.0-to-1.1".
std::string route_folder(const std::string& from, const std::string& to) {
    return std::string(RELEASE_ROOT) + "/routes/" + from + "-to-" + to;
}

// Version texts name folders and URL segments of the layout.
void require_plain_version(const std::string& version) {
    const bool plain = !version.empty() && std::all_of(version.begin(), version.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
               c == '-' || c == '_';
    });
    // Text made of dots alone passes the character test but is refused here, because "." and ".."
    // would name the current or parent folder instead of a release.
    if (!plain || version.find_first_not_of('.') == std::string::npos)
        throw PublishError("version must be letters, digits, '.', '-' or '_': '" + version + "'");
}

void copy_earlier_releases(const fs::path& previous, const fs::path& out) {
    if (previous.empty()) return;
    if (!fs::is_directory(previous))
        throw PublishError("no release folder at " + platform::utf8_of(previous));
    std::error_code same_error;
    // When both paths are the same folder the releases are already in place, and copying would
    // read and write the same files. The existence test comes first because a new output folder
    // has nothing to compare.
    if (fs::exists(out) && fs::equivalent(previous, out, same_error)) return;
    fs::create_directories(out);
    platform::copy_tree_keeping_times(previous, out);
}

// Blobs are written once: the same bytes always have the same key.
bool store_blob(const fs::path& out, const fs::path& source, const update::ReleaseFile& file) {
    const fs::path target = out / platform::path_from_utf8(update::blob_key_for_sha256(file.sha256));
    std::error_code error;
    // An existing blob is accepted by its size, without hashing it again; one of another size is
    // replaced.
    if (fs::is_regular_file(target, error) &&
        fs::file_size(target, error) == static_cast<std::uintmax_t>(file.size))
        return false;
    fs::create_directories(target.parent_path());
    // The copy is made under a temporary name and renamed once its hash matches, so a half-written
    // file never appears under the final key.
    const fs::path partial = target.string() + ".partial";
    fs::copy_file(source, partial, fs::copy_options::overwrite_existing);
    // Hashes the copy, not the source, so a file that changed after build_release_files listed it
    // is caught before it gets a key that does not match its bytes.
    if (update::sha256_file(partial) != file.sha256) {
        fs::remove(partial, error);
        throw PublishError("file changed while publishing: " + file.path);
    }
    fs::rename(partial, target);
    return true;
}

update::FullPackage store_package(const PublishRequest& request) {
    if (request.package.empty()) return {};
    if (!fs::is_regular_file(request.package))
        throw PublishError("no package at " + platform::utf8_of(request.package));
    // The key comes from the file name alone, so a package with the same name as an earlier one
    // replaces it.
    const std::string key =
        std::string(RELEASE_ROOT) + "/packages/" + platform::utf8_of(request.package.filename());
    const fs::path target = request.out / platform::path_from_utf8(key);
    fs::create_directories(target.parent_path());
    fs::copy_file(request.package, target, fs::copy_options::overwrite_existing);
    // Hash and size are taken from the stored copy, so they describe the bytes that will be
    // served.
    return {joined_url(request.base_url, key), update::sha256_file(target),
            static_cast<std::int64_t>(fs::file_size(target))};
}

}  // namespace

std::vector<std::string> published_versions(const fs::path& out) {
    std::vector<std::string> versions;
    std::error_code error;
    if (!fs::is_directory(releases_dir(out), error)) return versions;
    for (const auto& entry : fs::directory_iterator(releases_dir(out))) {
        // A folder without a manifest is not counted as a release, since no route could be
        // computed from it.
        if (fs::is_regular_file(entry.path() / "manifest.json"))
            versions.push_back(platform::utf8_of(entry.path().filename()));
    }
    // Compared as versions because plain text order would put 1.10 before 1.9.
    std::sort(versions.begin(), versions.end(), [](const std::string& a, const std::string& b) {
        return update::VersionKey(a) < update::VersionKey(b);
    });
    return versions;
}

PublishResult publish_release(const PublishRequest& request) {
    // The input checks come before the first write, so a bad version, base URL or tree leaves the
    // output folder untouched.
    require_plain_version(request.version);
    if (request.base_url.empty())
        throw PublishError("a base URL is needed: the documents carry absolute addresses");
    if (!fs::is_directory(request.tree))
        throw PublishError("no install tree at " + platform::utf8_of(request.tree));
    copy_earlier_releases(request.previous, request.out);
    fs::create_directories(request.out);

    PublishResult result;
    std::vector<update::ReleaseFile> files = update::build_release_files(request.tree);
    if (files.empty()) throw PublishError("the install tree holds no release file");
    for (auto& file : files) {
        if (store_blob(request.out, update::install_path_of(request.tree, file.path), file))
            ++result.new_blobs;
        // The URL has to be set before manifest_to_dict reads the list below.
        file.url = update::blob_url_for_sha256(request.base_url, file.sha256);
    }
    result.files = files.size();

    const update::FullPackage package = store_package(request);
    const ordered_json manifest = update::manifest_to_dict(request.version, files, package);
    const std::string manifest_key =
        std::string(RELEASE_ROOT) + "/releases/" + request.version + "/manifest.json";

    std::vector<std::string> retained = published_versions(request.out);
    // Publishing a version again finds its own manifest in the folder. Removing it avoids a
    // duplicate in the list below and a route from the version to itself.
    std::erase(retained, request.version);
    std::vector<std::string> all = retained;
    all.push_back(request.version);
    result.minimum_supported_version =
        update::minimum_supported_from_retained_versions(all, request.back_versions);

    // A route from every retained version that is still supported; older ones are told to
    // install the complete package.
    update::RoutesIndex index;
    for (const auto& from : retained) {
        if (update::VersionKey(from) < update::VersionKey(result.minimum_supported_version)) continue;
        // Skips retained versions that are not older than the new one: publishing 1.2 into a
        // folder that holds 1.3 creates no route from 1.3 down to 1.2.
        if (!(update::VersionKey(from) < update::VersionKey(request.version))) continue;
        const ordered_json old_manifest =
            update::load_manifest(releases_dir(request.out) / from / "manifest.json");
        const std::string folder = route_folder(from, request.version);
        // The callback supplies the address of each bucket's delta. It uses the same folder and
        // file name as the loop below, so the links in the route match the files written.
        update::RoutePlan plan = update::plan_update_route(
            from, request.version, old_manifest, manifest, [&](const std::string& bucket) {
                return joined_url(request.base_url, folder + "/" + bucket + ".json");
            });
        for (const auto& [bucket, delta] : plan.deltas)
            update::save_manifest(request.out / platform::path_from_utf8(folder + "/" + bucket + ".json"),
                                  update::component_delta_to_dict(delta));
        update::save_manifest(request.out / platform::path_from_utf8(folder + "/route.json"),
                              update::route_to_dict(plan.route));
        index.routes.push_back({from, joined_url(request.base_url, folder + "/route.json")});
        result.routed_from.push_back(from);
    }

    // Documents last, the update information at the very end: a client that reads it finds
    // everything it points to.
    result.manifest = request.out / platform::path_from_utf8(manifest_key);
    update::save_manifest(result.manifest, manifest);
    const std::string routes_key = std::string(RELEASE_ROOT) + "/routes.json";
    update::save_manifest(request.out / platform::path_from_utf8(routes_key),
                          update::routes_index_to_dict(index));

    ordered_json latest = ordered_json::object();
    latest["latest_version"] = request.version;
    latest["minimum_supported_version"] = result.minimum_supported_version;
    latest["force_update"] = request.force_update;
    // Without a package the URL is empty, and package_type below follows it.
    latest["download_url"] = package.url;
    latest["release_notes_url"] = "";
    latest["manifest_url"] = joined_url(request.base_url, manifest_key);
    latest["full_manifest_url"] = joined_url(request.base_url, manifest_key);
    latest["routes_url"] = joined_url(request.base_url, routes_key);
    latest["package_type"] = package.url.empty() ? "" : "installer";
    latest["sha256"] = package.sha256;
    latest["size"] = package.size;
    latest["message"] = request.message;
    update::save_manifest(request.out / "updates" / "latest.json", latest);
    return result;
}

}  // namespace vantora::release_publish
