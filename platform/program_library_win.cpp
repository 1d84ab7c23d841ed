#include "platform/process_path.h"
#include "platform/program_library.h"
#include "platform/utf8_path.h"

#include <windows.h>

namespace vantora::platform {

int run_program_library(std::string_view name, int argc, char** argv, std::string& failure) {
    const std::filesystem::path path =
        executable_path().parent_path() / "_internal" / path_from_utf8(std::string(name) + ".dll");
    const auto missing = [&] {
        failure = "程序文件缺失或已损坏，无法启动：" + utf8_of(path) + "（系统错误 " +
                  std::to_string(GetLastError()) + "）";
        return PROGRAM_LIBRARY_MISSING;
    };
    // The altered search path looks for the library's own imports in its folder first.
    HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) return missing();
    using Entry = int (*)(int, char**);
    const auto entry =
        reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(library, PROGRAM_ENTRY_NAME)));
    if (!entry) return missing();
    // The library stays loaded until the process ends: its threads and static objects live on.
    return entry(argc, argv);
}

void show_start_failure(const std::string& text) {
    const std::wstring message = wide_of_utf8(text + "\n请重新安装客户端。");
    MessageBoxW(nullptr, message.c_str(), L"无法启动", MB_OK | MB_ICONERROR);
}

}  // namespace vantora::platform
