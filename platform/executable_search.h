#pragma once
// Locating programs the way the operator's shell would.
#include <filesystem>
#include <optional>
#include <string>

namespace vantora::platform {

// The first match of a program name on PATH (with the usual extensions on Windows).
std::optional<std::filesystem::path> find_executable_on_path(const std::string& name);

}  // namespace vantora::platform
