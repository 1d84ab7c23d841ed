#pragma once
#include <string>

namespace vantora::platform {

// The system's Windows PowerShell by its full path, so that no "powershell.exe" in the current
// folder or on PATH is started in its place; elsewhere the plain name.
std::string windows_powershell_path();

}  // namespace vantora::platform
