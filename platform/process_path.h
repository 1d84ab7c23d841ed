#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace vantora::platform {

// The running program's own file, absolute; empty when the system does not tell.
std::filesystem::path executable_path();

// The program's arguments after its name, as UTF-8 (on Windows from the wide command line,
// since argv there is in the ANSI code page and loses Chinese folder names).
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace vantora::platform
