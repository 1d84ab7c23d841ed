#include "update/update_client.h"

#include "cloud/http_transport.h"
#include "platform/diagnostic_log.h"
#include "platform/file_copy.h"
#include "platform/file_replace.h"
#include "platform/json_fields.h"
#include "platform/local_time.h"
#include "platform/powershell_path.h"
#include "platform/sha256.h"
#include "platform/utf8_path.h"
#include "update/contained_path.h"
#include "update/install_mode.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <system_error>

namespace vantora::update {

namespace fs = std::filesystem;
using platform::utf8_of;

namespace {

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters pass through untouched.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

void report(const ProgressCallback& progress, const std::string& text) {
    if (progress) progress(text);
}

// An empty fetcher means the real network with fetch_json's default time limit. Callers resolve it
// once and pass the result on, so nested fetches use the same source.
JsonFetcher or_default(const JsonFetcher& fetch) {
    if (fetch) return fetch;
    return [](const std::string& url) { return fetch_json(url); };
}

// The order of the arguments is the order of preference. The views only have to live for the call,
// since the winner is copied; if all are empty, so is the result.
std::string first_non_empty(std::initializer_list<std::string_view> texts) {
    for (const auto text : texts)
        if (!text.empty()) return std::string(text);
    return {};
}

// The error_code overload makes a path that is missing or cannot be queried a plain false instead
// of an exception. Links are followed.
bool is_regular(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

fs::path updater_program_in(const fs::path& folder) { return folder / std::string(UPDATER_PROGRAM_NAME); }

// Splits the clock into a calendar day and the time since that day's midnight. The fraction is
// padded to six digits: 120 microseconds past a second ends in .000120+00:00.
std::string utc_now_iso() {
    using namespace std::chrono;
    const auto now = floor<microseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss<microseconds> time{now - day};
    char text[48];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%06lld+00:00", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
        static_cast<long long>(time.seconds().count()), static_cast<long long>(time.subseconds().count()));
    return text;
}

// Local time, for people reading the log. The text needs 20 bytes with its terminator for a
// four-digit year, so the buffer has room to spare.
std::string local_now_text() {
    const std::tm fields = platform::local_calendar_time(std::chrono::system_clock::now());
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
    return text;
}

// Starts from an empty folder, so files of an earlier attempt cannot mix with the new ones.
void recreate_folder(const fs::path& folder) {
    platform::remove_tree(folder);
    fs::create_directories(folder);
}

// Callers run this before they clear a folder, drop metadata or download anything, so a list with
// a missing URL fails while the disk is still as it was.
void require_urls(const std::vector<ReleaseFile>& files, const std::string& message) {
    for (const auto& file : files)
        if (file.url.empty()) throw UpdatePreparationError(message + file.path);
}

// The installed updater is replaced before it is started; until the new one runs, the old one
// waits in the staging root.
fs::path keep_copy(const fs::path& program, const fs::path& staging_root) {
    fs::create_directories(staging_root);
    const fs::path copy = staging_root / ("previous-" + std::string(UPDATER_PROGRAM_NAME));
    platform::remove_tree(copy);
    platform::copy_file_keeping_times(program, copy);
    return copy;
}

void put_back(const fs::path& copy, const fs::path& program) {
    fs::path temporary = program;
    temporary += ".restore";
    platform::remove_tree(temporary);
    platform::copy_file_keeping_times(copy, temporary);
    platform::replace_file(temporary, program);
    std::error_code ignored;
    fs::remove(copy, ignored);
}

// One file after another. The first failure throws and leaves the files fetched before it in the
// folder.
void download_all(const std::vector<ReleaseFile>& files, const fs::path& folder) {
    for (const auto& file : files) download_release_file(file, folder);
}

}  // namespace

// The slash in the prefix keeps out a sibling whose name merely begins with the folder's name.
// Unlike is_updater_file, the comparison respects case.
bool is_internal_file(std::string_view manifest_path) {
    const std::string path = normalize_manifest_path(manifest_path);
    return path == INTERNAL_DIR_NAME || path.starts_with(std::string(INTERNAL_DIR_NAME) + "/");
}

// Compares the whole path, so a program of the same name inside a subfolder does not count.
bool is_updater_file(std::string_view manifest_path) {
    return lowered(normalize_manifest_path(manifest_path)) == lowered(UPDATER_PROGRAM_NAME);
}

// --- network ------------------------------------------------------------------------------

ordered_json fetch_json(const std::string& url, long timeout_seconds, std::stop_token stop) {
    // Transport, status and parsing all sit in one try block, so a caller sees a single exception
    // type whichever step failed. The cause is appended to the message, for example "HTTP 404 Not
    // Found".
    try {
        cloud::HttpRequest request;
        request.url = url;
        request.timeout_seconds = timeout_seconds;
        request.stop = std::move(stop);
        const cloud::HttpResponse response = cloud::perform_http_request(request);
        if (response.status < 200 || response.status >= 300) {
            std::string text = "HTTP " + std::to_string(response.status);
            if (!response.reason.empty()) text += " " + response.reason;
            throw std::runtime_error(text);
        }
        return ordered_json::parse(response.body);
    } catch (const std::exception& error) {
        throw UpdatePreparationError(std::string("更新元数据下载失败：") + error.what());
    }
}

void download_file(const std::string& url, const fs::path& destination, const std::string& expected_sha256,
                   long timeout_seconds, std::int64_t expected_size, std::stop_token stop,
                   const BeforeReplace& before_replace, const DownloadProgress& on_bytes) {
    if (destination.has_parent_path()) fs::create_directories(destination.parent_path());
    fs::path temporary = destination;
    temporary += ".download";
    // Whatever an earlier attempt left there, a link included, is replaced, never written through.
    fs::remove(temporary);

    std::vector<char> buffer(DOWNLOAD_PIECE);
    std::ofstream out;
    out.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    out.open(temporary, std::ios::binary | std::ios::trunc);
    if (!out)
        throw fs::filesystem_error("cannot create file", temporary,
                                   std::error_code(errno, std::generic_category()));

    Sha256Hasher hasher;
    std::int64_t received = 0;
    bool too_long = false;
    bool write_failed = false;
    cloud::HttpRequest request;
    request.url = url;
    request.timeout_seconds = timeout_seconds;
    request.stop = std::move(stop);
    const std::int64_t size_limit = expected_size >= 0 ? expected_size : UNSIZED_DOWNLOAD_LIMIT;
    request.download_size_limit = static_cast<std::uint64_t>(size_limit);
    request.on_body = [&](std::string_view piece) {
        if (received + static_cast<std::int64_t>(piece.size()) > size_limit) {
            too_long = true;
            return false;
        }
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (!out) {
            write_failed = true;
            return false;
        }
        hasher.update(piece);
        received += static_cast<std::int64_t>(piece.size());
        // Inside the transfer: a failing report must neither end it nor unwind through it.
        if (on_bytes) {
            try {
                on_bytes(received, expected_size);
            } catch (...) {
                platform::diagnostic_caught("update", "download progress callback failed");
            }
        }
        return true;
    };

    const auto discard = [&] {
        out.close();
        std::error_code ignored;
        fs::remove(temporary, ignored);
    };
    cloud::HttpResponse response;
    try {
        response = cloud::perform_http_request(request);
    } catch (const cloud::HttpTransportError&) {
        out.close();
        if (write_failed)
            throw fs::filesystem_error("cannot write file", temporary,
                                       std::make_error_code(std::errc::io_error));
        if (too_long) {
            discard();
            throw UpdatePreparationError("更新文件校验失败：" + url);
        }
        throw UpdatePreparationError("更新文件下载失败：" + url);
    }
    out.close();
    if (!out)
        throw fs::filesystem_error("cannot write file", temporary, std::make_error_code(std::errc::io_error));
    if (response.status < 200 || response.status >= 300)
        throw UpdatePreparationError("更新文件下载失败：" + url);

    const bool size_wrong = expected_size >= 0 && received != expected_size;
    if (size_wrong || (!expected_sha256.empty() && hasher.final_hex() != lowered(expected_sha256))) {
        discard();
        throw UpdatePreparationError("更新文件校验失败：" + url);
    }
    try {
        if (before_replace) before_replace(temporary);
    } catch (...) {
        discard();
        throw;
    }
    platform::replace_file(temporary, destination);
}

void download_release_file(const ReleaseFile& file, const fs::path& folder, std::stop_token stop,
                           const DownloadProgress& on_bytes) {
    fs::create_directories(folder);
    const fs::path root = fs::canonical(folder);
    const auto target = resolve_inside(root, file.path);
    if (!target) throw UpdatePreparationError("更新文件路径超出目标目录：" + file.path);
    const bool existed = fs::exists(fs::symlink_status(*target));
    const std::string install_path = normalize_manifest_path(target->lexically_relative(root));
    download_file(
        file.url, *target, file.sha256, DOWNLOAD_TIMEOUT_SECONDS, file.size, std::move(stop),
        [&](const fs::path& written) {
            give_install_mode(written, *target, file.executable, existed, install_path);
        },
        on_bytes);
}

// --- routes -------------------------------------------------------------------------------

RouteFiles expand_route_files(const ordered_json& route_document, const JsonFetcher& fetch) {
    const JsonFetcher fetcher = or_default(fetch);
    const UpdateRoute route = load_update_route(route_document);
    std::vector<ReleaseFile> listed = route.normal_files;
    std::vector<std::string> removed = route.removed_files;
    // A component of type "file" is itself a release file and goes through the same validation as
    // a one-element list. Any other type costs one more fetch, for the delta that lists its added
    // and removed files.
    for (const auto& component : route.component_updates) {
        if (platform::text_of(component, "type") == "file") {
            for (auto& file : validate_release_file_items(ordered_json::array({component})))
                listed.push_back(std::move(file));
        } else {
            ComponentDelta delta = load_component_delta(fetcher(platform::text_of(component, "delta_url")));
            for (auto& file : delta.files) listed.push_back(std::move(file));
            for (auto& path : delta.removed_files) removed.push_back(std::move(path));
        }
    }
    // One entry per path, the last one winning. Component files were appended after the normal
    // ones, so if both name "a.dll" the component's entry stays. The map also puts the result in
    // path order.
    std::map<std::string, ReleaseFile> by_path;
    for (auto& file : listed) {
        // The key is copied out first because the same call moves the file it comes from.
        std::string path = file.path;
        by_path.insert_or_assign(std::move(path), std::move(file));
    }
    RouteFiles result;
    for (auto& [path, file] : by_path) result.files.push_back(std::move(file));
    // unique drops only neighbouring duplicates, so the sort has to come before it.
    std::sort(removed.begin(), removed.end());
    removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
    result.removed_files = std::move(removed);
    return result;
}

// Returns the route document as fetched, not expanded, because callers also read "to_version" from
// it. An unreadable index, a version without an entry and an entry without a URL each end in their
// own message; the second sends the user to the index's support address, or to the built-in one if
// the index has none.
ordered_json route_for_current_version(const ordered_json& routes_index, const std::string& installed_version,
                                       const JsonFetcher& fetch) {
    const std::optional<RoutesIndex> index = read_routes_index(routes_index);
    if (!index) throw UpdatePreparationError("更新路线表格式不正确");
    const RouteEntry* entry = index->find(installed_version);
    if (!entry) {
        const std::string support =
            index->support_url.empty() ? std::string(SUPPORT_URL) : index->support_url;
        throw UpdatePreparationError("当前客户端版本过旧，无法在线升级。请到 " + support +
                                     " 下载最新版或联系客服。");
    }
    if (entry->route_url.empty()) throw UpdatePreparationError("更新路线缺少下载地址");
    return or_default(fetch)(entry->route_url);
}

// --- verification of installed files -----------------------------------------------------

void to_json(nlohmann::json& out, const FileAnomaly& anomaly) {
    // Both overloads are needed: nlohmann::json and ordered_json are different types, and the
    // library picks the conversion by the type being filled.
    out = {{"path", anomaly.path}, {"reason", anomaly.reason}};
}
void to_json(ordered_json& out, const FileAnomaly& anomaly) {
    out = {{"path", anomaly.path}, {"reason", anomaly.reason}};
}

namespace {

// The files the client and its updater need to run. Paths are compared exactly, in the manifest's
// form with forward slashes.
bool is_key_file(const std::string& path) {
    if (path == CLIENT_EXECUTABLE_NAME || path == UPDATER_PROGRAM_NAME || path == UPDATER_SCRIPT_NAME)
        return true;
    for (const auto name : UPDATER_RUNTIME_REQUIRED_INTERNAL_FILES)
        if (path == std::string(INTERNAL_DIR_NAME) + "/" + std::string(name)) return true;
    return false;
}

// One window of the read rate; it carries over from file to file.
struct RateWindow {
    std::chrono::steady_clock::time_point start;
    double bytes = 0;
};

double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Asks again once a second, so the end of a pause is noticed up to a second late. Sleeping goes
// through timing, as the throttling does, so both follow the same clock. An empty check never
// waits.
void wait_while_paused(const PauseCheck& pause, const Timing& timing) {
    while (pause && pause()) timing.sleep(std::chrono::seconds(1));
}

// Hashes a file in chunks while holding the average read rate near the limit. The window belongs
// to the caller, so many small files are slowed like one large file instead of each starting with
// a fresh allowance.
std::string throttled_sha256(const fs::path& path, std::size_t chunk_size, double limit, RateWindow& window,
                             const PauseCheck& pause, const Timing& timing) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("cannot open file", path, std::error_code(errno, std::generic_category()));
    std::vector<char> chunk(chunk_size);
    Sha256Hasher hasher;
    for (;;) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto count = in.gcount();
        // A short last chunk sets the stream's fail state but still has a count, so it is hashed,
        // and the next read gives 0. A read error also ends the loop here, which is why bad() is
        // tested afterwards.
        if (count <= 0) break;
        wait_while_paused(pause, timing);
        window.bytes += static_cast<double>(count);
        // The lower bound avoids a division by zero when the first chunk arrives within the same
        // clock tick.
        const double elapsed = std::max(0.001, seconds_between(window.start, timing.now()));
        if (window.bytes / elapsed > limit) {
            // Sleeps for the time by which reading is ahead of the limit. At 1,000,000 bytes a
            // second, 300,000 bytes after 0.1 s give 0.3 - 0.1 = 0.2 s. 600,000 bytes would give
            // 0.5 s and are cut to 0.25 s; the rest is made up on later chunks, with the pause
            // check in between.
            const double wait = std::min(window.bytes / limit - elapsed, 0.25);
            timing.sleep(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(wait)));
        }
        const auto now = timing.now();
        // Starts afresh after a second. Without this, a long pause would count as unused allowance
        // and be followed by a burst at full speed.
        if (seconds_between(window.start, now) >= 1.0) window = {now, 0};
        hasher.update(chunk.data(), static_cast<std::size_t>(count));
    }
    if (in.bad())
        throw fs::filesystem_error("cannot read file", path, std::make_error_code(std::errc::io_error));
    return hasher.final_hex();
}

}  // namespace

std::vector<FileAnomaly> verify_manifest_files(const fs::path& install_dir, const ordered_json& manifest,
                                               const PauseCheck& pause, double bytes_per_second,
                                               std::size_t chunk_size, const Timing& timing) {
    std::vector<ReleaseFile> files = validate_manifest(manifest);
    // Puts the files needed to run in front, so damage to them is found early in a slow check.
    // Within each group the order is by path, which keeps the report stable between runs.
    std::stable_sort(files.begin(), files.end(), [](const ReleaseFile& a, const ReleaseFile& b) {
        const bool a_key = is_key_file(a.path);
        const bool b_key = is_key_file(b.path);
        if (a_key != b_key) return a_key;
        return a.path < b.path;
    });
    // Both values are raised to a minimum: a limit of zero would divide by zero in the throttle,
    // and a chunk of zero bytes would read nothing.
    const double limit = std::max(1.0, bytes_per_second);
    const std::size_t chunk = std::max(chunk_size, VERIFY_MIN_CHUNK_SIZE);
    RateWindow window{timing.now(), 0};

    std::vector<FileAnomaly> anomalies;
    for (const auto& file : files) {
        wait_while_paused(pause, timing);
        const fs::path local = install_path_of(install_dir, file.path);
        std::error_code error;
        // The tests run from cheap to dear, and the first that fails ends the work on that file,
        // so a file appears at most once in the result and only files of the right size are read.
        if (!fs::is_regular_file(local, error)) {
            anomalies.push_back({file.path, "missing"});
            continue;
        }
        const auto size = fs::file_size(local, error);
        // A size that cannot be read is reported as a mismatch as well.
        if (error || size != static_cast<std::uintmax_t>(file.size)) {
            anomalies.push_back({file.path, "size_mismatch"});
            continue;
        }
        // A file that cannot be opened or read throws here and ends the whole verification; it is
        // not recorded as an anomaly.
        if (throttled_sha256(local, chunk, limit, window, pause, timing) != lowered(file.sha256))
            anomalies.push_back({file.path, "sha256_mismatch"});
    }
    return anomalies;
}

// --- the updater runtime ------------------------------------------------------------------

fs::path staging_root_of(const fs::path& data_dir) { return data_dir / std::string(STAGING_ROOT_DIR_NAME); }

fs::path updater_runtime_dir(const fs::path& staging_root) {
    return staging_root / std::string(UPDATER_RUNTIME_DIR_NAME);
}

fs::path updater_runtime_metadata_path(const fs::path& runtime_dir) {
    return runtime_dir / std::string(UPDATER_RUNTIME_METADATA);
}

// Answers false instead of throwing when the metadata cannot be loaded, so callers can simply
// rebuild. Without a client_version the recorded version is not compared. Only the updater program
// is hashed; the required internal files are tested for presence.
bool is_updater_runtime_valid(const fs::path& runtime_dir, const std::optional<std::string>& client_version) {
    ordered_json metadata;
    try {
        metadata = load_manifest(updater_runtime_metadata_path(runtime_dir));
    } catch (const std::exception&) {
        return false;
    }
    if (!metadata.is_object()) return false;
    if (client_version && platform::text_of(metadata, "client_version") != *client_version) return false;
    const fs::path program = updater_program_in(runtime_dir);
    if (!is_regular(program)) return false;
    for (const auto name : UPDATER_RUNTIME_REQUIRED_INTERNAL_FILES)
        if (!is_regular(runtime_dir / std::string(INTERNAL_DIR_NAME) / std::string(name))) return false;
    const std::string recorded = platform::text_of(metadata, "updater_sha256");
    if (recorded.empty()) return true;
    try {
        return sha256_file(program) == lowered(recorded);
    } catch (const std::exception&) {
        return false;
    }
}

// Call this after the files are in place: the hash is taken from the program in runtime_dir, and
// the metadata file is what lets the folder pass is_updater_runtime_valid.
void write_updater_runtime_metadata(const fs::path& runtime_dir, const std::string& client_version) {
    const fs::path program = updater_program_in(runtime_dir);
    ordered_json metadata = ordered_json::object();
    metadata["format"] = 1;
    metadata["client_version"] = client_version;
    metadata["updater_sha256"] = is_regular(program) ? sha256_file(program) : std::string();
    metadata["created_at"] = utc_now_iso();
    save_manifest(updater_runtime_metadata_path(runtime_dir), metadata);
}

// Copies the installed updater and its internal folder into a sibling folder and swaps that in at
// the end. Both sources are checked before anything is removed, so an incomplete installation does
// not cost the existing runtime.
fs::path rebuild_updater_runtime(const fs::path& install_dir, const fs::path& runtime_dir,
                                 const std::string& client_version, const ProgressCallback& progress) {
    const fs::path program = updater_program_in(install_dir);
    if (!is_regular(program)) throw UpdatePreparationError("缺少可视化更新程序：" + utf8_of(program));
    const fs::path internal = install_dir / std::string(INTERNAL_DIR_NAME);
    std::error_code ignored;
    if (!fs::is_directory(internal, ignored))
        throw UpdatePreparationError("缺少更新器运行目录：" + utf8_of(internal));
    report(progress, "正在重建更新组件运行环境...");

    // A sibling of the target stays on the same volume, where the final step is a rename and not a
    // second copy.
    fs::path temporary = runtime_dir;
    temporary += ".rebuild";
    recreate_folder(temporary);
    platform::copy_file_keeping_times(program, updater_program_in(temporary));
    platform::copy_tree_keeping_times(internal, temporary / std::string(INTERNAL_DIR_NAME));
    // Written before the rename, so the metadata and the files it vouches for appear under the
    // final name together.
    write_updater_runtime_metadata(temporary, client_version);

    // A rename onto a folder with content fails, so the old runtime has to go first. If the
    // process ends between the two steps there is no runtime, and the next ensure_updater_runtime
    // builds one.
    platform::remove_tree(runtime_dir);
    fs::rename(temporary, runtime_dir);
    return runtime_dir;
}

// Without a version, a runtime of whatever version is accepted, and a rebuild records an empty
// one. A later call that names a version will not match that and rebuilds again.
fs::path ensure_updater_runtime(const fs::path& install_dir, const fs::path& staging_root,
                                const std::optional<std::string>& client_version,
                                const ProgressCallback& progress) {
    const fs::path runtime = updater_runtime_dir(staging_root);
    if (is_updater_runtime_valid(runtime, client_version)) return runtime;
    return rebuild_updater_runtime(install_dir, runtime, client_version.value_or(std::string()), progress);
}

std::string maintain_updater_runtime(const fs::path& install_dir, const fs::path& staging_root,
                                     const std::optional<std::string>& client_version) {
    std::string result;
    try {
        fs::create_directories(staging_root);
        if (is_updater_runtime_valid(updater_runtime_dir(staging_root), client_version)) {
            result = "updater-runtime valid";
        } else {
            ensure_updater_runtime(install_dir, staging_root, client_version);
            result = "updater-runtime rebuilt";
        }
    } catch (const std::exception& error) {
        result = std::string("updater-runtime maintenance failed: ") + error.what();
    }
    try {
        std::string line = result;
        std::replace(line.begin(), line.end(), '\n', ' ');
        std::replace(line.begin(), line.end(), '\r', ' ');
        std::ofstream log(staging_root / std::string(UPDATER_RUNTIME_LOG), std::ios::binary | std::ios::app);
        log << "[" << local_now_text() << "] " << line << "\n";
    } catch (...) {
        platform::diagnostic_caught("update", "maintenance log not written");
        // The log is a help for support; maintenance never fails because of it.
    }
    return result;
}

void sync_updater_runtime_files(const fs::path& runtime_dir, const std::vector<ReleaseFile>& files,
                                const std::string& target_version, const ProgressCallback& progress,
                                const DownloadProgress& on_bytes) {
    std::vector<ReleaseFile> selected;
    for (const auto& file : files)
        if (is_updater_file(file.path) || is_internal_file(file.path)) selected.push_back(file);
    require_urls(selected, "manifest 缺少文件下载地址：");
    // Half a sync must not pass for a valid runtime of this version: without metadata the
    // next maintenance rebuilds it from the installed files.
    std::error_code ignored;
    fs::remove(updater_runtime_metadata_path(runtime_dir), ignored);
    const std::size_t count = selected.size();
    DownloadTally tally(selected, on_bytes);
    for (std::size_t i = 0; i < count; ++i) {
        report(progress, "正在同步更新组件 " + std::to_string(i + 1) + "/" + std::to_string(count) + "...");
        download_release_file(selected[i], runtime_dir, {}, tally.next_file());
    }
    write_updater_runtime_metadata(runtime_dir, target_version);
}

void update_installed_updater(const fs::path& install_dir, const std::vector<ReleaseFile>& files,
                              const ProgressCallback& progress, const DownloadProgress& on_bytes) {
    const auto updater = std::find_if(files.begin(), files.end(),
                                      [](const ReleaseFile& f) { return is_updater_file(f.path); });
    if (updater == files.end()) return;
    if (updater->url.empty()) throw UpdatePreparationError("manifest 缺少文件下载地址：" + updater->path);
    report(progress, "正在升级更新组件...");
    DownloadTally tally({*updater}, on_bytes);
    download_release_file(*updater, install_dir, {}, tally.next_file());
}

// --- starting the update wizard ---------------------------------------------------------

UpdateFileSet determine_update_files(const UpdateWizardRequest& request, const JsonFetcher& fetch) {
    const JsonFetcher fetcher = or_default(fetch);
    UpdateFileSet set;
    // A route lists the changes from one version to another and never looks at the installed
    // files, so it needs a known current version and is no use for a repair. The manifest path
    // below measures the files in install_dir instead.
    if (!request.routes_url.empty() && !request.current_version.empty() && !request.force_full_repair) {
        const ordered_json route =
            route_for_current_version(fetcher(request.routes_url), request.current_version, fetcher);
        RouteFiles expanded = expand_route_files(route, fetcher);
        set.files = std::move(expanded.files);
        set.removed_files = std::move(expanded.removed_files);
        // The version named by the route comes first, then the one the caller asked for; "latest"
        // keeps the field from being empty.
        set.version =
            first_non_empty({platform::text_of(route, "to_version"), request.target_version, "latest"});
        set.from_route = true;
        return set;
    }
    const std::string& url =
        request.full_manifest_url.empty() ? request.manifest_url : request.full_manifest_url;
    const ReleaseManifest manifest = read_release_manifest(fetcher(url));
    // The set may come out empty when the installed files already match. removed_files stays empty
    // on this path, since only routes list removals.
    set.files = files_needing_update(request.install_dir, manifest.files);
    set.version = first_non_empty({manifest.version, request.target_version, "latest"});
    set.full_package = manifest.full_package;
    set.min_updater_version = manifest.min_updater_version;
    return set;
}

std::vector<std::string> update_wizard_arguments(const fs::path& program, const UpdateWizardRequest& request,
                                                 long long wait_pid) {
    std::vector<std::string> argv = {utf8_of(program),
                                     "--install-dir",
                                     utf8_of(request.install_dir),
                                     "--staging-root",
                                     utf8_of(request.staging_root),
                                     "--manifest-url",
                                     request.manifest_url,
                                     "--wait-pid",
                                     std::to_string(wait_pid)};
    // Drops the option together with its empty value, so no option is followed by a blank
    // argument.
    const auto add = [&](const char* option, const std::string& value) {
        if (value.empty()) return;
        argv.push_back(option);
        argv.push_back(value);
    };
    // A forced repair withholds the routes URL and sends a bare switch instead, so the wizard
    // makes the same choice as determine_update_files.
    if (!request.force_full_repair) add("--routes-url", request.routes_url);
    add("--full-manifest-url", request.full_manifest_url);
    if (request.force_full_repair) argv.push_back("--force-full-repair");
    add("--download-url", request.download_url);
    add("--current-version", request.current_version);
    add("--target-version", request.target_version);
    return argv;
}

void start_update_wizard(const UpdateWizardRequest& request, const ProgressCallback& progress,
                         const ProcessLauncher& launch, const JsonFetcher& fetch,
                         const DownloadProgress& on_bytes) {
    const fs::path installed = updater_program_in(request.install_dir);
    if (!is_regular(installed)) throw UpdatePreparationError("缺少可视化更新程序：" + utf8_of(installed));
    report(progress, "正在获取更新信息...");
    const UpdateFileSet set = determine_update_files(request, fetch);

    fs::path program = installed;
    std::optional<fs::path> previous_updater;
    const bool touches_runtime = std::any_of(set.files.begin(), set.files.end(),
                                             [](const ReleaseFile& f) { return is_internal_file(f.path); });
    if (touches_runtime) {
        // The wizard must not run from the folder it is about to replace.
        report(progress, "正在准备安全更新环境...");
        const std::optional<std::string> current = request.current_version.empty()
                                                       ? std::nullopt
                                                       : std::optional<std::string>(request.current_version);
        const fs::path runtime =
            ensure_updater_runtime(request.install_dir, request.staging_root, current, progress);
        report(progress, "正在同步更新组件...");
        sync_updater_runtime_files(runtime, set.files, set.version, progress, on_bytes);
        program = updater_program_in(runtime);
    } else if (std::any_of(set.files.begin(), set.files.end(),
                           [](const ReleaseFile& f) { return is_updater_file(f.path); })) {
        previous_updater = keep_copy(installed, request.staging_root);
        update_installed_updater(request.install_dir, set.files, progress, on_bytes);
    }

    report(progress, "正在启动更新程序...");
    platform::LaunchOptions options;
    // Not the install directory: a running program's current folder could not be replaced.
    options.working_directory = program.parent_path();
    const auto argv = update_wizard_arguments(program, request, platform::current_process_id());
    try {
        if (launch)
            launch(argv, options);
        else
            platform::launch_detached(argv, options);
    } catch (const std::exception& error) {
        // The install must run as it did before the attempt, so that the next one can start.
        std::string advice =
            "客户端没有改动，可以照常使用。请稍后重试；若仍然失败，请下载完整安装包重新安装。";
        if (previous_updater) {
            try {
                put_back(*previous_updater, installed);
            } catch (const std::exception&) {
                advice = "请下载完整安装包重新安装客户端。";
            }
        }
        const auto* system = dynamic_cast<const std::system_error*>(&error);
        throw UpdatePreparationError("无法启动更新程序 " + utf8_of(program) + "（" +
                                     (system ? system->code().message() : std::string(error.what())) +
                                     "）。" + advice);
    }
    if (previous_updater) {
        std::error_code ignored;
        fs::remove(*previous_updater, ignored);
    }
}

// --- the silent path ----------------------------------------------------------------------

fs::path staging_folder_for(const fs::path& staging_root, const std::string& version) {
    // Turns a version into a single folder name: "2.1.0" gives "update-2.1.0", while "2/1" is
    // refused because it would name a nested folder. This matters all the more because callers
    // empty the folder before filling it.
    const std::string name = "update-" + version;
    // The cast is needed where char is signed: the bytes of non-ASCII UTF-8 text would be negative
    // there and pass for control characters.
    const bool plain = std::none_of(version.begin(), version.end(), [](char c) {
        return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20;
    });
    if (!plain || !is_safe_manifest_path(name)) throw UpdatePreparationError("更新版本号不正确：" + version);
    return staging_root / platform::path_from_utf8(name);
}

// Everything that can be refused is checked before recreate_folder empties an earlier staging
// folder. Having nothing to update is an exception, so the returned count is at least 1. The
// folder is named after the version passed in, while the staged manifest prefers the one the
// release states.
std::pair<fs::path, std::size_t> prepare_incremental_update(const fs::path& install_dir,
                                                            const fs::path& staging_root,
                                                            const std::string& manifest_url,
                                                            const std::string& version) {
    const ReleaseManifest manifest = read_release_manifest(fetch_json(manifest_url));
    const std::vector<ReleaseFile> needed = files_needing_update(install_dir, manifest.files);
    if (needed.empty()) throw UpdatePreparationError("本地文件已是最新版本。");
    const fs::path folder = staging_folder_for(staging_root, version);
    require_urls(needed, "manifest 缺少文件下载地址：");
    recreate_folder(folder);

    StagedManifest staged;
    staged.version = first_non_empty({manifest.version, version});
    staged.files = needed;
    staged.full_package = manifest.full_package;
    staged.min_updater_version = manifest.min_updater_version;
    // Saved before the downloads, so the presence of manifest.json does not show that the folder
    // is complete. Only a normal return does.
    save_manifest(folder / "manifest.json", staged_manifest_to_dict(staged));
    download_all(needed, folder);
    return {folder, needed.size()};
}

// The route counterpart of prepare_incremental_update. It needs no install directory, because the
// route alone decides the files.
std::pair<fs::path, std::size_t> prepare_route_update(const fs::path& staging_root,
                                                      const std::string& routes_url,
                                                      const std::string& current_version,
                                                      const std::string& target_version) {
    const ordered_json route = route_for_current_version(fetch_json(routes_url), current_version);
    const RouteFiles expanded = expand_route_files(route);
    // Removals alone are still an update, so the returned count can be 0 here.
    if (expanded.files.empty() && expanded.removed_files.empty())
        throw UpdatePreparationError("本地文件已是最新版本。");
    const std::string version =
        first_non_empty({platform::text_of(route, "to_version"), target_version, "latest"});
    const fs::path folder = staging_folder_for(staging_root, version);
    require_urls(expanded.files, "更新路线缺少文件下载地址：");
    recreate_folder(folder);

    StagedManifest staged;
    staged.version = version;
    staged.files = expanded.files;
    staged.removed_files = expanded.removed_files;
    staged.update_mode = "route";
    save_manifest(folder / "manifest.json", staged_manifest_to_dict(staged));
    download_all(expanded.files, folder);
    return {folder, expanded.files.size()};
}

// Prefers the updater program and falls back to the script. Both branches pass the same five
// values under different option names, so a change to one belongs in the other too.
std::vector<std::string> updater_command(const fs::path& install_dir, const fs::path& staging_dir,
                                         const std::string& launch_after, long long wait_pid) {
    const fs::path program = updater_program_in(install_dir);
    const fs::path manifest = staging_dir / "manifest.json";
    const std::string pid = std::to_string(wait_pid);
    if (is_regular(program))
        return {utf8_of(program),  "--install-dir",      utf8_of(install_dir),
                "--staging-dir",   utf8_of(staging_dir), "--manifest",
                utf8_of(manifest), "--wait-pid",         pid,
                "--launch",        launch_after};
    const fs::path script = install_dir / std::string(UPDATER_SCRIPT_NAME);
    // -File has to be the last of PowerShell's own options: what follows the script path is handed
    // to the script as its arguments.
    if (is_regular(script))
        return {platform::windows_powershell_path(),
                "-NoProfile",
                "-WindowStyle",
                "Hidden",
                "-ExecutionPolicy",
                "Bypass",
                "-File",
                utf8_of(script),
                "-InstallDir",
                utf8_of(install_dir),
                "-StagingDir",
                utf8_of(staging_dir),
                "-Manifest",
                utf8_of(manifest),
                "-WaitPid",
                pid,
                "-Launch",
                launch_after};
    throw UpdatePreparationError("缺少更新器：" + utf8_of(program));
}

// Expects a staging folder filled by one of the prepare functions, with its manifest.json. Unlike
// the wizard, this updater starts with no visible window.
void start_updater(const fs::path& install_dir, const fs::path& staging_dir, const std::string& launch_after,
                   const ProcessLauncher& launch) {
    const auto argv = updater_command(install_dir, staging_dir, launch_after, platform::current_process_id());
    platform::LaunchOptions options;
    options.hide_console = true;
    options.hide_window = true;
    if (launch)
        launch(argv, options);
    else
        platform::launch_detached(argv, options);
}

}  // namespace vantora::update
