#include "platform/file_replace.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace vantora::platform {

namespace fs = std::filesystem;

void replace_file(const fs::path& from, const fs::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0)
        throw fs::filesystem_error("cannot replace file", from, to,
                                   std::error_code(errno, std::generic_category()));
}

void remove_tree(const fs::path& path) { fs::remove_all(path); }

}  // namespace vantora::platform
