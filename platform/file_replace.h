#pragma once
// Putting a finished file in place and clearing folders, the way an update needs it.
#include <filesystem>
#include <system_error>

namespace vantora::platform {

// Moves `from` onto `to` in one step, replacing an existing file; readers see the old or the
// new file, never a mix. Both must be on the same volume. Throws std::filesystem::filesystem_error.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// The same move for callers that go on after a failure: the error, empty when the file is in place.
std::error_code try_replace_file(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

// Removes a file or a folder tree; links are removed, never followed. Read-only entries are
// removed too (Windows refuses them otherwise). Nothing there is no error.
// Throws std::filesystem::filesystem_error.
void remove_tree(const std::filesystem::path& path);

}  // namespace vantora::platform
