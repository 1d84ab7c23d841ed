/*
 * Reads, checks, writes and compares the JSON documents that describe a release and the way from
 * one version to another. Reading normalises the file paths, refuses unsafe ones and fills plain
 * structs; the *_to_dict functions turn such structs back into documents. For publishing,
 * build_release_files hashes a folder, changed_and_removed_files compares two manifests and
 * plan_update_route sorts the differences into plain files and components. For an install,
 * files_needing_update compares the listed files with those on the disk. The functions share no
 * mutable state, and much of the code relies on paths being in normalised form with '/' between
 * names.
 */
#include "update/release_manifest.h"
#include "platform/text.h"

#include "platform/json_fields.h"
#include "platform/utf8_path.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>

namespace vantora::update {

namespace fs = std::filesystem;
using platform::path_from_utf8;
using platform::utf8_of;

namespace {

// Upper-case digits fail here, so callers lower the text first.
bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The views point into the caller's text, which must outlive the result. Empty names are skipped:
// "a//b" gives "a" and "b", and an empty text gives no segments.
std::vector<std::string_view> segments_of(std::string_view normalised) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= normalised.size()) {
        const auto slash = normalised.find('/', start);
        const auto end = slash == std::string_view::npos ? normalised.size() : slash;
        if (end > start) out.push_back(normalised.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

// Windows opens these names as devices in any folder and with any extension ("nul.txt").
bool is_windows_device_name(std::string_view segment) {
    // The name is cut at its first dot, not its last, so "nul.tar.gz" is compared as "nul". Spaces
    // before the dot are dropped as well, which makes "nul .txt" a match.
    std::string base = platform::ascii_lower(segment.substr(0, segment.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    static constexpr std::string_view NAMES[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    if (std::find(std::begin(NAMES), std::end(NAMES), base) != std::end(NAMES)) return true;
    if (base.starts_with("com") || base.starts_with("lpt")) {
        const std::string_view number = std::string_view(base).substr(3);
        // Matches com1 to com9 and lpt1 to lpt9, but not com0 or com10. The superscript digits
        // one, two and three count too; they take more than one byte in UTF-8, so they are
        // compared as whole texts.
        return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\u00b9" ||
               number == "\u00b2" || number == "\u00b3";
    }
    return false;
}

std::string in_quotes(std::string_view text) { return "'" + std::string(text) + "'"; }

// "/a/b/" becomes "a/b", and a text of slashes alone becomes empty.
std::string strip_slashes(std::string_view text) {
    const auto first = text.find_first_not_of('/');
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of('/');
    return std::string(text.substr(first, last - first + 1));
}

// Only the end is trimmed, so the double slash after a URL's scheme stays.
std::string without_trailing_slashes(std::string_view text) {
    const auto last = text.find_last_not_of('/');
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

// Path texts as documents carry them: a number counts by its spelling, other kinds as absent.
std::string path_text_of(const ordered_json& object, const char* key) {
    return platform::text_of(object, key);
}

// A size may come as a number or a numeric text; fractions are cut toward zero.
std::optional<std::int64_t> integer_of(const ordered_json& value) {
    // Unsigned values are tested first because is_number_integer is true for them as well; read as
    // signed, one above INT64_MAX would come out negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // 12.9 gives 12. The limit of 9.2e18 lies just under the int64 maximum of about 9.22e18,
        // so the cast below stays within range; infinity and NaN are refused.
        const double number = std::trunc(value.get<double>());
        if (!std::isfinite(number) || number < -9.2e18 || number > 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_string()) {
        std::string text = platform::trim_blanks(value.get_ref<const std::string&>());
        // std::from_chars takes no leading plus, so one is removed by hand. A second one makes the
        // text invalid.
        if (!text.empty() && text.front() == '+') text.erase(0, 1);
        if (text.empty() || text.front() == '+') return std::nullopt;
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // The whole text must be a number: "12" gives 12, while "12.5" and "12 KB" stop early and
        // give nullopt, as does a value too large for int64.
        if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return number;
    }
    return std::nullopt;
}

// The truth of a JSON value as a loosely typed producer means it.
bool truth_of(const ordered_json* value) {
    if (!value || value->is_null()) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number_integer() || value->is_number_unsigned()) return value->get<std::int64_t>() != 0;
    if (value->is_number_float()) return value->get<double>() != 0.0;
    // A string counts by its length and not by what it says, so "0" and "false" are both true.
    if (value->is_string()) return !value->get_ref<const std::string&>().empty();
    if (value->is_array() || value->is_object()) return !value->empty();
    return false;
}

ReleaseFile read_file_entry(const ordered_json& item) {
    if (!item.is_object()) throw ReleaseManifestError("manifest file entry must be an object");
    ReleaseFile file;
    file.path = normalize_manifest_path(path_text_of(item, "path"));
    file.sha256 = platform::ascii_lower(platform::trim_blanks(platform::text_of(item, "sha256")));
    // A missing size stays 0, while one that is present but cannot be read becomes nullopt and is
    // refused below.
    std::optional<std::int64_t> size = 0;
    if (const auto* value = platform::field_of(item, "size")) size = integer_of(*value);
    file.url = platform::trim_blanks(platform::text_of(item, "url"));
    // The check runs on the normalised path, the same text that is stored and later joined to a
    // folder.
    if (!is_safe_manifest_path(file.path))
        throw ReleaseManifestError("unsafe manifest path: " + in_quotes(file.path));
    if (!is_sha256_hex(file.sha256)) throw ReleaseManifestError("invalid sha256 for " + file.path);
    if (!size || *size < 0) throw ReleaseManifestError("invalid size for " + file.path);
    file.size = *size;
    return file;
}

// A missing or null list counts as empty; any other kind than an array breaks the document.
const ordered_json* list_field(const ordered_json& document, const char* key) {
    const auto* value = platform::field_of(document, key);
    if (!value || value->is_null()) return nullptr;
    if (!value->is_array()) throw ReleaseManifestError(std::string(key) + " must be a list");
    return value;
}

std::vector<ReleaseFile> file_items_of(const ordered_json* items) {
    std::vector<ReleaseFile> files;
    if (!items) return files;
    files.reserve(items->size());
    // One bad entry throws and so refuses the whole list; callers never get part of it.
    for (const auto& item : *items) files.push_back(read_file_entry(item));
    return files;
}

std::vector<std::string> removed_items_of(const ordered_json* items) {
    std::vector<std::string> paths;
    if (!items) return paths;
    paths.reserve(items->size());
    for (const auto& item : *items) {
        std::string text;
        if (item.is_string()) {
            text = item.get<std::string>();
        } else if (item.is_number()) {
            // A file may be named by a bare number: 12 in the document becomes the path "12".
            text = item.dump();
        } else if (!item.is_null()) {
            // A list or a flag named as a path is no path at all; never read it as one.
            throw ReleaseManifestError("unsafe removed path: " + in_quotes(item.dump()));
        }
        // A null entry arrives here as an empty text, which is_safe_manifest_path refuses.
        std::string path = normalize_manifest_path(text);
        if (!is_safe_manifest_path(path))
            throw ReleaseManifestError("unsafe removed path: " + in_quotes(path));
        paths.push_back(std::move(path));
    }
    return paths;
}

void require_object(const ordered_json& document, const char* what) {
    if (!document.is_object()) throw ReleaseManifestError(std::string(what) + " must be an object");
}

FullPackage full_package_of(const ordered_json& manifest) {
    FullPackage package;
    package.url = platform::text_of(manifest, "full_package_url");
    package.sha256 = platform::text_of(manifest, "full_package_sha256");
    // Unlike the size of a file entry, a bad one here does not break the document: unreadable and
    // negative sizes both become 0.
    if (const auto* value = platform::field_of(manifest, "full_package_size")) {
        package.size = std::max<std::int64_t>(0, integer_of(*value).value_or(0));
    }
    return package;
}

std::string min_updater_version_of(const ordered_json& manifest) {
    std::string version = platform::text_of(manifest, "min_updater_version");
    // A manifest that asks for no updater version gets the lowest default, "1".
    return version.empty() ? "1" : version;
}

// Release lists are walked in path order; Windows file names ignore letter case.
bool path_before(const std::string& a, const std::string& b) {
    // Comparing name by name keeps a folder's content together: "a/b" sorts before "a-b/c" because
    // "a" is shorter than "a-b". As whole texts they would sort the other way, since '-' comes
    // before '/'.
    const auto sa = segments_of(a);
    const auto sb = segments_of(b);
    return std::lexicographical_compare(
        sa.begin(), sa.end(), sb.begin(), sb.end(), [](std::string_view x, std::string_view y) {
#ifdef _WIN32
            const std::string lx = platform::ascii_lower(x), ly = platform::ascii_lower(y);
            // Plain char may be signed, which would put the bytes of non-ASCII names before the
            // ASCII ones; the casts give the same byte order as the comparison in the other
            // branch.
            return std::lexicographical_compare(
                lx.begin(), lx.end(), ly.begin(), ly.end(),
                [](char p, char q) { return static_cast<unsigned char>(p) < static_cast<unsigned char>(q); });
#else
        return x < y;
#endif
        });
}

}  // namespace

// --- paths ---------------------------------------------------------------------------------

std::string normalize_manifest_path(std::string_view path) {
    // Both kinds of slash separate names, and empty names and "." drop out: "/a\b/./c//" becomes
    // "a/b/c". Nothing is resolved, so ".." stays in the text for is_safe_manifest_path to refuse.
    std::string out;
    out.reserve(path.size());
    std::size_t start = 0;
    const auto flush = [&](std::size_t end) {
        const auto segment = path.substr(start, end - start);
        if (segment.empty() || segment == ".") return;
        if (!out.empty()) out.push_back('/');
        out.append(segment);
    };
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/' || path[i] == '\\') {
            flush(i);
            start = i + 1;
        }
    }
    // The last name has no separator after it, so the loop has not added it yet.
    flush(path.size());
    return out;
}

std::string normalize_manifest_path(const fs::path& path) {
    return normalize_manifest_path(std::string_view(utf8_of(path)));
}

bool is_safe_manifest_path(std::string_view path) {
    const std::string normalised = normalize_manifest_path(path);
    if (normalised.empty()) return false;
    const auto segments = segments_of(normalised);
    for (const auto segment : segments) {
        // Refuses names made up of dots and spaces alone, such as "..", "..." and ". .". A name
        // like "..a" contains another character and passes.
        if (segment.find_first_not_of(". ") == std::string_view::npos || is_windows_device_name(segment))
            return false;
    }
    // There is at least one segment here, because the normalised text is not empty.
    const auto first = segments.front();
    // Drive letters are looked for by hand because std::filesystem knows root names such as "C:"
    // only on Windows. Both "C:/a" and "C:a" are refused on any platform.
    const bool drive = first.size() >= 2 && first[1] == ':' &&
                       ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z'));
    if (drive) return false;
    // The platform's own path rules have the last word on whether the text would start from a root
    // rather than from the folder it is joined to.
    const fs::path native = path_from_utf8(normalised);
    return !native.is_absolute() && !native.has_root_name() && !native.has_root_directory();
}

bool is_excluded_release_path(std::string_view path) {
    const std::string normalised = normalize_manifest_path(path);
    const auto segments = segments_of(normalised);
    for (const auto segment : segments) {
        // A listed name excludes the path at any depth, whether it is a folder on the way or the
        // file itself. The comparison is exact, including letter case, unlike that of the suffixes
        // below.
        if (std::find(EXCLUDED_RELEASE_PARTS.begin(), EXCLUDED_RELEASE_PARTS.end(), segment) !=
            EXCLUDED_RELEASE_PARTS.end()) {
            return true;
        }
    }
    if (segments.empty()) return false;
    const auto name = segments.back();
    const auto dot = name.rfind('.');
    // These names have no suffix to compare: one without a dot, one whose only dot comes first,
    // such as ".env", and one that ends in a dot.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
    // Only the last suffix counts and its letter case does not: "a.tar.GZ" is looked up as ".gz".
    const std::string suffix = platform::ascii_lower(name.substr(dot));
    return std::find(EXCLUDED_RELEASE_SUFFIXES.begin(), EXCLUDED_RELEASE_SUFFIXES.end(), suffix) !=
           EXCLUDED_RELEASE_SUFFIXES.end();
}

bool is_excluded_release_path(const fs::path& path) {
    return is_excluded_release_path(std::string_view(utf8_of(path)));
}

bool is_release_file(const fs::path& file, const fs::path& release_root) {
    // The comparison works on the path text and follows no links. A file outside the root gives a
    // relative path that starts with "..", and one under another root name gives an empty path;
    // both are refused.
    const fs::path relative = fs::absolute(file).lexically_normal().lexically_relative(
        fs::absolute(release_root).lexically_normal());
    if (relative.empty() || *relative.begin() == "..") return false;
    if (is_excluded_release_path(relative)) return false;
    std::error_code error;
    // A file whose status cannot be read is reported as not part of the release instead of
    // throwing.
    return fs::is_regular_file(file, error);
}

fs::path install_path_of(const fs::path& folder, std::string_view manifest_path) {
    // No check is made here, so manifest_path must already have passed is_safe_manifest_path: with
    // an absolute path on its right side, the / operator would drop the folder altogether.
    return folder / path_from_utf8(std::string(manifest_path));
}

// --- object storage keys -------------------------------------------------------------------

std::string quote_key_path(std::string_view path) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    const std::string normalised = normalize_manifest_path(path);
    std::string out;
    // In the worst case each byte turns into three characters, as in "%20".
    out.reserve(normalised.size() * 3);
    for (const char c : normalised) {
        // Encoding goes byte by byte over the UTF-8 text, so "a b" becomes "a%20b" and "é" becomes
        // "%C3%A9". Slashes stay as they are, since they separate the parts of the key. The
        // unsigned type also keeps the shift below from yielding a negative index.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '_' || byte == '.' || byte == '-' ||
                           byte == '~' || byte == '/';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 0x0f]);
        }
    }
    return out;
}

std::string blob_key_for_sha256(std::string_view sha256, std::string_view prefix) {
    const std::string hash = platform::ascii_lower(platform::trim_blanks(sha256));
    if (!is_sha256_hex(hash)) throw ReleaseManifestError("invalid sha256: " + in_quotes(sha256));
    const std::string cleaned_prefix = strip_slashes(normalize_manifest_path(prefix));
    // The key depends on the content alone, so equal files share one key. A hash that starts with
    // "ab12" and the prefix "blobs" give "blobs/ab/ab12...", with the first two digits as a
    // folder.
    const std::string key = hash.substr(0, 2) + "/" + hash;
    return cleaned_prefix.empty() ? key : cleaned_prefix + "/" + key;
}

std::string blob_url_for_sha256(std::string_view base_url, std::string_view sha256, std::string_view prefix) {
    const std::string base = without_trailing_slashes(base_url);
    // Without a base there is no URL, and the hash is then not checked either.
    if (base.empty()) return {};
    return base + "/" + quote_key_path(blob_key_for_sha256(sha256, prefix));
}

// --- documents -----------------------------------------------------------------------------

ordered_json release_file_to_dict(const ReleaseFile& file) {
    // ordered_json keeps keys in the order they are added, so the same data gives the same text.
    // The keys must match those that read_file_entry looks for.
    ordered_json item = ordered_json::object();
    item["path"] = normalize_manifest_path(file.path);
    item["sha256"] = file.sha256;
    item["size"] = file.size;
    item["url"] = file.url;
    return item;
}

ordered_json release_files_to_list(const std::vector<ReleaseFile>& files) {
    ordered_json list = ordered_json::array();
    for (const auto& file : files) list.push_back(release_file_to_dict(file));
    return list;
}

namespace {

// Paths are normalised on the way out too, so a list filled by hand is written in the form the
// readers produce.
ordered_json paths_to_list(const std::vector<std::string>& paths) {
    ordered_json list = ordered_json::array();
    for (const auto& path : paths) list.push_back(normalize_manifest_path(path));
    return list;
}

}  // namespace

ordered_json manifest_to_dict(const std::string& version, const std::vector<ReleaseFile>& files,
                              const FullPackage& full_package, const std::string& min_updater_version) {
    ordered_json manifest = ordered_json::object();
    manifest["version"] = version;
    manifest["format"] = MANIFEST_FORMAT;
    manifest["min_updater_version"] = min_updater_version;
    manifest["full_package_url"] = full_package.url;
    manifest["full_package_sha256"] = full_package.sha256;
    manifest["full_package_size"] = full_package.size;
    manifest["files"] = release_files_to_list(files);
    return manifest;
}

ordered_json staged_manifest_to_dict(const StagedManifest& staged) {
    // A staged manifest is a release manifest with extra keys, so read_release_manifest can read
    // it as well.
    ordered_json manifest =
        manifest_to_dict(staged.version, staged.files, staged.full_package, staged.min_updater_version);
    manifest["removed_files"] = paths_to_list(staged.removed_files);
    // Left out when empty rather than written as an empty text.
    if (!staged.update_mode.empty()) manifest["update_mode"] = staged.update_mode;
    return manifest;
}

ordered_json route_to_dict(const UpdateRoute& route) {
    ordered_json document = ordered_json::object();
    document["from_version"] = route.from_version;
    document["to_version"] = route.to_version;
    document["format"] = MANIFEST_FORMAT;
    document["requires_component_update"] = route.requires_component_update;
    document["normal_files"] = release_files_to_list(route.normal_files);
    // Set before the loop, so a route without components still carries the key with an empty list.
    document["component_updates"] = ordered_json::array();
    for (const auto& component : route.component_updates) document["component_updates"].push_back(component);
    document["removed_files"] = paths_to_list(route.removed_files);
    return document;
}

ordered_json component_delta_to_dict(const ComponentDelta& delta) {
    ordered_json document = ordered_json::object();
    document["files"] = release_files_to_list(delta.files);
    document["removed_files"] = paths_to_list(delta.removed_files);
    return document;
}

ordered_json routes_index_to_dict(const RoutesIndex& index) {
    ordered_json document = ordered_json::object();
    // Set before the loop for the same reason: an index without routes still has its "routes"
    // object.
    document["routes"] = ordered_json::object();
    for (const auto& entry : index.routes)
        document["routes"][entry.from_version] = {{"route_url", entry.route_url}};
    if (!index.support_url.empty()) document["support_url"] = index.support_url;
    return document;
}

const RouteEntry* RoutesIndex::find(std::string_view installed_version) const {
    for (const auto& entry : routes) {
        // Versions are compared as texts and not through VersionKey, so "1.0" does not find an
        // entry for "1.0.0". The pointer leads into routes and is good only until that vector
        // changes; nullptr means there is no route.
        if (entry.from_version == installed_version) return &entry;
    }
    return nullptr;
}

std::string document_text(const ordered_json& document) { return document.dump(2) + "\n"; }

ordered_json load_manifest(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A failed open throws filesystem_error, while text that is not JSON throws the parser's own
    // exception, so callers have to expect both kinds.
    if (!in)
        throw fs::filesystem_error("cannot open file", path, std::error_code(errno, std::generic_category()));
    std::ostringstream bytes;
    // For an empty file this sets the fail bit of bytes and not of in, so the check below passes
    // and parse is what throws.
    bytes << in.rdbuf();
    if (in.bad())
        throw fs::filesystem_error("cannot read file", path, std::error_code(EIO, std::generic_category()));
    return ordered_json::parse(bytes.str());
}

void save_manifest(const fs::path& path, const ordered_json& document) {
    // The text is built before the disk is touched, since dump throws on strings that are not
    // valid UTF-8.
    const std::string text = document_text(document);
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // The temporary lies beside the target, so the rename stays within one file system and puts
    // the complete document in place of the old one. Until then a reader finds the old file.
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            throw fs::filesystem_error("cannot create file", temporary,
                                       std::error_code(errno, std::generic_category()));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing by hand writes out what is still buffered, so that a full disk shows up in the
        // check below; the destructor would swallow that error.
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw fs::filesystem_error("cannot write file", temporary,
                                       std::error_code(EIO, std::generic_category()));
        }
    }
    try {
        fs::rename(temporary, path);
    } catch (...) {
        // Errors while cleaning up are ignored, so the caller learns why the rename failed and not
        // why the removal did.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

// --- reading -------------------------------------------------------------------------------

std::vector<ReleaseFile> validate_manifest(const ordered_json& manifest) {
    // Refuses anything but an object first, since the field lookups that follow are meant for
    // objects.
    require_object(manifest, "manifest");
    return file_items_of(list_field(manifest, "files"));
}

std::vector<ReleaseFile> validate_release_file_items(const ordered_json& items) {
    // Takes the list itself and not the document around it; null stands for no files.
    if (items.is_null()) return {};
    if (!items.is_array()) throw ReleaseManifestError("files must be a list");
    return file_items_of(&items);
}

std::vector<std::string> validate_removed_paths(const ordered_json& items) {
    if (items.is_null()) return {};
    if (!items.is_array()) throw ReleaseManifestError("removed_files must be a list");
    return removed_items_of(&items);
}

UpdateRoute load_update_route(const ordered_json& document) {
    require_object(document, "route");
    UpdateRoute route;
    route.normal_files = file_items_of(list_field(document, "normal_files"));

    const auto* components = platform::field_of(document, "component_updates");
    if (components && !components->is_array()) throw ReleaseManifestError("component_updates must be a list");
    if (components) {
        for (const auto& component : *components) {
            if (!component.is_object())
                throw ReleaseManifestError("component update entry must be an object");
            const std::string type = platform::trim_blanks(platform::text_of(component, "type"));
            if (type != "dir" && type != "file")
                throw ReleaseManifestError("invalid component update type: " + in_quotes(type));
            const std::string path = normalize_manifest_path(path_text_of(component, "path"));
            if (!is_safe_manifest_path(path))
                throw ReleaseManifestError("unsafe component path: " + in_quotes(path));

            // The entry is copied whole, so keys this code does not know survive, and the checked
            // values then replace the raw ones.
            ordered_json cleaned = component;
            cleaned["type"] = type;
            cleaned["path"] = path;
            if (type == "file") {
                // A file component has to pass the same path, hash and size checks as an entry of
                // normal_files, and its cleaned values go back into the JSON.
                const ReleaseFile file = read_file_entry(component);
                cleaned["path"] = file.path;
                cleaned["sha256"] = file.sha256;
                cleaned["size"] = file.size;
                cleaned["url"] = file.url;
            } else {
                // A folder component carries no hash of its own here; its files are listed in the
                // document behind delta_url, so an entry without one is useless and refused.
                const std::string delta_url =
                    platform::trim_blanks(platform::text_of(component, "delta_url"));
                if (delta_url.empty())
                    throw ReleaseManifestError("component directory missing delta_url: " + path);
                cleaned["delta_url"] = delta_url;
            }
            route.component_updates.push_back(std::move(cleaned));
        }
    }

    route.from_version = platform::text_of(document, "from_version");
    route.to_version = platform::text_of(document, "to_version");
    // A missing flag reads as false. The value is taken as the document gives it and is not
    // compared with component_updates.
    route.requires_component_update = truth_of(platform::field_of(document, "requires_component_update"));
    route.removed_files = removed_items_of(list_field(document, "removed_files"));
    return route;
}

ReleaseManifest read_release_manifest(const ordered_json& manifest) {
    ReleaseManifest read;
    // Runs first because it refuses a document that is not an object before the other fields are
    // read.
    read.files = validate_manifest(manifest);
    read.version = platform::text_of(manifest, "version");
    read.full_package = full_package_of(manifest);
    read.min_updater_version = min_updater_version_of(manifest);
    return read;
}

StagedManifest read_staged_manifest(const ordered_json& manifest) {
    StagedManifest read;
    read.files = validate_manifest(manifest);
    // Removed paths are checked as strictly as the files, since both name places in the install
    // folder.
    read.removed_files = removed_items_of(list_field(manifest, "removed_files"));
    read.version = platform::text_of(manifest, "version");
    read.full_package = full_package_of(manifest);
    read.min_updater_version = min_updater_version_of(manifest);
    read.update_mode = platform::text_of(manifest, "update_mode");
    return read;
}

ComponentDelta load_component_delta(const ordered_json& delta) {
    require_object(delta, "component delta");
    ComponentDelta read;
    read.files = file_items_of(list_field(delta, "files"));
    read.removed_files = removed_items_of(list_field(delta, "removed_files"));
    return read;
}

// Broken structure gives nullopt here instead of an exception, unlike in the other readers. An
// index without routes is still valid and may carry just a support_url.
std::optional<RoutesIndex> read_routes_index(const ordered_json& index) {
    if (!index.is_object()) return std::nullopt;
    RoutesIndex read;
    const auto* routes = platform::field_of(index, "routes");
    if (routes && !routes->is_null()) {
        if (!routes->is_object()) return std::nullopt;
        for (const auto& [version, entry] : routes->items()) {
            // An entry of the wrong kind is passed over, so that it does not cost the other
            // versions their routes.
            if (!entry.is_object()) continue;
            read.routes.push_back({version, platform::trim_blanks(platform::text_of(entry, "route_url"))});
        }
    }
    read.support_url = platform::trim_blanks(platform::text_of(index, "support_url"));
    return read;
}

// --- comparing with an installed folder ----------------------------------------------------

std::vector<ReleaseFile> files_needing_update(const fs::path& install_dir, const ordered_json& manifest) {
    // Checks the document first, so a bad manifest throws before the install folder is looked at.
    return files_needing_update(install_dir, validate_manifest(manifest));
}

std::vector<ReleaseFile> files_needing_update(const fs::path& install_dir,
                                              const std::vector<ReleaseFile>& files) {
    std::vector<ReleaseFile> needed;
    for (const auto& file : files) {
        const fs::path local = install_path_of(install_dir, file.path);
        std::error_code error;
        const auto status = fs::status(local, error);
        // Tested before error, because the status call may set error for a missing file as well. A
        // link whose target is gone counts as missing too.
        if (status.type() == fs::file_type::not_found) {
            needed.push_back(file);
            continue;
        }
        if (error) throw fs::filesystem_error("cannot read file status", local, error);
        // Whatever else holds the name, such as a folder, cannot be the release's file, so the
        // entry is needed.
        if (status.type() != fs::file_type::regular) {
            needed.push_back(file);
            continue;
        }
        const auto size = fs::file_size(local);
        // The size is compared first, so a file of another length is never hashed. The manifest's
        // hash must be in lower case, as read_file_entry leaves it.
        if (size != static_cast<std::uintmax_t>(file.size) ||
            platform::ascii_lower(sha256_file(local)) != file.sha256) {
            needed.push_back(file);
        }
    }
    return needed;
}

// --- publishing ----------------------------------------------------------------------------

std::vector<ReleaseFile> build_release_files(const fs::path& release_root, std::string_view base_url,
                                             std::string_view files_prefix) {
    // The root is resolved once, so that the paths found below it can be made relative to it by
    // text alone.
    const fs::path root = fs::weakly_canonical(fs::absolute(release_root));
    const std::string prefix = strip_slashes(normalize_manifest_path(files_prefix));
    const std::string base = without_trailing_slashes(base_url);

    std::vector<std::pair<std::string, fs::path>> found;
    // With its default options the iterator does not descend into links to folders.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        // Nothing below an excluded folder belongs to a release; a browser profile alone holds thousands of
        // files.
        if (it->is_directory() && is_excluded_release_path(path.filename())) {
            // Keeps the iterator out of the folder; continue alone would skip just the folder's
            // own entry and still walk its content.
            it.disable_recursion_pending();
            continue;
        }
        // Folders that are not excluded end here as well, since they are not regular files; the
        // iterator still enters them.
        if (!is_release_file(path, root)) continue;
        found.emplace_back(normalize_manifest_path(path.lexically_relative(root)), path);
    }
    // The order in which a directory is walked is unspecified, so the list is sorted to make the
    // manifest the same on each run.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return path_before(a.first, b.first); });

    std::vector<ReleaseFile> files;
    files.reserve(found.size());
    for (const auto& [relative, path] : found) {
        ReleaseFile file;
        file.path = relative;
        file.size = static_cast<std::int64_t>(fs::file_size(path));
        file.sha256 = sha256_file(path);
        // The prefix goes into the URL alone, while file.path stays relative to the install. With
        // the prefix "files", "bin/a b.dll" gets a URL that ends in "/files/bin/a%20b.dll".
        // Without a base the URL stays empty.
        if (!base.empty())
            file.url = base + "/" + quote_key_path(prefix.empty() ? relative : prefix + "/" + relative);
        files.push_back(std::move(file));
    }
    return files;
}

std::map<std::string, ReleaseFile> manifest_files_by_path(const ordered_json& manifest) {
    std::map<std::string, ReleaseFile> by_path;
    for (auto& file : validate_manifest(manifest)) {
        // The path is copied out first, because the call below moves the whole file, its path
        // included. When a manifest lists a path twice, the later entry replaces the earlier one.
        std::string path = file.path;
        by_path.insert_or_assign(std::move(path), std::move(file));
    }
    return by_path;
}

std::string component_bucket(std::string_view path) {
    static constexpr std::string_view INTERNAL = "_internal/";
    const std::string normalised = normalize_manifest_path(path);
    if (normalised.starts_with(INTERNAL)) {
        const auto rest = std::string_view(normalised).substr(INTERNAL.size());
        // "_internal/lib/a.dll" belongs to the bucket "_internal/lib". A file directly in the
        // folder, such as "_internal/a.dll", is its own bucket, which plan_update_route recognises
        // by the bucket being equal to the path.
        return std::string(INTERNAL) + std::string(rest.substr(0, rest.find('/')));
    }
    if (normalised == "VantoraUpdater.exe" || normalised == "VantoraUpdater.ps1") return normalised;
    // An empty bucket marks an ordinary file, which travels in the route's normal_files.
    return {};
}

std::pair<std::vector<ReleaseFile>, std::vector<std::string>> changed_and_removed_files(
    const ordered_json& old_manifest, const ordered_json& new_manifest) {
    // Maps give both sides in path order, so the two result lists come out sorted and do not
    // depend on the order within the manifests.
    const auto old_files = manifest_files_by_path(old_manifest);
    const auto new_files = manifest_files_by_path(new_manifest);
    std::vector<ReleaseFile> changed;
    for (const auto& [path, file] : new_files) {
        const auto old = old_files.find(path);
        // Content decides: a new path, another hash or another size counts as a change, while a
        // different URL alone does not.
        if (old == old_files.end() || old->second.sha256 != file.sha256 || old->second.size != file.size)
            changed.push_back(file);
    }
    std::vector<std::string> removed;
    for (const auto& [path, file] : old_files) {
        // A path under the exclusion rules is not listed for removal even when the new manifest no
        // longer has it.
        if (!new_files.contains(path) && !is_excluded_release_path(path)) removed.push_back(path);
    }
    return {std::move(changed), std::move(removed)};
}

RoutePlan plan_update_route(
    const std::string& from_version, const std::string& to_version, const ordered_json& old_manifest,
    const ordered_json& new_manifest,
    const std::function<std::string(const std::string& bucket)>& delta_url_for_bucket) {
    const auto [changed, removed] = changed_and_removed_files(old_manifest, new_manifest);
    RoutePlan plan;
    plan.route.from_version = from_version;
    plan.route.to_version = to_version;

    std::map<std::string, ReleaseFile> single_files;
    std::map<std::string, ComponentDelta> folders;
    // Changed files are sorted by bucket into three groups: no bucket means a normal file, a
    // bucket equal to the path means a component of one file, and the rest are gathered in one
    // delta per folder.
    for (const auto& file : changed) {
        const std::string bucket = component_bucket(file.path);
        if (bucket.empty()) {
            plan.route.normal_files.push_back(file);
        } else if (bucket == file.path) {
            single_files.emplace(bucket, file);
        } else {
            folders[bucket].files.push_back(file);
        }
    }
    for (const auto& path : removed) {
        const std::string bucket = component_bucket(path);
        // A removed file that is its own component has nothing to download, so it goes into the
        // plain removal list. Removals within a component folder belong to that folder's delta.
        if (bucket.empty() || bucket == path) {
            plan.route.removed_files.push_back(path);
        } else {
            // A folder that only lost files gets its entry here, so it still becomes a component
            // with a delta.
            folders[bucket].removed_files.push_back(path);
        }
    }

    // Components in bucket order, whatever their kind, so the document reads the same each time.
    std::set<std::string> buckets;
    for (const auto& [bucket, file] : single_files) buckets.insert(bucket);
    for (const auto& [bucket, delta] : folders) buckets.insert(bucket);
    for (const auto& bucket : buckets) {
        if (const auto file = single_files.find(bucket); file != single_files.end()) {
            ordered_json component = ordered_json::object();
            component["type"] = "file";
            // Held in a named variable because items() refers to the object it is called on; a
            // temporary could be gone while the loop still runs.
            const ordered_json entry = release_file_to_dict(file->second);
            for (const auto& [key, value] : entry.items()) component[key] = value;
            plan.route.component_updates.push_back(std::move(component));
        } else {
            plan.route.component_updates.push_back(
                ordered_json{{"type", "dir"}, {"path", bucket}, {"delta_url", delta_url_for_bucket(bucket)}});
            // The route carries only the URL, so the content of each delta is handed back beside
            // it under the same bucket name.
            plan.deltas.emplace_back(bucket, folders.at(bucket));
        }
    }
    // Derived from the list, so in a planned route the flag and the components agree.
    plan.route.requires_component_update = !plan.route.component_updates.empty();
    return plan;
}

VersionKey::VersionKey(std::string_view version) {
    std::string chunk;
    const auto flush = [&] {
        // Only the digits a chunk starts with count: "10rc2" gives "10", and "beta" gives an empty
        // text. Chunks stay texts, so a number of any length fits without overflow.
        std::size_t digits = 0;
        while (digits < chunk.size() && chunk[digits] >= '0' && chunk[digits] <= '9') ++digits;
        std::string value = chunk.substr(0, digits);
        // Leading zeros go, so "02" equals "2". For a chunk of zeros alone the search returns
        // npos, which min cuts down to the length, and the value becomes empty; "0" and "beta"
        // therefore rank the same.
        value.erase(0, std::min(value.find_first_not_of('0'), value.size()));
        chunks_.push_back(std::move(value));
        chunk.clear();
    };
    for (const char c : version) {
        if (c == '.' || c == '-' || c == '_') {
            flush();
        } else {
            chunk.push_back(c);
        }
    }
    // Adds the last chunk, which no separator follows. An empty version thus still has one empty
    // chunk.
    flush();
}

std::strong_ordering VersionKey::operator<=>(const VersionKey& other) const {
    const auto count = std::min(chunks_.size(), other.chunks_.size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto& a = chunks_[i];
        const auto& b = other.chunks_[i];
        // Without leading zeros the longer number is the larger one, so "10" ranks above "9". At
        // equal length the order of the texts is the order of the numbers.
        if (a.size() != b.size()) return a.size() <=> b.size();
        if (const auto order = a.compare(b); order != 0) return order <=> 0;
    }
    // When all shared chunks are equal, the version with more of them ranks higher: "1.2" comes
    // before "1.2.0".
    return chunks_.size() <=> other.chunks_.size();
}

std::string minimum_supported_from_retained_versions(const ordered_json& versions, int back_versions) {
    std::vector<std::string> texts;
    if (versions.is_array()) {
        for (const auto& version : versions) {
            // Numbers count by their spelling and entries of other kinds are skipped. Anything but
            // an array leaves the list empty, and the answer is then an empty text.
            if (version.is_string()) {
                texts.push_back(version.get<std::string>());
            } else if (version.is_number()) {
                texts.push_back(version.dump());
            }
        }
    }
    return minimum_supported_from_retained_versions(texts, back_versions);
}

std::string minimum_supported_from_retained_versions(const std::vector<std::string>& versions,
                                                     int back_versions) {
    // Trimming comes before the set, so a version listed twice takes up only one step of
    // back_versions.
    std::set<std::string> distinct;
    for (const auto& version : versions) {
        std::string text = platform::trim_blanks(version);
        if (!text.empty()) distinct.insert(std::move(text));
    }
    if (distinct.empty()) return {};
    std::vector<std::pair<VersionKey, std::string>> ordered;
    ordered.reserve(distinct.size());
    for (const auto& text : distinct) ordered.emplace_back(VersionKey(text), text);
    // Equal keys ("1.02", "1.2") fall back to the text so the answer never depends on input order.
    std::sort(ordered.begin(), ordered.end());
    const auto n = static_cast<long long>(ordered.size());
    // Counts back from the newest, which is last: with 1.0 to 1.4 and back_versions 2, the
    // position is 5 - 1 - 2 = 2, which is 1.2. A negative back_versions counts as 0 and gives the
    // newest, and one that reaches past the start gives the oldest. The signed 64-bit type lets
    // the position go below zero before it is clamped.
    const long long position = n - 1 - std::max(0, back_versions);
    return ordered[static_cast<std::size_t>(std::max(0LL, position))].second;
}

}  // namespace vantora::update
