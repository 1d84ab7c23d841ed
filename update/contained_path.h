#pragma once
// Where a manifest path really lands below a folder, links followed, so that no document can
// make an update write or delete anything outside the folder it serves.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vantora::update {

// `root` must already be absolute and resolved (std::filesystem::canonical). The result is the
// resolved absolute target, or nullopt when it lies outside `root` or is `root` itself.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& root,
                                                    std::string_view manifest_path);

// True when `path` (absolute, resolved) is `root` or lies below it, compared by whole names.
bool lies_within(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace vantora::update
