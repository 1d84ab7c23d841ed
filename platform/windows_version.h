#pragma once
#include <optional>

namespace vantora::platform {

struct WindowsVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
};

// The version the system reports for itself, not the one a manifest-less program is told;
// none outside Windows or when it cannot be read.
std::optional<WindowsVersion> read_windows_version();

}  // namespace vantora::platform
