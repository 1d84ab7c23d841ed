/*
 * Asks Windows for the program's own file, enlarging the buffer until the path fits, and splits
 * the wide command line into UTF-8 arguments.
 */
#include "platform/process_path.h"
#include "platform/utf8_path.h"

#include <windows.h>
// shellapi.h needs the types windows.h declares.
#include <shellapi.h>

namespace vantora::platform {

std::filesystem::path executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (size == 0) return {};
        // A cut-off path returns the full buffer size, so only a smaller value is complete;
        // otherwise the buffer grows, from 260 to 520 and so on.
        if (size < buffer.size()) {
            buffer.resize(size);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // If splitting fails, the narrow arguments are used instead.
    if (!wide) {
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        return args;
    }
    for (int i = 1; i < count; ++i) args.push_back(utf8_of_wide(wide[i]));
    // CommandLineToArgvW returns one block for the pointers and texts, so a single LocalFree
    // releases it.
    LocalFree(wide);
    return args;
}

}  // namespace vantora::platform
