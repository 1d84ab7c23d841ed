/*
 * Copies a file through CopyFileW and then sets its times through handles, which also serve
 * folders; a failed system call becomes a filesystem_error carrying the Windows error code.
 */
#include "platform/file_copy.h"

#include <system_error>

#include <windows.h>

namespace vantora::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& from, const fs::path& to) {
    throw fs::filesystem_error(what, from, to,
                               std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

// Folders can only be opened for their times with the backup-semantics flag.
HANDLE open_for_times(const fs::path& path, DWORD access) {
    // Sharing read, write and delete lets the open succeed beside other programs that have the
    // file open.
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

void copy_times(const fs::path& from, const fs::path& to) {
    HANDLE source = open_for_times(from, FILE_READ_ATTRIBUTES);
    if (source == INVALID_HANDLE_VALUE) fail("cannot read times", from, to);
    FILETIME created{}, accessed{}, written{};
    const BOOL read = GetFileTime(source, &created, &accessed, &written);
    CloseHandle(source);
    if (!read) fail("cannot read times", from, to);
    // Asks for the attribute right alone, because a read-only file, whose flag CopyFileW has
    // already copied, would refuse general write access.
    HANDLE target = open_for_times(to, FILE_WRITE_ATTRIBUTES);
    if (target == INVALID_HANDLE_VALUE) fail("cannot set times", from, to);
    // The null leaves the target's own creation time as it is.
    const BOOL set = SetFileTime(target, nullptr, &accessed, &written);
    CloseHandle(target);
    if (!set) fail("cannot set times", from, to);
}

void copy_file_keeping_times(const fs::path& from, const fs::path& to) {
    // CopyFileW keeps the attributes and the modification time itself.
    if (!CopyFileW(from.c_str(), to.c_str(), TRUE)) fail("cannot copy file", from, to);
    // Needed for the access time. The TRUE above makes an existing target an error, so its times
    // are not touched.
    copy_times(from, to);
}

}  // namespace vantora::platform
