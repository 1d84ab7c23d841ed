#pragma once
#include <filesystem>

namespace vantora::platform {

// Copies one file with its content, its permission bits (attributes on Windows) and its access
// and modification times. The target must not exist. Throws std::filesystem::filesystem_error.
void copy_file_keeping_times(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies a folder tree into a new folder `to`: files as above, folders with their times set
// after their content, symbolic links as links (a link is never followed out of the tree).
// Throws std::filesystem::filesystem_error; a failed copy may leave a partial tree behind.
void copy_tree_keeping_times(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives `to` the access and modification times of `from` (files and folders).
void copy_times(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vantora::platform
