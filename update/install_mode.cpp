/*
 * Sets the permissions of a freshly written file from the file it replaces and the release's mark.
 */
#include "update/install_mode.h"

#include "platform/file_permissions.h"
#include "update/update_client.h"

namespace vantora::update {

namespace fs = std::filesystem;

void give_install_mode(const fs::path& written, const fs::path& target, std::optional<bool> executable,
                       bool existed, std::string_view install_path) {
    std::error_code error;
    // Copying comes first, since it would overwrite an executable bit set before it.
    if (fs::exists(fs::symlink_status(target, error))) platform::copy_permissions(target, written);
    const bool program = install_path == CLIENT_EXECUTABLE_NAME || install_path == UPDATER_PROGRAM_NAME;
    if (executable.value_or(!existed && program)) platform::make_executable(written);
}

}  // namespace vantora::update
