/*
 * Checks where the client keeps its data, how an older folder is copied there, and when an install
 * counts as a local test release. The directory choice runs against a made-up environment of
 * variables and paths, so it touches no real settings. Migration and release checks work on real
 * files in temporary directories. They pin down what must survive as well as what is created:
 * originals, existing targets and, in a development run, the marker file.
 */
#include "startup/data_dir.h"
#include "test_support.h"

namespace vantora::startup {
namespace {

namespace fs = std::filesystem;

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Builds an environment with fixed paths, so expected results can be written as literals.
StartupEnvironment fake_environment(std::map<std::string, std::string> variables, bool packaged) {
    StartupEnvironment env;
    // The map is captured by value because the lambda outlives this function's parameter. An
    // absent variable gives nullopt, which is distinct from one that is set but blank.
    env.variable = [variables](const std::string& name) -> std::optional<std::string> {
        auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        return it->second;
    };
    env.home = "/home/merchant";
    env.packaged_build = packaged;
    env.install_dir = "/opt/vantora";
    env.source_root = "/src/vantora";
    return env;
}

// One combination of argument, variables and build mode, with the directory it must lead to.
struct DataDirCase {
    const char* name;
    std::string arg;
    std::map<std::string, std::string> variables;
    bool packaged;
    fs::path expected;
};

// The first source that isn't blank wins. With argument "   " and variable " /env " the argument
// trims to nothing, so the result is /env. APPDATA counts only in a packaged build; the
// development case sets it and still gets the source tree.
TEST(DataDirChoice, FollowsArgumentThenVariableThenBuildMode) {
    // UTF-8 bytes of U+3000, the full-width blank of Chinese input methods, which isspace on
    // single bytes wouldn't recognise.
    const std::string ideographic_space = "\xE3\x80\x80";
    const std::vector<DataDirCase> cases = {
        {"argument trimmed", "  /data/a \t", {{"VANTORA_CLIENT_DATA_DIR", "/env"}}, true, "/data/a"},
        {"blank argument falls to the variable",
         "   ",
         {{"VANTORA_CLIENT_DATA_DIR", " /env "}},
         true,
         "/env"},
        {"variable with tilde", "", {{"VANTORA_CLIENT_DATA_DIR", "~/x"}}, false, "/home/merchant/x"},
        {"argument with tilde only", "~", {}, true, "/home/merchant"},
        {"tilde inside a name stays", "/a/~b", {}, true, "/a/~b"},
        {"ideographic blanks trimmed",
         ideographic_space + "/data/b" + ideographic_space,
         {},
         true,
         "/data/b"},
        {"packaged uses APPDATA", "", {{"APPDATA", " /roaming "}}, true, "/roaming/Vantora/ClientData"},
        {"packaged with blank APPDATA",
         "",
         {{"APPDATA", "  "}, {"VANTORA_CLIENT_DATA_DIR", " "}},
         true,
         "/home/merchant/AppData/Roaming/Vantora/ClientData"},
        {"packaged without APPDATA", "", {}, true, "/home/merchant/AppData/Roaming/Vantora/ClientData"},
        {"development run uses the source tree", "", {{"APPDATA", "/roaming"}}, false, "/src/vantora"},
    };
    for (const DataDirCase& c : cases) {
        const StartupEnvironment env = fake_environment(c.variables, c.packaged);
        EXPECT_EQ(startup_data_dir(c.arg, env), c.expected) << c.name;
        // With a blank argument the general choice and the default must agree, so these rows test
        // both functions.
        if (trim_blanks(c.arg).empty()) {
            EXPECT_EQ(default_data_dir(env), c.expected) << c.name;
        }
    }
}

// Only a packaged build has an older folder to migrate from, namely its install directory. A
// development run reports none, yet still has a resource root.
TEST(DataDirChoice, LegacyFolderAndResourceRootFollowTheBuildMode) {
    EXPECT_EQ(legacy_frozen_data_dir(fake_environment({}, true)), fs::path("/opt/vantora"));
    EXPECT_EQ(legacy_frozen_data_dir(fake_environment({}, false)), std::nullopt);
    EXPECT_EQ(resource_root(fake_environment({}, true)), fs::path("/opt/vantora"));
    EXPECT_EQ(resource_root(fake_environment({}, false)), fs::path("/src/vantora"));
}

// Neither folder is created up front, so each test decides what exists by writing into it.
class MigrationTest : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path legacy = dir.path() / "install";
    fs::path data = dir.path() / "data";
};

TEST_F(MigrationTest, CopiesMissingEntriesWithTheirTreesAndTimesAndLeavesTheOriginals) {
    write_text(legacy / "client.db", "old database");
    write_text(legacy / ".secret_key", std::string(44, 'k'));
    // Narrowed on purpose, so the later check shows that the copy doesn't widen access to the key.
    fs::permissions(legacy / ".secret_key", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    // Two dated subfolders show that the whole tree is copied, not just its top level.
    write_text(legacy / "fapiao_pdf" / "2026-07-01" / "a.pdf", "%PDF a");
    write_text(legacy / "fapiao_pdf" / "2026-07-02" / "b.pdf", "%PDF b");
    // Migration works from a list of known names; a file outside it has to stay where it is.
    write_text(legacy / "unrelated.txt", "stays behind");
    // Whole seconds: Windows keeps file times in steps of 100 ns.
    const auto old_time = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                                   std::chrono::hours(24 * 400));
    // Backdated by 400 days, so a copy that merely received the current time would be noticed.
    fs::last_write_time(legacy / "fapiao_pdf" / "2026-07-01" / "a.pdf", old_time);

    const auto copied = migrate_legacy_data_dir(legacy, data);

    // The result names top-level entries, in this order, and not the files inside a folder.
    EXPECT_EQ(copied, (std::vector<std::string>{"client.db", ".secret_key", "fapiao_pdf"}));
    EXPECT_EQ(read_text(data / "client.db"), "old database");
    EXPECT_EQ(read_text(data / "fapiao_pdf" / "2026-07-02" / "b.pdf"), "%PDF b");
    EXPECT_EQ(fs::last_write_time(data / "fapiao_pdf" / "2026-07-01" / "a.pdf"), old_time);
#ifndef _WIN32  // owner-only bits are POSIX; Windows keeps access lists, which Wine lacks
    EXPECT_EQ(fs::status(data / ".secret_key").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
    EXPECT_FALSE(fs::exists(data / "unrelated.txt"));
    // The tree is built under this temporary name, which must be gone once the copy is complete.
    EXPECT_FALSE(fs::exists(data / "fapiao_pdf.migrating"));
    EXPECT_TRUE(fs::exists(legacy / "client.db"));
    EXPECT_TRUE(fs::exists(legacy / "fapiao_pdf" / "2026-07-01" / "a.pdf"));

    // A second run finds every target present and copies nothing.
    EXPECT_TRUE(migrate_legacy_data_dir(legacy, data).empty());
}

TEST_F(MigrationTest, NeverOverwritesOrMergesIntoExistingTargets) {
    write_text(legacy / "client.db", "old database");
    write_text(legacy / "fapiao_pdf" / "old.pdf", "old");
    write_text(data / "client.db", "current database");
    write_text(data / "fapiao_pdf" / "new.pdf", "new");

    EXPECT_TRUE(migrate_legacy_data_dir(legacy, data).empty());
    EXPECT_EQ(read_text(data / "client.db"), "current database");
    EXPECT_FALSE(fs::exists(data / "fapiao_pdf" / "old.pdf"));
}

// A folder under the temporary name marks a copy that didn't finish, so it doesn't count as an
// existing target and can't block the next attempt.
TEST_F(MigrationTest, LeftoverOfAnInterruptedCopyIsReplacedByAWholeCopy) {
    write_text(legacy / "fapiao_pdf" / "a.pdf", "A");
    write_text(legacy / "fapiao_pdf" / "b.pdf", "B");
    // Holds only a.pdf, so finding b.pdf afterwards proves that the tree was copied again in full.
    write_text(data / "fapiao_pdf.migrating" / "a.pdf", "A");

    EXPECT_EQ(migrate_legacy_data_dir(legacy, data), std::vector<std::string>{"fapiao_pdf"});
    EXPECT_EQ(read_text(data / "fapiao_pdf" / "b.pdf"), "B");
    EXPECT_FALSE(fs::exists(data / "fapiao_pdf.migrating"));
}

// No older folder given and one that doesn't exist are both normal conditions, not errors.
TEST_F(MigrationTest, DoesNothingWithoutADistinctExistingLegacyFolder) {
    write_text(legacy / "client.db", "old database");
    EXPECT_TRUE(migrate_legacy_data_dir(std::nullopt, data).empty());
    EXPECT_TRUE(migrate_legacy_data_dir(dir.path() / "missing", data).empty());
    // With nothing to copy, not even an empty target folder may appear.
    EXPECT_FALSE(fs::exists(data));
}

// The files placed in an install folder, the verdict, and whether the marker is still there after
// the call.
struct TestReleaseCase {
    const char* name;
    std::vector<std::string> files;
    bool expected;
    bool marker_remains;
};

// The query has a side effect: when either installer file lies beside the marker, the answer is
// false and the marker is deleted. Alone, the marker gives true and remains.
TEST(LocalTestRelease, MarkerCountsOnlyWithoutAFormalInstall) {
    const std::vector<TestReleaseCase> cases = {
        {"nothing", {}, false, false},
        {"marker alone", {".local_test_release"}, true, true},
        {"marker and installer program", {".local_test_release", "unins000.exe"}, false, false},
        {"marker and installer data", {".local_test_release", "unins000.dat"}, false, false},
        {"installer alone", {"unins000.exe"}, false, false},
    };
    for (const TestReleaseCase& c : cases) {
        TempDir dir;
        // Contents are left empty because presence alone decides.
        for (const std::string& file : c.files) write_text(dir.path() / file, "");
        EXPECT_EQ(is_local_test_release_install(dir.path()), c.expected) << c.name;
        EXPECT_EQ(fs::exists(dir.path() / ".local_test_release"), c.marker_remains) << c.name;
    }
}

// The same folder is asked about twice, with only the build mode changed. The development run must
// return before it looks, which shows in the marker surviving; the packaged run then sees the
// installer program and deletes it.
TEST(LocalTestRelease, DevelopmentRunIsNeverATestReleaseAndLooksAtNoFolder) {
    TempDir dir;
    write_text(dir.path() / ".local_test_release", "");
    write_text(dir.path() / "unins000.exe", "");
    StartupEnvironment env = fake_environment({}, false);
    env.install_dir = dir.path();
    EXPECT_FALSE(is_local_test_release_install(env));
    EXPECT_TRUE(fs::exists(dir.path() / ".local_test_release"));

    env.packaged_build = true;
    EXPECT_FALSE(is_local_test_release_install(env));
    EXPECT_FALSE(fs::exists(dir.path() / ".local_test_release"));
}

}  // namespace
}  // namespace vantora::startup
