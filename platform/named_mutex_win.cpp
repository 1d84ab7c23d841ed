/*
 * Maps the mutex functions onto Win32 calls, carrying the handle as an integer. The error code is
 * the thread's own GetLastError value, so read it before another system call changes it.
 */
#include "platform/named_mutex.h"
#include "platform/utf8_path.h"

#include <windows.h>

namespace vantora::platform {

MutexHandle create_named_mutex(const std::string& name_utf8) {
    const std::wstring name = wide_of_utf8(name_utf8);
    // TRUE asks for ownership, which is granted only if this call creates the mutex.
    HANDLE handle = CreateMutexW(nullptr, TRUE, name.c_str());
    return reinterpret_cast<MutexHandle>(handle);
}

std::uint32_t named_mutex_last_error() { return static_cast<std::uint32_t>(GetLastError()); }

void release_named_mutex(MutexHandle handle) { ReleaseMutex(reinterpret_cast<HANDLE>(handle)); }

void close_named_mutex(MutexHandle handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

}  // namespace vantora::platform
