/*
 * Sets mode 0700 on a folder and 0600 on anything else, following a symbolic link to its target.
 */
#include "platform/file_permissions.h"

#include <sys/stat.h>

namespace vantora::platform {

bool set_owner_only(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    const mode_t mode = S_ISDIR(info.st_mode) ? S_IRWXU : S_IRUSR | S_IWUSR;
    return ::chmod(path.c_str(), mode) == 0;
}

}  // namespace vantora::platform
