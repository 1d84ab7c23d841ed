#include "platform/file_permissions.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

namespace vantora::platform {

bool set_owner_only(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    const mode_t mode = S_ISDIR(info.st_mode) ? S_IRWXU : S_IRUSR | S_IWUSR;
    return ::chmod(path.c_str(), mode) == 0;
}

namespace {

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw std::filesystem::filesystem_error("cannot read permissions", path,
                                                std::error_code(errno, std::generic_category()));
    return info.st_mode & 07777;
}

void set_mode(const std::filesystem::path& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0)
        throw std::filesystem::filesystem_error("cannot set permissions", path,
                                                std::error_code(errno, std::generic_category()));
}

}  // namespace

void copy_permissions(const std::filesystem::path& from, const std::filesystem::path& to) {
    set_mode(to, mode_of(from));
}

void make_executable(const std::filesystem::path& path) {
    const mode_t mode = mode_of(path);
    // Each read bit brings its execute bit: 0644 becomes 0755, 0600 becomes 0700.
    set_mode(path, mode | ((mode & 0444) >> 2));
}

}  // namespace vantora::platform
