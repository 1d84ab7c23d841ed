// What only Windows files have: attributes kept by a copy, replacing with MoveFileEx, and
// Chinese folder names through the wide API.
#include "platform/file_copy.h"
#include "platform/file_replace.h"
#include "platform/utf8_path.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace vantora::platform {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps Windows from translating line ends, so comparisons are made on the exact
// bytes. A file that can't be opened reads as an empty string, which then fails the comparison in
// the test.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The stream is a temporary that is destroyed at the end of its statement, so the file is flushed
// and closed before the caller copies or moves it.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// For a missing file the call returns INVALID_FILE_ATTRIBUTES, which has every bit set, so a
// masked comparison with a single flag still fails.
DWORD attributes(const fs::path& path) { return GetFileAttributesW(path.wstring().c_str()); }

TEST(WindowsFiles, CopyKeepsAttributesAndTimesInChineseFolders) {
    vantora::testing::TempDir dir;
    const fs::path from = dir.path() / path_from_utf8("源 文件夹/发票 2026.pdf");
    const fs::path to = dir.path() / path_from_utf8("目标/副本.pdf");
    write(from, "%PDF 发票");
    fs::create_directories(to.parent_path());
    // A time 900 hours back can't be mistaken for the moment of copying, and whole seconds survive
    // the conversion to Windows file times without loss.
    const auto when =
        std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(900));
    fs::last_write_time(from, when);
    for (const DWORD kept :
         {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE}}) {
        SCOPED_TRACE(kept);
        // The second round must also begin without a target; removing one that doesn't exist is no
        // error.
        fs::remove(to);
        ASSERT_TRUE(SetFileAttributesW(from.wstring().c_str(), kept));
        copy_file_keeping_times(from, to);
        EXPECT_EQ(read(to), "%PDF 发票");
        // Both sides are masked, so the archive bit plays no part: the second round sets read-only
        // plus archive but compares read-only alone.
        EXPECT_EQ(attributes(to) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
                  kept & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
        EXPECT_EQ(fs::last_write_time(to), when);
        // Clears the copied flags, since DeleteFile refuses a read-only file.
        SetFileAttributesW(to.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST(WindowsFiles, ReplaceMovesOntoTheTargetWhetherOrNotItExists) {
    struct Case {
        const char* name;
        bool target_exists;
    };
    for (const Case c : {Case{"新文件.dll", false}, Case{"已有 文件.dll", true}}) {
        SCOPED_TRACE(c.name);
        vantora::testing::TempDir dir;
        const fs::path from = dir.path() / path_from_utf8("暂存/新.part");
        const fs::path to = dir.path() / path_from_utf8(c.name);
        write(from, "new");
        // The old text has 14 bytes and the new one 3, so overwriting in place without truncating
        // would leave a visible tail.
        if (c.target_exists) write(to, "old and longer");
        replace_file(from, to);
        EXPECT_EQ(read(to), "new");
        EXPECT_FALSE(fs::exists(from));
    }
}

// A folder can't be replaced by a file. The failure has to surface as an exception with the source
// intact, so the caller still holds the new content.
TEST(WindowsFiles, ReplaceOntoAFolderFailsAndKeepsTheSource) {
    vantora::testing::TempDir dir;
    const fs::path from = dir.path() / "new.part";
    write(from, "new");
    fs::create_directories(dir.path() / path_from_utf8("文件夹"));
    EXPECT_THROW(replace_file(from, dir.path() / path_from_utf8("文件夹")), fs::filesystem_error);
    EXPECT_EQ(read(from), "new");
}

}  // namespace
}  // namespace vantora::platform
