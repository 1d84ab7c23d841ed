/*
 * Asks ntdll for the Windows version through a function looked up at run time; a failed step gives
 * no version instead of an error.
 */
#include "platform/windows_version.h"

#include <windows.h>

namespace vantora::platform {

std::optional<WindowsVersion> read_windows_version() {
    // GetVersionEx reports 6.2 to programs without a compatibility manifest; ntdll does not.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    // This call adds no reference to the module, so there is nothing to free on the ways out.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return std::nullopt;
    auto* proc = reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion"));
    if (!proc) return std::nullopt;
    auto rtl_get_version = reinterpret_cast<RtlGetVersionFn>(proc);
    OSVERSIONINFOW info{};
    // Must be set before the call, which uses it to tell which structure layout it was given.
    info.dwOSVersionInfoSize = sizeof info;
    if (rtl_get_version(&info) != 0) return std::nullopt;
    return WindowsVersion{static_cast<unsigned>(info.dwMajorVersion),
                          static_cast<unsigned>(info.dwMinorVersion),
                          static_cast<unsigned>(info.dwBuildNumber)};
}

}  // namespace vantora::platform
