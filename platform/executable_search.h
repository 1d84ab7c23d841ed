#pragma once
// Locating programs and the user's folders the way the operator's shell would.
#include <filesystem>
#include <optional>
#include <string>

namespace vantora::platform {

// The first match of a program name on PATH (with the usual extensions on Windows).
std::optional<std::filesystem::path> find_executable_on_path(const std::string& name);

// The user's home folder (USERPROFILE on Windows, HOME elsewhere); empty when unknown.
std::filesystem::path user_home_directory();

// An environment variable as UTF-8; none when unset.
std::optional<std::string> read_environment_variable(const std::string& name);

}  // namespace vantora::platform
