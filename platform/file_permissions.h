#pragma once
#include <filesystem>

namespace vantora::platform {

// Makes a file readable and writable by its owner only (key files, the database), or a folder
// usable by its owner only, its new files included (the data directory).
// Returns false when the system refused; the caller decides whether that matters.
bool set_owner_only(const std::filesystem::path& path);

}  // namespace vantora::platform
