/*
 * Moves and removes files through Win32 calls and reports failures as system error codes. The
 * throwing move wraps the one that returns an error code. Tree removal calls itself on the
 * children first, then removes the emptied folder, clearing the read-only flag just before an
 * entry goes.
 */
#include "platform/file_replace.h"

#include <windows.h>

#include <system_error>
#include <vector>

namespace vantora::platform {

namespace fs = std::filesystem;

namespace {

// Must run directly after the failing call, since a later system call may overwrite the thread's
// error.
std::error_code last_error() {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

void make_writable(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

}  // namespace

std::error_code try_replace_file(const fs::path& from, const fs::path& to) noexcept {
    // Write-through holds the call back until the move has been carried out on the disk.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_error();
    return {};
}

void replace_file(const fs::path& from, const fs::path& to) {
    if (const std::error_code error = try_replace_file(from, to))
        throw fs::filesystem_error("cannot replace file", from, to, error);
}

void remove_tree(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // A missing path ends quietly; other errors, such as denied access, are thrown.
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
        throw fs::filesystem_error("cannot read attributes", path,
                                   std::error_code(static_cast<int>(error), std::system_category()));
    }
    // A junction or a folder link is removed as the link; its target stays untouched.
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !link) {
        // The paths are collected first, so the folder does not change while its iterator is in
        // use.
        std::vector<fs::path> children;
        for (const fs::directory_entry& entry : fs::directory_iterator(path))
            children.push_back(entry.path());
        for (const fs::path& child : children) remove_tree(child);
    }
    make_writable(path);
    // Folder links take RemoveDirectoryW too, because DeleteFileW refuses entries with the
    // directory attribute.
    const BOOL removed =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (!removed) throw fs::filesystem_error("cannot remove", path, last_error());
}

}  // namespace vantora::platform
