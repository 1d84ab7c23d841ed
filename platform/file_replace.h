#pragma once
// Putting a finished file in place and clearing folders, the way an update needs it.
#include <filesystem>
#include <string_view>
#include <system_error>

namespace vantora::platform {

// Moves `from` onto `to` in one step, replacing an existing file; readers see the old or the
// new file, never a mix. Both must be on the same volume. Throws std::filesystem::filesystem_error.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// The same move for callers that go on after a failure: the error, empty when the file is in place.
std::error_code try_replace_file(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

// Writes `bytes` beside `path` (its name plus ".tmp"), puts them on the disk and renames them over
// `path`: a reader, or the next start after a crash, finds the old or the new content, never a
// part. Creates the parent folder. Throws std::filesystem::filesystem_error; the temporary file
// is removed on failure.
void write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

// Puts what was written to a file, or a folder's list of names, on the disk before returning, so
// that a rename that follows cannot outlive the data after a power loss. Throws
// std::filesystem::filesystem_error.
void flush_to_disk(const std::filesystem::path& path);

// Puts everything written on the volume that holds `path` on the disk: one call after many
// renames instead of one flush per file. Windows writes its renames through already (replace_file),
// so nothing happens there. Throws std::filesystem::filesystem_error.
void flush_volume_of(const std::filesystem::path& path);

// Removes a file or a folder tree; links are removed, never followed. Read-only entries are
// removed too (Windows refuses them otherwise). Nothing there is no error.
// Throws std::filesystem::filesystem_error.
void remove_tree(const std::filesystem::path& path);

}  // namespace vantora::platform
