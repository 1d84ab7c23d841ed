// The data folder as a local attacker or a failing disk sees it: owner-only files, no key
// leftovers, and SQLite's failures told in one Chinese line that names the folder.
#include "platform/utf8_path.h"
#include "store/client_store.h"
#include "store/storage_failure.h"
#include "store_test_support.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

namespace vantora::store {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

#ifndef _WIN32  // owner-only bits are POSIX; Windows keeps access lists, which Wine lacks
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

#endif

std::vector<std::string> temporary_keys(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".secret_key.tmp-", 0) == 0)
            found.push_back(entry.path().filename().string());
    return found;
}

std::string failure_of(const fs::path& db_path) {
    try {
        ClientStore store(db_path);
        store.set_setting("k", "v");
    } catch (const StoreError& error) {
        return error.what();
    }
    return "(no error)";
}

#ifndef _WIN32  // owner-only bits are POSIX; Windows keeps access lists, which Wine lacks
TEST(StoreSafety, TheDataFolderAndTheDatabaseAreTheOwnersAlone) {
    TempDir dir;
    struct Case {
        const char* name;
        bool existed_open;  // a folder and database left readable by an older version
    };
    for (const Case c : {Case{"new data directory", false}, Case{"older open one", true}}) {
        SCOPED_TRACE(c.name);
        const fs::path data = dir.path() / c.name;
        if (c.existed_open) {
            { ClientStore first(data / "client.db"); }
            fs::permissions(data, fs::perms(0755));
            fs::permissions(data / "client.db", fs::perms(0644));
        }
        ClientStore store(data / "client.db");
        store.set_setting("device_token", "secret");
        EXPECT_EQ(mode_of(data), 0700u);
        EXPECT_EQ(mode_of(data / "client.db"), 0600u);
        EXPECT_EQ(mode_of(data / ".secret_key"), 0600u);
        EXPECT_TRUE(temporary_keys(data).empty());
    }
}
#endif

TEST(StoreSafety, KeyLeftoversOfEarlierStartsAreRemoved) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    fs::create_directories(data);
    std::ofstream(data / ".secret_key.tmp-12345").close();  // empty, as a failed write leaves it
    std::ofstream(data / ".secret_key.tmp-67890") << "x";
    fs::last_write_time(data / ".secret_key.tmp-12345",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    fs::last_write_time(data / ".secret_key.tmp-67890",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    std::ofstream(data / ".secret_key.tmp-fresh").close();  // a store opening right now may own it
    ClientStore store(data / "client.db");
    EXPECT_EQ(temporary_keys(data), std::vector<std::string>{".secret_key.tmp-fresh"});
    EXPECT_TRUE(fs::exists(data / ".secret_key"));
}

TEST(StoreSafety, SqliteFailuresReadAsOneChineseLineNamingTheFolder) {
    const fs::path folder = fs::path("/home/merchant/VantoraClient");
    const std::string shown = platform::utf8_of(fs::absolute(folder));  // a drive letter on Windows
    struct Case {
        int code;
        std::string expected;  // followed by the folder
    };
    const std::vector<Case> cases = {
        {SQLITE_READONLY, "数据目录无法写入（只读或没有权限），请检查文件夹权限："},
        {SQLITE_READONLY_DIRECTORY, "数据目录无法写入（只读或没有权限），请检查文件夹权限："},
        {SQLITE_FULL, "磁盘空间不足，数据无法保存，请清理磁盘后重试："},
        {SQLITE_BUSY, "数据文件正被其他程序占用，请稍后重试："},
        {SQLITE_LOCKED, "数据文件正被其他程序占用，请稍后重试："},
        {SQLITE_CORRUPT, "数据文件已损坏，无法读取："},
        {SQLITE_NOTADB, "数据文件已损坏，无法读取："},
        {SQLITE_IOERR_WRITE, "无法读写数据目录："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(storage_failure(SQLite::Exception("attempt to write", c.code), folder).what(),
                  c.expected + shown);
    }
}

TEST(StoreSafety, ADamagedOrReadOnlyDatabaseGivesItsLine) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    fs::create_directories(data);
    std::ofstream(data / "client.db") << std::string(4096, 'x');
    const std::string folder = fs::absolute(data).string();
    EXPECT_EQ(failure_of(data / "client.db"), "数据文件已损坏，无法读取：" + folder);

#ifndef _WIN32  // read-only by mode bits is POSIX; Windows folders ignore the read-only attribute
    // Permissions do not hold back root, so the read-only folder is only tried as a user.
    if (::geteuid() == 0) return;
    const fs::path locked = dir.path() / "locked";
    { ClientStore first(locked / "client.db"); }
    fs::permissions(locked / "client.db", fs::perms(0400));
    fs::permissions(locked, fs::perms(0500));
    EXPECT_EQ(failure_of(locked / "client.db"),
              "数据目录无法写入（只读或没有权限），请检查文件夹权限：" + fs::absolute(locked).string());
    fs::permissions(locked, fs::perms(0700));
#endif
}

TEST(StoreSafety, AWriterThatHoldsTheLockGivesTheBusyLine) {
    TempDir dir;
    const fs::path db_path = dir.path() / "data" / "client.db";
    ClientStore store(db_path);
    SQLite::Database holder(db_path.string(), SQLite::OPEN_READWRITE);
    holder.exec("BEGIN EXCLUSIVE");
    std::string message;
    try {
        store.set_setting("k", "v");
    } catch (const StoreError& error) {
        message = error.what();
    }
    EXPECT_EQ(message,
              "数据文件正被其他程序占用，请稍后重试：" + fs::absolute(db_path.parent_path()).string());
    holder.exec("ROLLBACK");
}

}  // namespace
}  // namespace vantora::store
