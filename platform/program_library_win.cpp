#include "platform/program_library.h"

#include <windows.h>

namespace vantora::platform {

namespace {

std::wstring wide(std::string_view text) {
    std::wstring out(text.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                      static_cast<int>(out.size()));
    out.resize(n > 0 ? n : 0);
    return out;
}

std::string utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::wstring own_folder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (size == 0) return {};
        if (size < buffer.size()) {
            buffer.resize(size);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return buffer.substr(0, buffer.find_last_of(L"\\/"));
}

int missing(const std::wstring& path, std::string& failure) {
    failure = "程序文件缺失或已损坏，无法启动：" + utf8(path) + "（系统错误 " +
              std::to_string(GetLastError()) + "）";
    return PROGRAM_LIBRARY_MISSING;
}

}  // namespace

int run_program_library(std::string_view name, int argc, char** argv, std::string& failure) {
    const std::wstring path = own_folder() + L"\\_internal\\" + wide(name) + L".dll";
    // The altered search path looks for the library's own imports in its folder first.
    HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) return missing(path, failure);
    using Entry = int (*)(int, char**);
    const auto entry =
        reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(library, PROGRAM_ENTRY_NAME)));
    if (!entry) return missing(path, failure);
    // The library stays loaded until the process ends: its threads and static objects live on.
    return entry(argc, argv);
}

void show_start_failure(const std::string& text) {
    const std::wstring message = wide(text + "\n请重新安装客户端。");
    MessageBoxW(nullptr, message.c_str(), L"无法启动", MB_OK | MB_ICONERROR);
}

}  // namespace vantora::platform
