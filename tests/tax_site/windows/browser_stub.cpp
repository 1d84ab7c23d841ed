// Stands in for an installed browser: records the command line it was started with in
// "<its own path>.args" (UTF-8, whole once it exists) and ends.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

int main() {
    wchar_t self[MAX_PATH];
    const std::wstring path(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
    const wchar_t* line = GetCommandLineW();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), bytes, nullptr, nullptr);
    const std::wstring part = path + L".args.part";
    std::ofstream(std::filesystem::path(part), std::ios::binary) << text;
    return MoveFileExW(part.c_str(), (path + L".args").c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
