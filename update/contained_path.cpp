#include "update/contained_path.h"

#include "platform/utf8_path.h"
#include "update/release_manifest.h"

#include <iterator>
#include <string>

namespace vantora::update {

namespace fs = std::filesystem;

bool lies_within(const fs::path& root, const fs::path& path) {
    auto root_it = root.begin();
    auto path_it = path.begin();
    for (; root_it != root.end(); ++root_it, ++path_it) {
        // A trailing separator of the root shows up as an empty last name.
        if (root_it->empty() && std::next(root_it) == root.end()) break;
        if (path_it == path.end() || *root_it != *path_it) return false;
    }
    return true;
}

std::optional<fs::path> resolve_inside(const fs::path& root, std::string_view manifest_path) {
    const std::string normalised = normalize_manifest_path(manifest_path);
    if (!is_safe_manifest_path(normalised)) return std::nullopt;

    // Name by name, so that every link on the way is followed where it really points; a link
    // that points nowhere is refused, since writing through it would create its target.
    fs::path current = root;
    std::size_t start = 0;
    bool beyond_existing = false;
    while (start < normalised.size()) {
        const auto slash = normalised.find('/', start);
        const std::string segment =
            normalised.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        start = slash == std::string::npos ? normalised.size() : slash + 1;
        if (segment.empty()) continue;
        current /= platform::path_from_utf8(segment);
        if (beyond_existing) continue;

        std::error_code error;
        const fs::file_status status = fs::symlink_status(current, error);
        if (status.type() == fs::file_type::not_found) {
            beyond_existing = true;
            continue;
        }
        if (error) return std::nullopt;
        if (fs::is_symlink(status)) {
            current = fs::canonical(current, error);
            if (error || !lies_within(root, current)) return std::nullopt;
        }
    }
    if (current == root || !lies_within(root, current)) return std::nullopt;
    return current;
}

}  // namespace vantora::update
