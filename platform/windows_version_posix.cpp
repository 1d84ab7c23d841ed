/*
 * Answers with no version, as there is no Windows here.
 */
#include "platform/windows_version.h"

namespace vantora::platform {

std::optional<WindowsVersion> read_windows_version() { return std::nullopt; }

}  // namespace vantora::platform
