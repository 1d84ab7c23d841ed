/*
 * Turns an SQLite or file system exception into a StoreError. The error code is first reduced to a
 * Failure kind, then line_for words that kind around the data folder. Both overloads log the
 * original text before it is replaced, and they return the error, leaving the throw to the caller.
 */
#include "store/storage_failure.h"

#include "platform/diagnostic_log.h"
#include "platform/utf8_path.h"

#include <sqlite3.h>

#include <string>
#include <system_error>

namespace vantora::store {
namespace {

enum class Failure { read_only, full, busy, corrupt, other };

std::string line_for(Failure failure, const std::filesystem::path& data_dir) {
    std::error_code ec;
    // An empty folder means the current directory. The overloads taking an error_code report
    // through ec instead of throwing, because another error is already being handled here.
    const std::filesystem::path shown = data_dir.empty() ? std::filesystem::current_path(ec) : data_dir;
    const std::string folder = platform::utf8_of(std::filesystem::absolute(shown, ec));
    switch (failure) {
        case Failure::read_only:
            return "数据目录无法写入（只读或没有权限），请检查文件夹权限：" + folder;
        case Failure::full:
            return "磁盘空间不足，数据无法保存，请清理磁盘后重试：" + folder;
        case Failure::busy:
            return "数据文件正被其他程序占用，请稍后重试：" + folder;
        case Failure::corrupt:
            return "数据文件已损坏，无法读取：" + folder;
        case Failure::other:
            break;
    }
    return "无法读写数据目录：" + folder;
}

Failure of_sqlite(int code) {
    // The low byte of an extended SQLite code is its primary code: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xFF is 5, which is SQLITE_BUSY. Without the mask such codes would fall to the
    // default.
    switch (code & 0xFF) {
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return Failure::read_only;
        case SQLITE_FULL:
            return Failure::full;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return Failure::busy;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return Failure::corrupt;
        default:
            return Failure::other;
    }
}

Failure of_file_system(const std::error_code& code) {
    // Comparing with std::errc matches by generic condition, so the platform's own codes are
    // recognised, such as access denied on Windows.
    if (code == std::errc::read_only_file_system || code == std::errc::permission_denied ||
        code == std::errc::operation_not_permitted)
        return Failure::read_only;
    if (code == std::errc::no_space_on_device) return Failure::full;
    if (code == std::errc::device_or_resource_busy) return Failure::busy;
    return Failure::other;
}

}  // namespace

StoreError storage_failure(const SQLite::Exception& error, const std::filesystem::path& data_dir) {
    // The log keeps the extended code, which is finer than the kind shown to the operator.
    platform::diagnostic_warning("store", std::string(error.what()) + " (SQLite " +
                                              std::to_string(error.getExtendedErrorCode()) + ")");
    return StoreError(line_for(of_sqlite(error.getErrorCode()), data_dir));
}

StoreError storage_failure(const std::filesystem::filesystem_error& error,
                           const std::filesystem::path& data_dir) {
    platform::diagnostic_warning("store", error.what());
    return StoreError(line_for(of_file_system(error.code()), data_dir));
}

}  // namespace vantora::store
