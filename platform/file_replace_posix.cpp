#include "platform/file_replace.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace vantora::platform {

namespace fs = std::filesystem;

std::error_code try_replace_file(const fs::path& from, const fs::path& to) noexcept {
    if (std::rename(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::generic_category());
    return {};
}

void replace_file(const fs::path& from, const fs::path& to) {
    if (const std::error_code error = try_replace_file(from, to))
        throw fs::filesystem_error("cannot replace file", from, to, error);
}

void flush_to_disk(const fs::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw fs::filesystem_error("cannot open for flushing", path,
                                   std::error_code(errno, std::generic_category()));
    const int result = ::fsync(descriptor);
    const int error = errno;
    ::close(descriptor);
    if (result != 0)
        throw fs::filesystem_error("cannot flush to disk", path,
                                   std::error_code(error, std::generic_category()));
}

void flush_volume_of(const fs::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw fs::filesystem_error("cannot open for flushing", path,
                                   std::error_code(errno, std::generic_category()));
    const int result = ::syncfs(descriptor);
    const int error = errno;
    ::close(descriptor);
    if (result != 0)
        throw fs::filesystem_error("cannot flush the volume", path,
                                   std::error_code(error, std::generic_category()));
}

void remove_tree(const fs::path& path) { fs::remove_all(path); }

}  // namespace vantora::platform
