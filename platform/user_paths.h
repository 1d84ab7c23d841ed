#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace vantora::platform {

// An environment variable as UTF-8; nullopt when unset.
std::optional<std::string> environment_variable(const std::string& name);

// The user's home folder (the profile folder on Windows); empty when none can be found.
std::filesystem::path home_dir();

}  // namespace vantora::platform
