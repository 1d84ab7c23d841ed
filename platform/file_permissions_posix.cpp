#include "platform/file_permissions.h"

#include <sys/stat.h>

namespace vantora::platform {

bool set_owner_only(const std::filesystem::path& path) {
    return ::chmod(path.c_str(), S_IRUSR | S_IWUSR) == 0;
}

}  // namespace vantora::platform
