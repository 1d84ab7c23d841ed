/*
 * Walks the PATH folders in order and returns the first regular file that the process may execute.
 */
#include "platform/executable_search.h"

#include <unistd.h>
#include <cstdlib>

namespace vantora::platform {

std::optional<std::filesystem::path> find_executable_on_path(const std::string& name) {
    // A name with a slash is a path, which a shell would not look up on PATH.
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The <= keeps an empty last entry: "/bin:" yields "/bin", then "", which stands for the
    // current folder.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace vantora::platform
