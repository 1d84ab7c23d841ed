#pragma once
#include <filesystem>

namespace vantora::platform {

// Makes a file readable and writable by its owner only (key files, the database), or a folder
// usable by its owner only, its new files included (the data directory).
// Returns false when the system refused; the caller decides whether that matters.
bool set_owner_only(const std::filesystem::path& path);

// Gives `to` the permission bits of `from`, so that a replaced program stays runnable.
// Windows keeps no such bits: nothing happens there. Throws std::filesystem::filesystem_error.
void copy_permissions(const std::filesystem::path& from, const std::filesystem::path& to);

// Lets whoever may read the file also run it. Nothing happens on Windows.
// Throws std::filesystem::filesystem_error.
void make_executable(const std::filesystem::path& path);

}  // namespace vantora::platform
