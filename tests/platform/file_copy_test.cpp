/*
 * Checks file and folder copying against a real file system, and the lookup of environment
 * variables. The fixture builds a small source tree in a temporary folder; the tests change its
 * times, permissions or links, copy it and compare the copy with the source. Copying onto an
 * existing target must throw.
 */
#include "platform/file_copy.h"
#include "platform/user_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantora::platform {
namespace {

namespace fs = std::filesystem;

class FileCopyTest : public ::testing::Test {
  protected:
    FileCopyTest() {
        // The random suffix keeps parallel or repeated runs out of each other's folders.
        root = fs::temp_directory_path() / ("vantora-platform-" + std::to_string(std::random_device{}()));
        fs::create_directories(root / "from" / "inner");
        write(root / "from" / "a.txt", "alpha");
        write(root / "from" / "inner" / "b.txt", "beta");
    }
    ~FileCopyTest() override {
        std::error_code ec;
        // The error_code overload does not throw on a failed removal; an exception leaving a
        // destructor would end the test program.
        fs::remove_all(root, ec);
    }
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    fs::path root;
};

TEST_F(FileCopyTest, FileKeepsContentTimesAndPermissionsAndRefusesAnExistingTarget) {
    const fs::path source = root / "from" / "a.txt";
    // An odd sub-second part shows that the times are copied, not rounded.
    const auto when =
        fs::file_time_type::clock::now() - std::chrono::hours(1000) + std::chrono::nanoseconds(123456789);
    fs::last_write_time(source, when);
    // Must follow the write in the fixture and the time change, as it takes away the owner's write
    // permission.
    fs::permissions(source, fs::perms::owner_read | fs::perms::group_read, fs::perm_options::replace);

    copy_file_keeping_times(source, root / "copy.txt");
    EXPECT_EQ(read(root / "copy.txt"), "alpha");
    // Compared with the time read back from the source, not with when, because the file system may
    // store it more coarsely.
    EXPECT_EQ(fs::last_write_time(root / "copy.txt"), fs::last_write_time(source));
    // Windows keeps only the read-only attribute of these bits.
    EXPECT_EQ(fs::status(root / "copy.txt").permissions(), fs::status(source).permissions());

    EXPECT_THROW(copy_file_keeping_times(source, root / "copy.txt"), fs::filesystem_error);
}

#ifndef _WIN32  // symbolic links need a privilege on Windows, and the client makes none there
TEST_F(FileCopyTest, TreeKeepsFolderTimesAndCopiesLinksAsLinks) {
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(2000);
    write(root / "outside.txt", "secret");
    fs::create_symlink(root / "outside.txt", root / "from" / "link");
    // Writing b.txt into a folder updates that folder's time, so a copy keeps this value only if
    // the time is set after the folder is filled.
    fs::last_write_time(root / "from" / "inner", when);

    copy_tree_keeping_times(root / "from", root / "to");
    EXPECT_EQ(read(root / "to" / "inner" / "b.txt"), "beta");
    EXPECT_EQ(fs::last_write_time(root / "to" / "inner"), when);
    // Checked before read_symlink, which throws on anything but a link.
    ASSERT_TRUE(fs::is_symlink(root / "to" / "link"));
    EXPECT_EQ(fs::read_symlink(root / "to" / "link"), root / "outside.txt");

    EXPECT_THROW(copy_tree_keeping_times(root / "from", root / "to"), fs::filesystem_error);
    // The source here is a file; the tree copy accepts only a folder.
    EXPECT_THROW(copy_tree_keeping_times(root / "from" / "a.txt", root / "other"), fs::filesystem_error);
}
#endif

TEST(UserPaths, EnvironmentTellsUnsetFromEmpty) {
#ifdef _WIN32
    // _putenv_s would remove a variable set to "".
    SetEnvironmentVariableW(L"VANTORA_PLATFORM_TEST_EMPTY", L"");
    SetEnvironmentVariableW(L"VANTORA_PLATFORM_TEST_UNSET", nullptr);
#else
    ::setenv("VANTORA_PLATFORM_TEST_EMPTY", "", 1);
    ::unsetenv("VANTORA_PLATFORM_TEST_UNSET");
#endif
    // Set but empty gives an optional holding "", unset gives nullopt.
    EXPECT_EQ(environment_variable("VANTORA_PLATFORM_TEST_EMPTY"), std::optional<std::string>(""));
    EXPECT_EQ(environment_variable("VANTORA_PLATFORM_TEST_UNSET"), std::nullopt);
    EXPECT_FALSE(home_dir().empty());
}

}  // namespace
}  // namespace vantora::platform
