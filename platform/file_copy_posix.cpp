/*
 * Copies content, then permission bits, then times, and throws filesystem_error at the first step
 * that fails.
 */
#include "platform/file_copy.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

namespace vantora::platform {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it must directly follow the failed call.
[[noreturn]] void fail(const char* what, const fs::path& from, const fs::path& to) {
    throw fs::filesystem_error(what, from, to, std::error_code(errno, std::generic_category()));
}

}  // namespace

void copy_times(const fs::path& from, const fs::path& to) {
    struct stat info {};
    if (::stat(from.c_str(), &info) != 0) fail("cannot read times", from, to);
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) fail("cannot set times", from, to);
}

void copy_file_keeping_times(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::none);
    struct stat info {};
    if (::stat(from.c_str(), &info) != 0) fail("cannot read attributes", from, to);
    // The mask drops the file-type bits: 0100644 becomes 0644.
    if (::chmod(to.c_str(), info.st_mode & 07777) != 0) fail("cannot set permissions", from, to);
    // Last, because writing the content set a new modification time.
    copy_times(from, to);
}

}  // namespace vantora::platform
