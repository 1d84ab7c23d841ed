/*
 * Moves files with rename and removes trees with the standard library; the throwing move wraps the
 * one that returns an error code.
 */
#include "platform/file_replace.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace vantora::platform {

namespace fs = std::filesystem;

std::error_code try_replace_file(const fs::path& from, const fs::path& to) noexcept {
    // errno is read at once, before another call can change it.
    if (std::rename(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::generic_category());
    return {};
}

void replace_file(const fs::path& from, const fs::path& to) {
    if (const std::error_code error = try_replace_file(from, to))
        throw fs::filesystem_error("cannot replace file", from, to, error);
}

// remove_all deletes symbolic links themselves and does not fail on a path that is absent.
void remove_tree(const fs::path& path) { fs::remove_all(path); }

}  // namespace vantora::platform
