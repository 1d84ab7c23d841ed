// What an apply leaves for the next start: the journal while it runs, the file modes, and the
// recovery of an apply that died half-way. The kill test drives the real programs.
#include "platform/process_launcher.h"
#include "release_server.h"
#include "temp_tree.h"
#include "update/apply_journal.h"
#include "update/updater_core.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#endif

namespace vantora::update {
namespace {

using testing::entry_for;
using testing::TempTree;
namespace fs = std::filesystem;

// Serves paths outside the trees' own relative names, such as the journal's backup folder, whose
// parents may not exist yet. The stream is a temporary, so it is closed and flushed when the
// statement ends.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A missing file reads as an empty string, so a comparison with the expected text fails instead of
// throwing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Holds an install at version 1 and a separate staging folder. The tests stage an update, then
// either apply it or write the journal that an interrupted apply would have left, and look at the
// install afterwards.
class Recovery : public ::testing::Test {
  protected:
    // Also called by hand to reset the install between the cases of one test. It rewrites these
    // three files and removes nothing, so files added by a case have to be deleted separately.
    void SetUp() override {
        install_.write("vantora-client.exe", "client v1");
        install_.write("docs/old.txt", "old doc");
        install_.write("keep.txt", "untouched");
    }

    // The contents belong to the files by position, so both lists need the same length, and each
    // text must be the one its entry was made from, or the size and hash will not match. Files
    // staged by an earlier call stay in the folder; only the manifest is replaced.
    void stage(const std::vector<ReleaseFile>& files, const std::vector<std::string>& contents,
               const std::vector<std::string>& removed = {}) {
        StagedManifest manifest;
        manifest.version = "0.2.1";
        manifest.files = files;
        for (std::size_t i = 0; i < files.size(); ++i) staging().write(files[i].path, contents[i]);
        manifest.removed_files = removed;
        save_manifest(manifest_path(), staged_manifest_to_dict(manifest));
    }
    TempTree& staging() { return staging_; }
    // The temporary folder may itself lie behind a symbolic link, so the path is resolved before
    // it is stored in a journal or compared.
    fs::path staging_dir() const { return fs::canonical(staging_.root()); }
    fs::path manifest_path() const { return staging_.at("manifest.json"); }

    // The journal an apply of the staged manifest writes before its first change, as if the
    // process had died right after writing it, with the given phase and a dead owner.
    ApplyJournal journal_of_a_dead_apply(ApplyJournal::Phase phase) {
        // Nothing is saved here: the callers add steps or change the owner first and then call
        // save_journal themselves.
        const fs::path install = fs::canonical(install_.root());
        ApplyJournal journal;
        journal.phase = phase;
        journal.install_dir = install;
        journal.staging_dir = staging_dir();
        journal.manifest_path = fs::absolute(manifest_path());
        journal.backup_dir = install / "_update_backups" / "20260101-000000";
        // Linux gives out no process id this high, so the owner counts as gone.
        journal.pid = 999999999;
        return journal;
    }

    TempTree install_;
    TempTree data_;
    TempTree staging_;
};

TEST_F(Recovery, NoJournalIsLeftAfterAnApplyEndsEitherWay) {
    stage({entry_for("keep.txt", "v2")}, {"v2"});
    apply_update_from_staging(install_.root(), staging_.root(), manifest_path());
    EXPECT_FALSE(fs::exists(journal_path_in(staging_dir())));

    // A folder with something in it stands where the second file should go, so the apply has to
    // fail at blocked.dll.
    install_.write("blocked.dll/inner", "a folder where a file goes");
    stage({entry_for("keep.txt", "v3"), entry_for("blocked.dll", "dll")}, {"v3", "dll"});
    EXPECT_ANY_THROW(apply_update_from_staging(install_.root(), staging_.root(), manifest_path()));
    // The first apply had brought the file to v2. The failed one must leave it there, neither at
    // the staged v3 nor at the original text.
    EXPECT_EQ(install_.read("keep.txt"), "v2");
    EXPECT_FALSE(fs::exists(journal_path_in(staging_dir())));
    EXPECT_FALSE(fs::exists(install_.at("keep.txt.update-restore")));
}

TEST_F(Recovery, AnInterruptedApplyIsFinishedOrUndoneByWhatItsJournalSays) {
    // The state a kill leaves in the middle: the client already replaced (its backup taken), a
    // new file written into a new folder, the removal and the marker not done yet.
    install_.write(".local_test_release", "");
    stage({entry_for("vantora-client.exe", "client v2"), entry_for("新目录/a.txt", "new"),
           entry_for("keep.txt", "v2")},
          {"client v2", "new", "v2"}, {"docs/old.txt"});
    // Builds the half-done state by hand and returns the journal, because the checks need its
    // backup folder. Recovery itself is given only the staging folder and has to learn the rest
    // from the file saved here.
    auto interrupted = [&](ApplyJournal::Phase phase, bool new_file_cut_short) {
        ApplyJournal journal = journal_of_a_dead_apply(phase);
        // The last field of a step tells whether the install had the file before. For true, going
        // back restores the old file; for false, as with the new a.txt, it deletes what was
        // written. The hashes come from the contents alone, so the name "x" does not matter, and
        // the sizes are those of the texts: 9 for "client v2", 3 for "new", 2 for "v2".
        journal.steps = {
            {JournalStep::Kind::replace, "vantora-client.exe", "vantora-client.exe",
             entry_for("x", "client v2").sha256, 9, std::nullopt, true},
            {JournalStep::Kind::replace, "新目录/a.txt", "新目录/a.txt", entry_for("x", "new").sha256, 3,
             std::nullopt, false},
            {JournalStep::Kind::replace, "keep.txt", "keep.txt", entry_for("x", "v2").sha256, 2, std::nullopt,
             true},
            {JournalStep::Kind::remove, "docs/old.txt", "docs/old.txt", "", 0, std::nullopt, true},
            {JournalStep::Kind::remove, ".local_test_release", ".local_test_release", "", 0, std::nullopt,
             true},
        };
        // The record of the new folder lets going back remove it, and not just the file in it.
        journal.created_dirs = {"新目录"};
        save_journal(journal);
        // Only the client has a backup, since its step is the only finished one that replaced an
        // existing file. The file keep.txt still has its old bytes in place.
        write_file(journal.backup_dir / "vantora-client.exe", "client v1");
        install_.write("vantora-client.exe", "client v2");
        // The new folder's file written whole, or its copy cut short by the kill.
        install_.write(new_file_cut_short ? "新目录/a.txt.update-new" : "新目录/a.txt", "new");
        install_.write("keep.txt.update-new", "v");  // a copy the kill cut short
        return journal;
    };
    struct Case {
        std::string name;
        ApplyJournal::Phase phase;
        bool spoil_staging;
        RecoveryOutcome outcome;
        bool new_file_cut_short = false;
    };
    // The phase gives the direction, but going forward needs every staged file that is still to be
    // copied. In the second case keep.txt is gone from staging, so the update cannot be finished,
    // and recovery turns round and restores version 1 from the backup.
    const Case cases[] = {
        {"going forward, staging intact", ApplyJournal::Phase::apply, false, RecoveryOutcome::completed},
        {"going forward, a staged file lost", ApplyJournal::Phase::apply, true, RecoveryOutcome::rolled_back},
        {"going back", ApplyJournal::Phase::roll_back, false, RecoveryOutcome::rolled_back},
        {"going back, the new folder's first file cut short", ApplyJournal::Phase::roll_back, false,
         RecoveryOutcome::rolled_back, true},
        {"going forward, the new folder's first file cut short", ApplyJournal::Phase::apply, false,
         RecoveryOutcome::completed, true},
    };
    for (const auto& c : cases) {
        const ApplyJournal journal = interrupted(c.phase, c.new_file_cut_short);
        // The staged keep.txt is the one to lose because its step is not done yet, so recovery
        // cannot do without it.
        if (c.spoil_staging) fs::remove(staging().at("keep.txt"));
        const auto recovery = recover_interrupted_apply(staging_dir());
        ASSERT_TRUE(recovery) << c.name;
        EXPECT_EQ(recovery->outcome, c.outcome) << c.name;
        if (c.outcome == RecoveryOutcome::completed) {
            EXPECT_EQ(install_.read("vantora-client.exe"), "client v2") << c.name;
            EXPECT_EQ(install_.read("新目录/a.txt"), "new") << c.name;
            EXPECT_EQ(install_.read("keep.txt"), "v2") << c.name;
            EXPECT_FALSE(fs::exists(install_.at("docs/old.txt"))) << c.name;
            EXPECT_FALSE(fs::exists(install_.at(".local_test_release"))) << c.name;
            // Finishing has to take the backups the dead apply did not get to, before it replaces
            // the file.
            EXPECT_EQ(read_file(journal.backup_dir / "keep.txt"), "untouched") << c.name;
        } else {
            EXPECT_EQ(install_.read("vantora-client.exe"), "client v1") << c.name;
            // The folder must go even when it holds only the temporary file of a copy cut short.
            EXPECT_FALSE(fs::exists(install_.at("新目录"))) << c.name;
            EXPECT_EQ(install_.read("keep.txt"), "untouched") << c.name;
            EXPECT_EQ(install_.read("docs/old.txt"), "old doc") << c.name;
            EXPECT_TRUE(fs::exists(install_.at(".local_test_release"))) << c.name;
        }
        EXPECT_FALSE(fs::exists(install_.at("keep.txt.update-new"))) << c.name;
        EXPECT_FALSE(fs::exists(install_.at("新目录/a.txt.update-new"))) << c.name;
        EXPECT_FALSE(fs::exists(journal_path_in(staging_dir()))) << c.name;
        // With the journal gone, a second recovery finds nothing to do and returns an empty
        // result.
        EXPECT_FALSE(recover_interrupted_apply(staging_dir())) << c.name;

        // Back to the state before, for the next case.
        fs::remove_all(install_.at("_update_backups"));
        // SetUp would not remove this folder, and a leftover of a completed case would make the
        // next one's check for its absence meaningless.
        fs::remove_all(install_.at("新目录"));
        SetUp();
        // The marker is not among the files SetUp writes, and a completed case has removed it.
        install_.write(".local_test_release", "");
        // Puts back the staged file that the spoiled case deleted.
        staging().write("keep.txt", "v2");
    }
}

TEST_F(Recovery, OnlyJournalsOfThisInstallWhoseOwnerIsGoneAreTouched) {
    TempTree other_install;
    const fs::path root = data_.at("updates");
    // Writes a journal into a folder of its own below the updates root; the install it belongs to
    // and its owner's process id are what the cases vary.
    auto journal_in = [&](const std::string& folder, const fs::path& install, long long pid) {
        ApplyJournal journal = journal_of_a_dead_apply(ApplyJournal::Phase::roll_back);
        fs::create_directories(root / folder);
        journal.staging_dir = fs::canonical(root / folder);
        journal.install_dir = fs::canonical(install);
        journal.pid = pid;
        // The single step says that keep.txt did not exist before, so undoing it means deleting
        // the file.
        journal.steps = {{JournalStep::Kind::replace, "keep.txt", "keep.txt", "", 0, std::nullopt, false}};
        save_journal(journal);
    };
    install_.write("keep.txt", "made by the dead apply");
    journal_in("update-0.2.1", install_.root(), 999999999);
    journal_in("update-0.2.2", other_install.root(), 999999999);
    journal_in("update-0.2.3", install_.root(), platform::current_process_id());

    // The search goes by install only: the journal of the other install is left out, while the one
    // with a living owner is still listed. Whether the owner lives is decided later, by the
    // recovery.
    EXPECT_EQ(
        find_interrupted_updates(install_.root(), root),
        (std::vector<fs::path>{fs::canonical(root / "update-0.2.1"), fs::canonical(root / "update-0.2.3")}));
    // Stands in for the real check of processes. It calls every id alive except the dead one, this
    // process's own included, so the second recovery below cannot succeed merely because its owner
    // looks gone.
    const auto alive_except_the_dead = [](long long pid) { return pid != 999999999; };
    const auto recoveries = recover_interrupted_updates(install_.root(), root, alive_except_the_dead);
    ASSERT_EQ(recoveries.size(), 2u);
    EXPECT_EQ(recoveries[0].outcome, RecoveryOutcome::rolled_back);
    // Its own pid is never "another updater": a journal this process left is its own to finish.
    EXPECT_EQ(recoveries[1].outcome, RecoveryOutcome::rolled_back);
    // Undoing the step deleted the file, as its journal said that there was none before.
    EXPECT_FALSE(fs::exists(install_.at("keep.txt")));
    EXPECT_TRUE(fs::exists(journal_path_in(root / "update-0.2.2")));

    journal_in("update-0.2.4", install_.root(), 4242);
    const auto busy = recover_interrupted_updates(install_.root(), root, alive_except_the_dead);
    // The first two journals were used up by the earlier call, so only the new one is left to
    // report.
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(busy[0].outcome, RecoveryOutcome::applying_elsewhere);
    // The journal stays, because its owner still needs it.
    EXPECT_TRUE(fs::exists(journal_path_in(root / "update-0.2.4")));
}

#ifndef _WIN32
// After a crash or a restart of the machine the journal's process id may be another process's; a
// child that holds an id stands in for it.
TEST_F(Recovery, AJournalWhoseIdNowBelongsToAnotherProcessIsRecovered) {
    // The child must outlive the loop below, as its id and start mark are compared there; it is
    // killed at the end and does not have to run its full five seconds.
    const long long holder = platform::launch_detached({"/bin/sleep", "5"});
    const auto holder_started = platform::process_start_mark(holder);
    ASSERT_TRUE(holder_started);
    struct Case {
        const char* name;
        std::optional<std::uint64_t> started;
        RecoveryOutcome outcome;
    };
    // An equal start mark means the same process. Without a mark the id alone decides, and the
    // living process is taken for the owner. A mark that is off by one with the same id means that
    // the owner died and its number was given out again, so the journal may be recovered.
    const Case cases[] = {
        {"the same process still applies", holder_started, RecoveryOutcome::applying_elsewhere},
        {"a journal of an older version says nothing more", std::nullopt,
         RecoveryOutcome::applying_elsewhere},
        {"another process holds the id now", *holder_started + 1, RecoveryOutcome::rolled_back},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyJournal journal = journal_of_a_dead_apply(ApplyJournal::Phase::roll_back);
        journal.pid = holder;
        journal.pid_started = c.started;
        save_journal(journal);
        // The journal must come back from disk unchanged, with the start mark both present and
        // absent.
        EXPECT_EQ(load_journal(staging_dir()), journal);
        const auto recovery = recover_interrupted_apply(staging_dir());
        ASSERT_TRUE(recovery);
        EXPECT_EQ(recovery->outcome, c.outcome);
    }
    ::kill(static_cast<pid_t>(holder), SIGKILL);
}

// Keeps only the nine permission bits. If stat fails, the expectation is recorded and the zeroed
// structure gives mode 0, which matches none of the cases.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

TEST_F(Recovery, ReplacedFilesKeepTheirModeAndNewProgramsCanRun) {
    // All files get a real shell script as content, so the two programs can be started at the end
    // and not only have their mode compared.
    const std::string script = "#!/bin/sh\necho started\n";
    install_.write("vantora-client", "#!/bin/sh\necho old\n");
    fs::permissions(install_.at("vantora-client"), static_cast<fs::perms>(0750));
    install_.write("readme.txt", "old");
    fs::permissions(install_.at("readme.txt"), static_cast<fs::perms>(0640));
    struct Case {
        std::string path;
        std::optional<bool> executable;
        mode_t mode;
    };
    // For readme.txt the mark adds the right to run wherever there is a right to read: 0640
    // becomes 0750, and others still get nothing. An unmarked file keeps its old mode, or, if it
    // is new, is judged by its name.
    const Case cases[] = {
        {"vantora-client", std::nullopt, 0750},  // replaced: the old file's mode
        {"readme.txt", true, 0750},              // replaced and now marked: runnable besides
        {"VantoraUpdater", std::nullopt, 0755},  // new, no mark: one of the install's programs
        {"tools/helper.sh", true, 0755},         // new, marked by the release
        {"tools/data.bin", std::nullopt, 0644},  // new, not a program
        {"VantoraUpdater.sh", false, 0644},      // the mark wins over the name
    };
    std::vector<ReleaseFile> files;
    std::vector<std::string> contents;
    for (const auto& c : cases) {
        ReleaseFile file = entry_for(c.path, script);
        file.executable = c.executable;
        files.push_back(file);
        contents.push_back(script);
    }
    stage(files, contents);
    // The staged copies are all made non-executable, so a right to run after the apply cannot have
    // been copied from staging.
    for (const auto& c : cases) fs::permissions(staging().at(c.path), static_cast<fs::perms>(0644));
    apply_update_from_staging(install_.root(), staging_.root(), manifest_path());
    for (const auto& c : cases) EXPECT_EQ(mode_of(install_.at(c.path)), c.mode) << c.path;

    // Both programs start after the update.
    for (const char* program : {"vantora-client", "VantoraUpdater"}) {
        // The quotes keep a path with spaces in one piece for the shell.
        const std::string command = "'" + platform::utf8_of(install_.at(program)) + "' > /dev/null";
        const int status = std::system(command.c_str());
        // The exit status has a meaning only if the shell ended normally, so this is asserted
        // first. A program without the right to run would make the shell exit with 126 instead of
        // 0.
        ASSERT_TRUE(WIFEXITED(status)) << program;
        EXPECT_EQ(WEXITSTATUS(status), 0) << program;
    }
}
#endif

}  // namespace
}  // namespace vantora::update
