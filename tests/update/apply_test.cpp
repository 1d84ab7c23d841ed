/*
 * Checks how a staged update gets into an install directory, from the apply function up to the
 * real updater program. The fixture writes an old installation and a staging folder whose manifest
 * matches the staged bytes; a test then spoils one side or applies it and compares files, backups
 * and error texts. Waiting for the client is tested with a clock that moves only when the code
 * sleeps, and the command line with hooks in place of processes. The last tests start real
 * processes, so they depend on real time and poll for the outcome.
 */
#include "update/updater_core.h"

#include "platform/process_launcher.h"
#include "release_server.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vantora::update {
namespace {

using testing::entry_for;
using testing::TempTree;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Turns the outcome of a call into text that can be compared: the exception's message, or a fixed
// phrase if nothing was thrown. Exceptions not derived from std::exception pass through and fail
// the test.
template <typename F>
std::string error_of(F&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

std::string read_file(const fs::path& path) {
    // Binary mode keeps line endings as they are, so the comparison is byte for byte on Windows
    // too.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> found;
    // A missing folder gives an empty list, because the directory iterator would throw on it.
    if (!fs::exists(root)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            found.push_back(normalize_manifest_path(entry.path().lexically_relative(root)));
    // The order of directory iteration is not specified, so the list is sorted before it is
    // compared. Folders are not listed, so an empty one leaves no trace here.
    std::sort(found.begin(), found.end());
    return found;
}

// An install directory, a staging folder with its manifest, and what the apply made of them.
class ApplyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each old file has its part: two to be replaced, one to be deleted, and keep.txt, which
        // shows whether files outside the manifest are left alone.
        install_.write("vantora-client.exe", "client v1");
        install_.write("_internal/qt.dll", "qt v1");
        install_.write("docs/old.txt", "old doc");
        install_.write("keep.txt", "untouched");
    }

    // Stages the files (path, bytes) and writes the manifest.
    void stage(const std::vector<std::pair<std::string, std::string>>& files,
               const std::vector<std::string>& removed = {}) {
        // The entries are computed from the same bytes that are written, so the manifest fits
        // until a test changes a staged file afterwards. Calling this again replaces the manifest;
        // files of an earlier call stay in the folder but are no longer listed.
        StagedManifest manifest;
        manifest.version = "0.2.1";
        for (const auto& [path, bytes] : files) {
            staging_.write(path, bytes);
            manifest.files.push_back(entry_for(path, bytes));
        }
        manifest.removed_files = removed;
        save_manifest(manifest_path(), staged_manifest_to_dict(manifest));
    }
    fs::path manifest_path() const { return staging_.at("manifest.json"); }
    ApplyResult apply() {
        // No backup root is given here, so the backups go to _update_backups inside the install
        // directory.
        return apply_update_from_staging(install_.root(), staging_.root(), manifest_path());
    }
    fs::path backups() const { return install_.at("_update_backups"); }

    TempTree install_;
    TempTree staging_;
};

TEST_F(ApplyTest, ReplacesRemovesAndKeepsEveryOldFile) {
    // The marker is in neither list of the manifest, yet a successful apply takes it away and
    // backs it up like a deleted file.
    install_.write(".local_test_release", "");
    // A folder named in the removal list is left standing, and a name that does not exist is
    // passed over without an error.
    fs::create_directories(install_.at("plugins"));
    stage({{"vantora-client.exe", "client v2"}, {"_internal/qt.dll", "qt v2"}, {"新目录/说明.txt", "新增"}},
          {"docs/old.txt", "plugins", "never-there.txt"});
    // The staged file is made two days older. A copy that did not carry the time over would get
    // the current one, and the comparison after the apply would fail.
    const auto staged_time = fs::last_write_time(staging_.at("_internal/qt.dll")) - 48h;
    fs::last_write_time(staging_.at("_internal/qt.dll"), staged_time);

    const ApplyResult result = apply();
    EXPECT_EQ(result.replaced, 3);
    // The new file has no predecessor and so adds no backup: 3 files are written but 4 backups
    // made.
    EXPECT_EQ(result.removed_backups, 4);  // two overwritten, one deleted, the marker
    EXPECT_EQ(install_.read("vantora-client.exe"), "client v2");
    EXPECT_EQ(install_.read("新目录/说明.txt"), "新增");
    EXPECT_EQ(fs::last_write_time(install_.at("_internal/qt.dll")), staged_time);
    EXPECT_FALSE(fs::exists(install_.at("docs/old.txt")));
    EXPECT_FALSE(fs::exists(install_.at(".local_test_release")));
    EXPECT_TRUE(fs::is_directory(install_.at("plugins")));
    EXPECT_EQ(install_.read("keep.txt"), "untouched");

    // The apply works with the resolved path, which can differ from the temporary folder's name if
    // that is reached through a link.
    EXPECT_EQ(result.backup_dir.parent_path(), fs::canonical(backups()));
    EXPECT_TRUE(std::regex_match(result.backup_dir.filename().string(), std::regex(R"(\d{8}-\d{6})")));
    // The backups repeat the folder structure of the installation, so each can be put back by its
    // relative path.
    EXPECT_EQ(files_below(result.backup_dir),
              (std::vector<std::string>{".local_test_release", "_internal/qt.dll", "docs/old.txt",
                                        "vantora-client.exe"}));
    EXPECT_EQ(read_file(result.backup_dir / "vantora-client.exe"), "client v1");
    // No temporary file is left beside a replaced one.
    EXPECT_EQ(files_below(install_.at("_internal")), std::vector<std::string>{"qt.dll"});

    // A second apply in the same second keeps its own backups.
    stage({{"vantora-client.exe", "client v3"}});
    // The folder name has a resolution of one second. Two quick applies would meet in the same
    // folder, and the second would overwrite the "client v1" kept by the first.
    const ApplyResult again = apply();
    EXPECT_NE(again.backup_dir, result.backup_dir);
    EXPECT_EQ(read_file(again.backup_dir / "vantora-client.exe"), "client v2");
    EXPECT_EQ(read_file(result.backup_dir / "vantora-client.exe"), "client v1");
}

TEST_F(ApplyTest, ABadStagedFileStopsBeforeAnythingChanges) {
    struct Case {
        std::string name;
        std::function<void()> spoil;
        std::string error;
    };
    // Presence, size and hash each have a case. "qt v" is 4 bytes instead of 5 and fails on size;
    // "qt X2" has the right length, so the hash alone can tell. A folder under the file's name
    // counts as a missing file.
    const Case cases[] = {
        {"one byte short", [&] { staging_.write("_internal/qt.dll", "qt v"); },
         "staged file size mismatch: _internal/qt.dll"},
        {"other bytes", [&] { staging_.write("_internal/qt.dll", "qt X2"); },
         "staged file sha256 mismatch: _internal/qt.dll"},
        {"missing", [&] { fs::remove(staging_.at("_internal/qt.dll")); },
         "missing staged file: _internal/qt.dll"},
        {"a folder",
         [&] {
             fs::remove(staging_.at("_internal/qt.dll"));
             fs::create_directories(staging_.at("_internal/qt.dll"));
         },
         "missing staged file: _internal/qt.dll"},
    };
    for (const auto& c : cases) {
        // The files are staged again in each round, since the previous one spoiled them.
        stage({{"vantora-client.exe", "client v2"}, {"_internal/qt.dll", "qt v2"}});
        c.spoil();
        EXPECT_EQ(error_of([&] { apply(); }), c.error) << c.name;
        // The client is listed first and its staged file is good. That it stays at v1, with no
        // backup folder made, shows that the whole list is checked before the first file is
        // replaced.
        EXPECT_EQ(install_.read("vantora-client.exe"), "client v1") << c.name;
        EXPECT_FALSE(fs::exists(backups())) << c.name;
        // Clears whatever the round left under that name, so that the next one starts without it.
        fs::remove_all(staging_.at("_internal"));
    }
    // An unsafe removal is refused while reading the manifest, before any backup exists.
    stage({{"vantora-client.exe", "client v2"}}, {"../outside.txt"});
    EXPECT_THROW(apply(), ReleaseManifestError);
    EXPECT_FALSE(fs::exists(backups()));
}

TEST_F(ApplyTest, AFileThatCannotBeReplacedRollsBackWhatWasDone) {
    // A folder stands where the update wants a file: the replacement fails half-way.
    fs::create_directories(install_.at("zz-locked.dll/inner"));
    stage({{"vantora-client.exe", "client v2"}, {"added.txt", "new"}, {"zz-locked.dll", "dll v2"}},
          {"keep.txt"});
    const std::string error = error_of([&] { apply(); });
    EXPECT_NE(error, "(no error)");
    EXPECT_EQ(install_.read("vantora-client.exe"), "client v1");
    EXPECT_EQ(install_.read("keep.txt"), "untouched");
    EXPECT_EQ(install_.read("added.txt"), "new");  // files the apply created stay
    EXPECT_TRUE(fs::is_directory(install_.at("zz-locked.dll/inner")));
    // The backup folder is kept after a rollback, and the old client is put back from it without
    // being taken out of it.
    ASSERT_EQ(std::distance(fs::directory_iterator(backups()), fs::directory_iterator()), 1);
    const fs::path backup_dir = fs::directory_iterator(backups())->path();
    // keep.txt was to be deleted but has no backup: removals come after the replacements, and the
    // apply never got that far.
    EXPECT_EQ(files_below(backup_dir), std::vector<std::string>{"vantora-client.exe"});
}

#ifndef _WIN32  // symbolic links need a privilege on Windows, and mingw does not see junctions
TEST_F(ApplyTest, PathsThatLeaveTheInstallDirectoryThroughALinkAreRefused) {
    TempTree outside;
    outside.write("victim.txt", "outside");
    // Three links are prepared: a folder and a file that lead outside, and one that points to a
    // file within the installation.
    fs::create_directory_symlink(outside.root(), install_.at("escape"));
    fs::create_symlink(outside.at("victim.txt"), install_.at("victim-link.txt"));
    fs::create_symlink(install_.at("keep.txt"), install_.at("inner-link.txt"));

    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> removed;
        std::string error;
    };
    // The paths look harmless as text, since none contains "..". They leave the directory only
    // once the links are resolved, so the check has to look at the file system and not just at the
    // names.
    const Case cases[] = {
        {"write through a folder link",
         {{"vantora-client.exe", "client v2"}, {"escape/victim.txt", "owned"}},
         {},
         "refusing to update outside install dir: escape/victim.txt"},
        {"write through a file link",
         {{"vantora-client.exe", "client v2"}, {"victim-link.txt", "owned"}},
         {},
         "refusing to update outside install dir: victim-link.txt"},
        {"delete through a link",
         {{"vantora-client.exe", "client v2"}},
         {"escape/victim.txt"},
         "refusing to delete outside install dir: escape/victim.txt"},
    };
    for (const auto& c : cases) {
        stage(c.files, c.removed);
        // The message names the path as written in the manifest, not the place the link leads to.
        // The client's own entry is fine, yet it must not be updated either.
        EXPECT_EQ(error_of([&] { apply(); }), c.error) << c.name;
        EXPECT_EQ(install_.read("vantora-client.exe"), "client v1") << c.name;
        EXPECT_EQ(outside.read("victim.txt"), "outside") << c.name;
    }

    // A link that stays inside is followed to the file it names.
    stage({{"inner-link.txt", "through the link"}});
    // The target is resolved before the write. Replacing the path as named would turn the link
    // into a plain file and leave keep.txt with its old text.
    EXPECT_EQ(apply().replaced, 1);
    EXPECT_EQ(install_.read("keep.txt"), "through the link");
    EXPECT_TRUE(fs::is_symlink(install_.at("inner-link.txt")));
}
#endif

TEST_F(ApplyTest, AnotherBackupRootAndAMissingRemovedListAreAccepted) {
    TempTree elsewhere;
    staging_.write("keep.txt", "v2");
    // manifest_to_dict gives a document without a removal list, unlike the one stage() saves; the
    // missing list is read as empty.
    ordered_json manifest = manifest_to_dict("0.2.1", {entry_for("keep.txt", "v2")});
    save_manifest(manifest_path(), manifest);  // no "removed_files" at all
    const ApplyResult result =
        apply_update_from_staging(install_.root(), staging_.root(), manifest_path(), elsewhere.at("backups"));
    // The given root takes the place of _update_backups, and the folder for this apply is made
    // directly below it.
    EXPECT_EQ(result.backup_dir.parent_path(), elsewhere.at("backups"));
    EXPECT_EQ(read_file(result.backup_dir / "keep.txt"), "untouched");
    EXPECT_FALSE(fs::exists(backups()));
}

// --- waiting for the client --------------------------------------------------------------

struct FakeTime {
    std::chrono::steady_clock::time_point now{};
    int sleeps = 0;
    // Sleeping moves the clock forward by the requested span, so ninety seconds pass in no time.
    // Both functions hold a pointer to this object, which has to outlive the Timing and stay where
    // it is.
    Timing timing() {
        return {[this] { return now; },
                [this](std::chrono::steady_clock::duration span) {
                    ++sleeps;
                    now += span;
                }};
    }
};

TEST(WaitForProcessExit, LooksOnceASecondUntilTheTimeOut) {
    FakeTime time;
    int looks = 0;
    // The process never ends here. There is one look before the first sleep and one after each of
    // the 90 sleeps, which makes 91; the last look falls on the time-out itself.
    EXPECT_FALSE(wait_for_process_exit(77, 90, time.timing(), [&](long long) { return ++looks, true; }));
    EXPECT_EQ(time.sleeps, 90);
    EXPECT_EQ(looks, 91);

    FakeTime ends;
    // The process ends during the third sleep, and the next look sees it, so the wait does not use
    // up the rest of its time.
    EXPECT_TRUE(wait_for_process_exit(77, 90, ends.timing(), [&](long long) { return ends.sleeps < 3; }));
    EXPECT_EQ(ends.sleeps, 3);

    FakeTime none;
    // An id of zero or below means there is no process to wait for. The callback would report it
    // as running, so the immediate true shows that it does not decide here.
    EXPECT_TRUE(wait_for_process_exit(0, 90, none.timing(), [](long long) { return true; }));
    EXPECT_TRUE(wait_for_process_exit(-5, 90, none.timing(), [](long long) { return true; }));
    EXPECT_EQ(none.sleeps, 0);
}

#ifndef _WIN32
TEST(WaitForProcessExit, SeesARealChildEnd) {
    // The child sleeps for one second: the first wait of 0.2 seconds must give up, and the second
    // must notice the end long before its ten seconds are over.
    const long long child = platform::launch_detached({"/bin/sleep", "1"});
    EXPECT_FALSE(wait_for_process_exit(child, 0.2));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_for_process_exit(child, 10));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}
#endif

// --- the command-line updater -----------------------------------------------------------

class CommandLineUpdater : public ApplyTest {
  protected:
    int run(std::vector<std::string> arguments, bool client_running = false) {
        // Time, process lookup and launching are all replaced, so a run neither waits nor starts
        // anything. The lookup gives the same answer throughout the run, which means that a
        // running client never goes away.
        UpdaterRunHooks hooks;
        hooks.timing = time_.timing();
        hooks.process_exists = [client_running](long long) { return client_running; };
        hooks.launch = [this](const std::vector<std::string>& argv, const platform::LaunchOptions&) {
            launched_.push_back(argv);
            return 1LL;
        };
        // The stream is shared by the runs of a test and emptied first, so it holds the output of
        // the latest run. The launches and the fake clock carry on from run to run.
        out_.str("");
        return run_updater(arguments, out_, hooks);
    }
    // These three options are the ones a run cannot do without; what with() adds comes after them.
    std::vector<std::string> options() const {
        return {"--install-dir", platform::utf8_of(install_.root()),
                "--staging-dir", platform::utf8_of(staging_.root()),
                "--manifest",    platform::utf8_of(manifest_path())};
    }
    template <typename... T>
    std::vector<std::string> with(T... extra) const {
        auto all = options();
        (all.push_back(extra), ...);
        return all;
    }

    FakeTime time_;
    std::ostringstream out_;
    std::vector<std::vector<std::string>> launched_;
};

TEST_F(CommandLineUpdater, WrongCommandLinesShowTheUsage) {
    stage({{"keep.txt", "v2"}});
    // In turn: no options, no manifest, a process id with letters behind the digits, one without
    // digits, and an unknown option. "12abc" must not be read as 12, or the updater would wait for
    // the wrong process.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"--install-dir", "x", "--staging-dir", "y"},
        with("--wait-pid", "12abc"),
        with("--wait-pid", "x"),
        with("--unknown"),
    };
    for (const auto& arguments : wrong) {
        // The number of arguments is printed to tell which of the lines failed.
        EXPECT_EQ(run(arguments), 2) << arguments.size();
        EXPECT_NE(out_.str().find("Vantora客户端更新器"), std::string::npos);
    }
    EXPECT_EQ(install_.read("keep.txt"), "untouched");
}

TEST_F(CommandLineUpdater, AppliesOnceTheClientIsGoneAndStartsItAgain) {
    stage({{"keep.txt", "v2"}, {"vantora-client.exe", "client v2"}});
    // The client never ends, so the updater gives up after 90 simulated seconds with the same exit
    // code as for a wrong command line, and installs nothing.
    EXPECT_EQ(run(with("--wait-pid", "4321"), true), 2);
    EXPECT_EQ(out_.str(), "客户端仍在运行，无法更新。\n");
    EXPECT_EQ(time_.sleeps, 90);
    EXPECT_EQ(install_.read("keep.txt"), "untouched");

    // This time the client is already gone. The program after --launch is started without
    // arguments, and after the files are in place.
    EXPECT_EQ(run(with("--wait-pid", "4321", "--launch", "/opt/vantora/vantora-client")), 0);
    EXPECT_EQ(out_.str(), "更新完成，已替换 2 个文件。\n");
    EXPECT_EQ(install_.read("keep.txt"), "v2");
    EXPECT_EQ(launched_, (std::vector<std::vector<std::string>>{{"/opt/vantora/vantora-client"}}));

    stage({{"keep.txt", "v3"}});
    // The manifest expects the two bytes of "v3" but one is left. The apply fails with exit code
    // 1, and the client is not started: the single launch on record is from the run before.
    staging_.write("keep.txt", "v");
    EXPECT_EQ(run(with("--launch", "/opt/vantora/vantora-client")), 1);
    EXPECT_EQ(out_.str(), "更新失败：staged file size mismatch: keep.txt\n");
    EXPECT_EQ(launched_.size(), 1u);
}

#ifndef _WIN32
// The real program on a real folder: it waits for a real process, applies and exits with 0.
TEST_F(ApplyTest, TheUpdaterProgramAppliesAfterTheClientExits) {
    stage({{"vantora-client.exe", "client v2"}, {"docs/new.txt", "new doc"}}, {"docs/old.txt"});
    // The child lives for about a second, so the updater finds it running and has to wait before
    // it may replace the file.
    const long long client = platform::launch_detached({"/bin/sleep", "1"});
    const std::string program = VANTORA_BINARY_DIR "/update/vantora-updater-cli";
    const std::vector<std::string> arguments = {program,
                                                "--install-dir",
                                                platform::utf8_of(install_.root()),
                                                "--staging-dir",
                                                platform::utf8_of(staging_.root()),
                                                "--manifest",
                                                platform::utf8_of(manifest_path()),
                                                "--wait-pid",
                                                std::to_string(client)};
    std::string command;
    // The command goes through a shell, so each argument is put in single quotes. This holds as
    // long as no path contains such a quote itself.
    for (const auto& argument : arguments) command += "'" + argument + "' ";
    // system() returns a wait status, not the exit code, which is why it is unpacked below. Output
    // and errors go to a file in the staging folder, where the test can read them.
    const int status =
        std::system((command + "> " + platform::utf8_of(staging_.at("out.txt")) + " 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << staging_.read("out.txt");
    EXPECT_EQ(staging_.read("out.txt"), "更新完成，已替换 2 个文件。\n");
    // The updater has returned, so the client must have ended before it: the files were not
    // changed underneath a running program.
    EXPECT_FALSE(platform::process_exists(client));
    EXPECT_EQ(install_.read("vantora-client.exe"), "client v2");
    EXPECT_FALSE(fs::exists(install_.at("docs/old.txt")));
}

// The silent path end to end: stage a route from the update host, start the updater with the
// command line the client builds, and see the install directory change once the client is gone.
TEST_F(ApplyTest, TheSilentPathStagesAndTheStartedUpdaterApplies) {
    testing::ReleaseServer server;
    const ReleaseFile client = server.put_file("vantora-client.exe", "client v2");
    // The route leads from 0.2.0 to 0.2.1 with one file to fetch and one to delete. The index
    // below maps the installed version to the address of this route.
    const auto route = server.put_document(
        "/route.json", route_to_dict({"0.2.0", "0.2.1", false, {client}, {}, {"docs/old.txt"}}));
    const auto routes =
        server.put_document("/routes.json", {{"routes", {{"0.2.0", {{"route_url", route}}}}}});
    TempTree data;
    // The updates folder lies outside the installation. The call returns the staged folder and the
    // number of files in it, one here, because the deletion needs no download.
    const auto [folder, count] = prepare_route_update(data.at("updates"), routes, "0.2.0", "");
    EXPECT_EQ(count, 1u);
    const fs::path updater = install_.at(std::string(UPDATER_PROGRAM_NAME));
    // start_updater takes the program from the install directory, as started[0] shows below, so
    // the built one is copied there and given the right to run.
    fs::copy_file(VANTORA_BINARY_DIR "/update/vantora-updater-cli", updater);
    fs::permissions(updater, fs::perms::owner_all);

    // This test process is the "client" start_updater names; a short-lived child stands in for it.
    const long long client_process = platform::launch_detached({"/bin/sleep", "1"});
    std::vector<std::string> started;
    start_updater(install_.root(), folder, "",
                  [&](std::vector<std::string> argv, const platform::LaunchOptions& options) {
                      // The arguments are recorded as built, before the change. After the program
                      // come pairs of option and value, with the manifest's path at index 6 and
                      // the process id at index 8. Left alone, that id would make the updater wait
                      // for this test, which itself waits for the updater.
                      started = argv;
                      argv[8] = std::to_string(client_process);
                      return platform::launch_detached(argv, options);
                  });
    ASSERT_EQ(started.size(), 11u);
    EXPECT_EQ(started[0], platform::utf8_of(updater));
    EXPECT_EQ(started[6], platform::utf8_of(folder / "manifest.json"));

    // The updater runs detached and reports nothing back, so its work is seen only in the install
    // directory. Both loops share this deadline, which keeps a failed update from hanging the
    // test.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (install_.read("vantora-client.exe") != "client v2" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(install_.read("vantora-client.exe"), "client v2");
    // Deletions follow the replacements, so the old document can still be there for a moment after
    // the new client has appeared.
    while (fs::exists(install_.at("docs/old.txt")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(install_.at("docs/old.txt")));
    EXPECT_FALSE(platform::process_exists(client_process));
}
#endif

}  // namespace
}  // namespace vantora::update
