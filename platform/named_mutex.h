#pragma once
// The operating system's named mutex, in the shape of the Windows calls: a handle as an
// integer (0 on failure) and a thread-local last-error code read right after creating it.
#include <cstdint>
#include <string>

namespace vantora::platform {

using MutexHandle = std::uintptr_t;

// The code that create_named_mutex leaves when the name was already taken.
inline constexpr std::uint32_t NAMED_MUTEX_ALREADY_EXISTS = 183;

// Creates (or opens) the mutex with initial ownership. On a name that already exists the handle
// is still valid and the last error is NAMED_MUTEX_ALREADY_EXISTS; the caller must close it.
MutexHandle create_named_mutex(const std::string& name_utf8);
// The error code left by the last create_named_mutex on this thread.
std::uint32_t named_mutex_last_error();
// Failures of these two are ignored: there is nothing a caller could do about them.
void release_named_mutex(MutexHandle handle);
void close_named_mutex(MutexHandle handle);

}  // namespace vantora::platform
