/*
 * Finds the program's file through the /proc/self/exe link and copies the arguments after the
 * first byte for byte, without converting them.
 */
#include "platform/process_path.h"

#include <system_error>

namespace vantora::platform {

std::filesystem::path executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

}  // namespace vantora::platform
