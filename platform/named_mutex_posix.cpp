// A named mutex as an advisory flock on a per-user lock file. The kernel drops the lock when
// the process ends however it ends, which gives the same crash behaviour as a Windows mutex.
#include "platform/named_mutex.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantora::platform {
namespace {

thread_local std::uint32_t last_error = 0;

std::string file_name_of(const std::string& name) {
    std::string safe;
    for (unsigned char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.';
        safe += plain ? static_cast<char>(c) : '_';
    }
    return "vantora-" + safe + "-" + std::to_string(::getuid()) + ".lock";
}

// The per-user runtime folder when it is a private folder of ours, else /tmp.
std::filesystem::path lock_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        struct stat info {};
        if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
            (info.st_mode & 077) == 0)
            return runtime;
    }
    return "/tmp";
}

}  // namespace

MutexHandle create_named_mutex(const std::string& name_utf8) {
    const std::filesystem::path path = lock_folder() / file_name_of(name_utf8);
    // No following of links and an owner check: /tmp is shared with every other user.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        last_error = static_cast<std::uint32_t>(errno);
        return 0;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        last_error = static_cast<std::uint32_t>(EACCES);
        ::close(fd);
        return 0;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            last_error = NAMED_MUTEX_ALREADY_EXISTS;
            return static_cast<MutexHandle>(fd) + 1;
        }
        last_error = static_cast<std::uint32_t>(error);
        ::close(fd);
        return 0;
    }
    last_error = 0;
    return static_cast<MutexHandle>(fd) + 1;
}

std::uint32_t named_mutex_last_error() { return last_error; }

void release_named_mutex(MutexHandle handle) {
    if (handle != 0) ::flock(static_cast<int>(handle - 1), LOCK_UN);
}

void close_named_mutex(MutexHandle handle) {
    if (handle != 0) ::close(static_cast<int>(handle - 1));
}

}  // namespace vantora::platform
