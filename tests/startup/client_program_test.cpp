// The real vantora-client program, offscreen.
#include "test_support.h"
#include "vantora_build_mode.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <set>

namespace vantora::startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;
using testing::wait_for_file_text;

// Runs the client as a child process whose home, runtime folder and data lie in a temporary
// directory. The starts within one test share the home and runtime folder, so they meet as
// programs of one user would, while each writes a trace file named after its tag.
class ClientProgramTest : public ::testing::Test {
  protected:
    ClientProgramTest() {
        fs::create_directory(runtime);
        // The XDG rules require the runtime folder to be accessible to its owner only.
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    }

    std::unique_ptr<ChildProcess> start(const std::string& tag, std::vector<std::string> args,
                                        std::map<std::string, std::string> env = {}) {
        args.insert(args.begin(), VANTORA_CLIENT_PATH);
        // emplace keeps a key that is already there, so values passed in by a test, such as
        // QT_QPA_PLATFORM, win over these defaults.
        env.emplace("XDG_RUNTIME_DIR", runtime.string());
        env.emplace("HOME", (dir.path() / "home").string());
        env.emplace("QT_QPA_PLATFORM", "offscreen");
        env.emplace("VANTORA_STARTUP_TRACE", trace(tag).string());
        return std::make_unique<ChildProcess>(args, env, dir.path(), tag);
    }
    fs::path trace(const std::string& tag) const { return dir.path() / (tag + ".trace"); }

    // Must stay the first of the three members: they are initialised in the order of declaration,
    // and both paths below are built from it.
    TempDir dir;
    fs::path runtime = dir.path() / "run";
    // Only named here and not created, because the first start has to create it. The name also
    // takes the client through a path outside ASCII.
    fs::path data_dir = dir.path() / "新数据";
};

TEST_F(ClientProgramTest, HelpAndUsageErrorsNeedNoDisplay) {
    // With no display to connect to, creating the application would abort the program.
    const std::map<std::string, std::string> no_display = {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ""}};
    auto help = start("help", {"--help"}, no_display);
    EXPECT_EQ(help->wait_for_exit(20s), 0) << help->err();
    EXPECT_NE(help->out().find("Usage: vantora-client"), std::string::npos);
    EXPECT_NE(help->out().find("客户端本地数据目录"), std::string::npos);

    // Usage errors end with 2 and write the usage to the error stream, while --help ends with 0
    // and writes it to the output.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--unknown"}, {"positional"}}) {
        auto bad = start("bad", args, no_display);
        EXPECT_EQ(bad->wait_for_exit(20s), 2) << args[0];
        EXPECT_NE(bad->err().find("Usage: vantora-client"), std::string::npos) << args[0];
    }
}

// What a package manager and a support call ask of both programs.
TEST_F(ClientProgramTest, BothProgramsSayTheirVersionWithoutADisplay) {
    const std::map<std::string, std::string> no_display = {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ""}};
    // The empty path stands for the client, which goes through start(). The updater is launched
    // directly, since start() puts the client's path in front of the arguments.
    std::vector<std::pair<std::string, std::string>> programs = {{"", "vantora-client"}};
#ifdef VANTORA_UPDATER_PATH
    programs.emplace_back(VANTORA_UPDATER_PATH, "VantoraUpdater");
#endif
    for (const auto& [path, name] : programs) {
        SCOPED_TRACE(name);
        auto version = path.empty()
                           ? start("version", {"--version"}, no_display)
                           : std::make_unique<ChildProcess>(std::vector<std::string>{path, "--version"},
                                                            no_display, dir.path(), "updater-version");
        EXPECT_EQ(version->wait_for_exit(20s), 0) << version->err();
        EXPECT_EQ(version->out(), name + " " + build::PROJECT_VERSION + "\n");
    }
}

TEST_F(ClientProgramTest, FirstStartCreatesTheDataDirectoryAndASecondStartIsRefused) {
    auto first = start("first", {"--data-dir", data_dir.string()});
    // The checks below read files that the client writes while it starts, so they wait until its
    // main window is shown.
    ASSERT_TRUE(wait_for_file_text(trace("first"), "main_window_shown", 30s)) << first->err();
    EXPECT_NE(testing::read_text(trace("first")).find("splash_painted"), std::string::npos);

    {
        // SQLiteCpp opens read-only by default, so this fails if the client has not made the file,
        // and does not create an empty one.
        SQLite::Database db((data_dir / "client.db").string());
        SQLite::Statement query(
            db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
        std::set<std::string> tables;
        while (query.executeStep()) tables.insert(query.getColumn(0).getString());
        // The comparison is exact, so a table added to or removed from the client has to be
        // changed here too.
        EXPECT_EQ(tables, (std::set<std::string>{"settings", "invoice_requests", "approval_queue",
                                                 "invoice_tasks", "official_pdf_upload_queue",
                                                 "tax_region_cache", "sidebar_announcements_cache",
                                                 "history_task_counts", "history_task_changes"}));
    }
    const fs::path key = data_dir / ".secret_key";
    EXPECT_EQ(fs::file_size(key), 44u);
    // All permission bits are compared, so access for the group or others fails the test.
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // The warning closes itself only because this variable asks for it.
    auto second = start("second", {"--data-dir", (dir.path() / "other").string()},
                        {{"VANTORA_DIALOG_AUTOCLOSE_MS", "200"}});
    EXPECT_EQ(second->wait_for_exit(30s), 1) << second->err();
    EXPECT_NE(testing::read_text(trace("second")).find("already_running_shown"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / "other"));
    EXPECT_TRUE(first->running());

    // A client that crashed never blocks the next start.
    first->kill_hard();
    // Uses the first client's data directory again, so it also has to open the database and key
    // that the killed process left behind.
    auto third = start("third", {"--data-dir", data_dir.string()});
    EXPECT_TRUE(wait_for_file_text(trace("third"), "main_window_shown", 30s)) << third->err();
}

}  // namespace
}  // namespace vantora::startup
