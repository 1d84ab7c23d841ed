/*
 * Builds the full path from the system folder, falling back to the plain name if that folder
 * cannot be read.
 */
#include "platform/powershell_path.h"

#include "platform/utf8_path.h"

#include <windows.h>

#include <string>

namespace vantora::platform {

std::string windows_powershell_path() {
    wchar_t folder[MAX_PATH] = {0};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // For a buffer that is too small the call returns the size needed, so folder then holds no
    // usable path.
    if (length == 0 || length >= MAX_PATH) return "powershell.exe";
    return utf8_of_wide(std::wstring(folder, length) + L"\\WindowsPowerShell\\v1.0\\powershell.exe");
}

}  // namespace vantora::platform
