#include "platform/file_replace.h"

#include <windows.h>

#include <system_error>
#include <vector>

namespace vantora::platform {

namespace fs = std::filesystem;

namespace {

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
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_error();
    return {};
}

void replace_file(const fs::path& from, const fs::path& to) {
    if (const std::error_code error = try_replace_file(from, to))
        throw fs::filesystem_error("cannot replace file", from, to, error);
}

void flush_to_disk(const fs::path& path) {
    // Folders need no flush: NTFS logs a rename before it reports it done.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    // Flushing needs write access, which a read-only copy refuses; the attribute comes back after.
    const bool read_only = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    if (read_only) make_writable(path);
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::error_code open_error = file == INVALID_HANDLE_VALUE ? last_error() : std::error_code();
    const BOOL flushed = file != INVALID_HANDLE_VALUE && FlushFileBuffers(file);
    const std::error_code flush_error = flushed ? std::error_code() : last_error();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (read_only) SetFileAttributesW(path.c_str(), attributes);
    if (open_error) throw fs::filesystem_error("cannot open for flushing", path, open_error);
    if (!flushed) throw fs::filesystem_error("cannot flush to disk", path, flush_error);
}

void flush_volume_of(const fs::path&) {}

void remove_tree(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
        throw fs::filesystem_error("cannot read attributes", path,
                                   std::error_code(static_cast<int>(error), std::system_category()));
    }
    // A junction or a folder link is removed as the link; its target stays untouched.
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !link) {
        std::vector<fs::path> children;
        for (const fs::directory_entry& entry : fs::directory_iterator(path))
            children.push_back(entry.path());
        for (const fs::path& child : children) remove_tree(child);
    }
    make_writable(path);
    const BOOL removed =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (!removed) throw fs::filesystem_error("cannot remove", path, last_error());
}

}  // namespace vantora::platform
