/*
 * Loads the program's shared library and passes control to its entry, whose result is returned to
 * the launcher; a failed load or lookup leaves a message for the operator instead.
 */
#include "platform/process_path.h"
#include "platform/program_library.h"

#include <dlfcn.h>

#include <iostream>

namespace vantora::platform {

int run_program_library(std::string_view name, int argc, char** argv, std::string& failure) {
    // The name "client" gives "_internal/libclient.so" beside the executable.
    const std::filesystem::path path =
        executable_path().parent_path() / "_internal" / ("lib" + std::string(name) + ".so");
    // RTLD_NOW resolves every function at load time, so an unresolved one fails here and not in
    // mid-run.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        failure = "程序文件缺失或已损坏，无法启动：" + path.string() + "（" + dlerror() + "）";
        return PROGRAM_LIBRARY_MISSING;
    }
    using Entry = int (*)(int, char**);
    const auto entry = reinterpret_cast<Entry>(dlsym(library, PROGRAM_ENTRY_NAME));
    if (!entry) {
        failure = "程序文件缺失或已损坏，无法启动：" + path.string() + "（没有程序入口）";
        return PROGRAM_LIBRARY_MISSING;
    }
    return entry(argc, argv);
}

void show_start_failure(const std::string& text) { std::cerr << text << "\n请重新安装客户端。\n"; }

}  // namespace vantora::platform
