// The real command-line updater and the real wizard, killed at random moments while they replace
// a few hundred files, then started again or followed by the client's start-up recovery: every
// time the install is exactly the old or exactly the new version, with nothing left behind.
// VANTORA_KILL_RUNS sets the number of kills per program (default 12 and 6; 60 for a long series).
#include "platform/utf8_path.h"
#include "release_server.h"
#include "temp_tree.h"
#include "update/apply_journal.h"
#include "update/updater_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantora::update {
namespace {

using testing::TempTree;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Path to content; folders end in "/" and have no content.
using Tree = std::map<std::string, std::string>;

// make_release uses the fixed number 290 as the first removed file, so raising this constant adds
// removed files and not replaced ones.
constexpr int FILES = 300;

// The filler grows with n % 7: file 6 gets 24 KiB and file 7 none. "old" and "new" have the same
// length, so the two versions of a file are equally long and only their bytes tell them apart.
std::string content(const std::string& version, int n) {
    // Sizes from a few bytes to 24 KiB, so that copies take measurable time.
    return version + " " + std::to_string(n) + std::string(static_cast<std::size_t>(n % 7) * 4096, 'x');
}

// Files are dealt over six folders, so number 13 is lib/1/f13.dat. The ten removed files touch
// each folder but empty none, which is why the new version still has all six.
std::string file_name(int n) { return "lib/" + std::to_string(n % 6) + "/f" + std::to_string(n) + ".dat"; }

// files and contents run in parallel: entry i describes the bytes at index i. Both tests stage or
// serve them by that index, so anything added to one must be added to the other.
struct Release {
    Tree old_tree;
    Tree new_tree;                      // what the command-line updater's manifest makes of it
    std::vector<ReleaseFile> files;     // replaced and added
    std::vector<std::string> contents;  // their bytes
    std::vector<std::string> removed;
};

// Adds a key for each parent folder, so lib/0/f6.dat yields lib/ and lib/0/. snapshot() records
// folders in the same form, so without this step no comparison could match. With it, a stray empty
// folder is a difference too.
void add_folders(Tree& tree) {
    Tree folders;
    for (const auto& [path, bytes] : tree)
        for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            folders[path.substr(0, slash + 1)];
    tree.merge(folders);
}

// 300 old files; the new release replaces 290, adds 15 in a new folder, removes 10, and drops the
// test-release marker.
Release make_release() {
    Release release;
    for (int n = 0; n < FILES; ++n) release.old_tree[file_name(n)] = content("old", n);
    release.old_tree[".local_test_release"] = "";
    // The new tree starts as a copy of the old one and is then edited, so a file this function
    // forgot to handle would be expected to keep its old bytes.
    release.new_tree = release.old_tree;
    release.new_tree.erase(".local_test_release");
    for (int n = 0; n < FILES; ++n) {
        if (n >= 290) {
            release.removed.push_back(file_name(n));
            release.new_tree.erase(file_name(n));
            continue;
        }
        release.contents.push_back(content("new", n));
        release.files.push_back(testing::entry_for(file_name(n), release.contents.back()));
        release.new_tree[file_name(n)] = release.contents.back();
    }
    for (int n = 0; n < 15; ++n) {
        const std::string path = "added/sub" + std::to_string(n % 3) + "/a" + std::to_string(n) + ".dat";
        release.contents.push_back(content("added", n));
        release.files.push_back(testing::entry_for(path, release.contents.back()));
        release.new_tree[path] = release.contents.back();
    }
    // Folders are derived only after the removals and additions are done, so each tree lists just
    // the folders its own files need.
    add_folders(release.old_tree);
    add_folders(release.new_tree);
    return release;
}

// A file that cannot be opened reads as empty bytes, with no error raised here.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The install as it stands, without the backups an apply keeps on purpose.
Tree snapshot(const fs::path& install) {
    Tree tree;
    const fs::path backups = install / std::string(UPDATE_BACKUPS_DIR_NAME);
    for (auto it = fs::recursive_directory_iterator(install); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->path() == backups) {
            // Skipping the entry alone is not enough: the iterator would still descend into the
            // folder and list the backups one by one.
            it.disable_recursion_pending();
            continue;
        }
        // Brings the relative path into the slash-separated form that the keys of the expected
        // trees have.
        const std::string relative = normalize_manifest_path(it->path().lexically_relative(install));
        if (it->is_directory())
            tree[relative + "/"];
        else
            tree[relative] = read_bytes(it->path());
    }
    return tree;
}

void lay_out(const fs::path& install, const Tree& tree) {
    // Starts from nothing, so that files, backups and temporaries of the previous run cannot
    // affect the next one.
    fs::remove_all(install);
    fs::create_directories(install);
    // Folder keys have no content to write; their folders come into being with the files inside
    // them.
    for (const auto& [path, bytes] : tree)
        if (!path.ends_with("/")) write_bytes(install / path, bytes);
}

enum class State { old_version, new_version, mixed };

// The new tree is passed separately because the wizard's expected result differs from
// release.new_tree. A tree counts as old or new only if each path and byte agrees, so one missing,
// extra or half-written file makes it mixed.
State state_of(const Tree& now, const Release& release, const Tree& new_tree) {
    if (now == release.old_tree) return State::old_version;
    if (now == new_tree) return State::new_version;
    return State::mixed;
}

const char* name_of(State state) {
    return state == State::old_version ? "old" : state == State::new_version ? "new" : "MIXED";
}

// What a kill must never leave once the next start has run: temporaries and a journal.
std::vector<std::string> leftovers(const fs::path& install, const fs::path& staging_root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(install)) {
        const std::string name = platform::utf8_of(entry.path().filename());
        if (name.ends_with(".update-new") || name.ends_with(".update-restore") ||
            name.ends_with(".update-backup"))
            found.push_back(platform::utf8_of(entry.path()));
    }
    // The staging root may be gone or not yet made, and a recursive iterator would throw on a
    // missing folder. The journal is matched by the start of its name, so a file with a suffix
    // after that name is reported as well.
    if (fs::exists(staging_root))
        for (const auto& entry : fs::recursive_directory_iterator(staging_root)) {
            const std::string name = platform::utf8_of(entry.path().filename());
            if (name.starts_with(std::string(APPLY_JOURNAL_NAME)))
                found.push_back(platform::utf8_of(entry.path()));
        }
    return found;
}

// Starts the program and returns at once. The caller has to pass the pid to waitpid, through
// kill_now or run_to_end, or the ended child remains as a zombie. The offscreen platform lets the
// wizard run without a display.
pid_t spawn(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Keeps the child's output out of the test log, where the seed and the tallies are
        // printed.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> raw;
        for (const auto& argument : argv) raw.push_back(const_cast<char*>(argument.c_str()));
        // execv finds the end of the argument list by this null pointer. It returns only on
        // failure, and the child then leaves with 127 and does not go on running the tests.
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    return pid;
}

// True when it had ended by itself before the kill.
bool kill_now(pid_t pid) {
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child still runs and its pid once it has ended, in
    // which case it is also reaped. Otherwise SIGKILL follows, which a program cannot catch, and
    // the second wait makes sure the process is gone before the caller looks at the files.
    const bool ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    return ended;
}

int run_to_end(const std::vector<std::string>& argv) {
    int status = 0;
    ::waitpid(spawn(argv), &status, 0);
    // A program ended by a signal has no exit code and is reported as -1, so it cannot pass for a
    // success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runs_of(int fallback) {
    const char* text = std::getenv("VANTORA_KILL_RUNS");
    // An unset variable, a text that is no number, zero and negative values all give the fallback.
    return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// How the next start follows a kill.
enum class Restart { same_program, client_recovery, client_recovery_with_staging_damaged };

const char* name_of(Restart restart) {
    switch (restart) {
        case Restart::same_program:
            return "restart";
        case Restart::client_recovery:
            return "client";
        case Restart::client_recovery_with_staging_damaged:
            return "client, staging damaged";
    }
    return "";
}

// Counts how often each path from kill to outcome occurred. The printed line shows whether the
// random delays really hit the replacing phase, which the pass or fail of the test does not tell.
struct Tally {
    std::map<std::string, int> counts;
    void add(const std::string& key) { ++counts[key]; }
    void print(const std::string& program, int kills) const {
        std::cout << program << ": " << kills << " kills;";
        for (const auto& [key, count] : counts) std::cout << " " << key << " " << count << ";";
        std::cout << std::endl;
    }
};

class KillTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The seed is printed first and repeated in the failure message. It fixes the delays that
        // are drawn, but the point a program has reached after such a delay still depends on the
        // speed of the machine.
        std::random_device device;
        seed_ = device();
        random_.seed(seed_);
        std::cout << "seed " << seed_ << std::endl;
    }

    fs::path install() const { return data_.at("install"); }
    fs::path staging_root() const { return data_.at("updates"); }

    double uniform(double high) { return std::uniform_real_distribution<double>(0, high)(random_); }

    // Whatever the kill left, the next start must leave the old or the new version and nothing else.
    State check_after_restart(const Release& release, const Tree& new_tree, const std::string& what) {
        // Uses EXPECT and not ASSERT, so one bad run is reported with its description and the
        // series goes on. The state is returned because callers with a narrower expectation check
        // it further.
        const State state = state_of(snapshot(install()), release, new_tree);
        EXPECT_NE(state, State::mixed) << what << " (seed " << seed_ << ")";
        EXPECT_EQ(leftovers(install(), staging_root()), std::vector<std::string>{}) << what;
        return state;
    }

    void damage_a_staged_file(const fs::path& staging, const Release& release) {
        // Picks the middle of the list: of 305 entries that is index 152, the replaced file
        // lib/2/f152.dat. Its bytes no longer agree with its manifest entry.
        write_bytes(staging / release.files[release.files.size() / 2].path, "damaged");
    }

    TempTree data_;
    unsigned seed_ = 0;
    std::mt19937 random_;
};

TEST_F(KillTest, TheCommandLineUpdaterKilledAnywhereLeavesTheOldOrTheNewVersion) {
    const Release release = make_release();
    const fs::path staging = staging_root() / "update-0.2.77";
    // Fills the staging folder as a finished download would: the files, then the manifest that
    // lists them. The loop calls it again only after a run that damaged a staged file, so the
    // other runs rely on the updater leaving the staged files in place.
    auto stage = [&] {
        StagedManifest manifest;
        manifest.version = "0.2.77";
        manifest.files = release.files;
        manifest.removed_files = release.removed;
        for (std::size_t i = 0; i < release.files.size(); ++i)
            write_bytes(staging / release.files[i].path, release.contents[i]);
        save_manifest(staging / "manifest.json", staged_manifest_to_dict(manifest));
    };
    stage();
    // The build folder and the program are one path. NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
    const std::vector<std::string> updater = {VANTORA_BINARY_DIR "/update/vantora-updater-cli",
                                              "--install-dir",
                                              platform::utf8_of(install()),
                                              "--staging-dir",
                                              platform::utf8_of(staging),
                                              "--manifest",
                                              platform::utf8_of(staging / "manifest.json")};

    // One whole run sets the span in which the kills land.
    lay_out(install(), release.old_tree);
    const auto started = Clock::now();
    // The series would mean little if an undisturbed run did not succeed, so the exit code and the
    // resulting tree are asserted before the first kill.
    ASSERT_EQ(run_to_end(updater), 0);
    const double whole = std::chrono::duration<double>(Clock::now() - started).count();
    ASSERT_EQ(state_of(snapshot(install()), release, release.new_tree), State::new_version);

    Tally tally;
    const int kills = runs_of(12);
    for (int run = 0; run < kills; ++run) {
        // The cast relies on Restart having three values numbered from 0. The ways take turns, so
        // 12 kills give each of them four runs.
        const auto restart = static_cast<Restart>(run % 3);
        lay_out(install(), release.old_tree);
        const pid_t pid = spawn(updater);
        // The delay runs from the start of the process, so some kills land before the updater
        // touches the install. The extra tenth lets some runs end by themselves: if a whole run
        // takes 1 s, the delay lies between 0 and 1.1 s.
        std::this_thread::sleep_for(std::chrono::duration<double>(uniform(whole * 1.1)));
        const bool ended = kill_now(pid);
        // The journal and the state must be read before the restart, because the restart is
        // expected to remove the one and change the other.
        const bool journal = fs::exists(journal_path_in(staging));
        const State killed = state_of(snapshot(install()), release, release.new_tree);

        if (restart == Restart::same_program) {
            EXPECT_EQ(run_to_end(updater), 0);
        } else {
            if (restart == Restart::client_recovery_with_staging_damaged)
                damage_a_staged_file(staging, release);
            // Runs the recovery inside the test process, without starting the client. It has to
            // cope with a missing journal as well, since the kill may have come before one was
            // written.
            recover_interrupted_updates(install(), staging_root());
        }
        const std::string what = std::string(name_of(restart)) + " after a kill at state " + name_of(killed);
        const State after = check_after_restart(release, release.new_tree, what);
        // The updater started again must finish the update. Client recovery may end at either
        // version: after a kill before the journal there is nothing to complete, and the old
        // version simply stays.
        if (restart == Restart::same_program) {
            EXPECT_EQ(after, State::new_version) << what;
        }
        // A journal with a damaged staging folder can only be undone.
        if (restart == Restart::client_recovery_with_staging_damaged && journal) {
            EXPECT_EQ(after, State::old_version) << what;
        }
        // The key joins how the kill landed, the state it left, the way of restarting and the
        // final state, so the tally has one count for each combination seen.
        tally.add(std::string(ended     ? "ended before the kill"
                              : journal ? "killed while applying"
                                        : "killed before applying") +
                  ", " + name_of(killed) + " -> " + name_of(restart) + " -> " + name_of(after));
        // Puts back the damaged file, as the next run would otherwise start from a broken staging
        // folder.
        if (restart == Restart::client_recovery_with_staging_damaged) stage();
    }
    tally.print("command-line updater", kills);
}

#ifdef VANTORA_WIZARD_PROGRAM
TEST_F(KillTest, TheWizardKilledWhileReplacingFilesLeavesTheOldOrTheNewVersion) {
    const Release release = make_release();
    // The wizard takes the full manifest: what it lists and nothing removed.
    Tree new_tree = release.new_tree;
    // Puts the removed files back with their old bytes. Their folders are already in the tree,
    // because each still holds replaced files.
    for (const auto& path : release.removed) new_tree[path] = release.old_tree.at(path);
    testing::ReleaseServer server;
    std::vector<ReleaseFile> files;
    for (std::size_t i = 0; i < release.files.size(); ++i)
        files.push_back(server.put_file(release.files[i].path, release.contents[i]));
    const std::string manifest_url = server.put_document("/manifest.json", manifest_to_dict("0.2.77", files));
    // The folder name has to agree with the one the wizard makes for target version 0.2.77,
    // because the waits below watch for the journal in it.
    const fs::path staging = staging_root() / "update-0.2.77";
    const fs::path journal = journal_path_in(staging);
    const std::vector<std::string> wizard = {VANTORA_WIZARD_PROGRAM,
                                             "--install-dir",
                                             platform::utf8_of(install()),
                                             "--staging-root",
                                             platform::utf8_of(staging_root()),
                                             "--manifest-url",
                                             manifest_url,
                                             "--current-version",
                                             "0.2.76",
                                             "--target-version",
                                             "0.2.77"};

    // The window stays open after the run; it is done once the install is new and the journal gone.
    auto wait_until = [&](auto&& condition, std::chrono::seconds limit) {
        // Polls every millisecond, so that a journal which exists only briefly is not missed. The
        // condition is tried once more after the deadline, and its last value is the answer.
        const auto deadline = Clock::now() + limit;
        while (!condition() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return condition();
    };
    auto is_new = [&] {
        // The journal is looked up first because that is cheap; the whole install is read only
        // once the journal is gone.
        return !fs::exists(journal) && state_of(snapshot(install()), release, new_tree) == State::new_version;
    };

    lay_out(install(), release.old_tree);
    pid_t pid = spawn(wizard);
    ASSERT_TRUE(wait_until([&] { return fs::exists(journal); }, 60s));
    // Measures only the time the journal exists, that is the replacing of files. Start-up and
    // download come before it and would stretch the span in which the kills are meant to land.
    const auto applying = Clock::now();
    ASSERT_TRUE(wait_until([&] { return !fs::exists(journal); }, 60s));
    const double apply_span = std::chrono::duration<double>(Clock::now() - applying).count();
    ASSERT_TRUE(wait_until(is_new, 10s));
    kill_now(pid);

    Tally tally;
    const int kills = runs_of(6);
    for (int run = 0; run < kills; ++run) {
        const auto restart = static_cast<Restart>(run % 3);
        lay_out(install(), release.old_tree);
        // Clears the staging as well, so a journal from the previous run cannot end the wait below
        // too early, and a damaged file does not carry over.
        fs::remove_all(staging_root());
        pid = spawn(wizard);
        ASSERT_TRUE(wait_until([&] { return fs::exists(journal); }, 60s)) << "run " << run;
        // Counted from the appearance of the journal, so the kill falls into the replacing or, in
        // the last tenth of the range, shortly after it.
        std::this_thread::sleep_for(std::chrono::duration<double>(uniform(apply_span * 1.1)));
        kill_now(pid);
        // The result of kill_now is of no use here, as the window stays open after the work is
        // done. A missing journal is the sign that the apply had finished.
        const bool ended = !fs::exists(journal);
        const State killed = state_of(snapshot(install()), release, new_tree);

        if (restart == Restart::same_program) {
            pid = spawn(wizard);
            // The exit code cannot be awaited for the same reason, so the finished install is
            // watched for, and the wizard is then killed.
            EXPECT_TRUE(wait_until(is_new, 60s)) << "run " << run;
            kill_now(pid);
        } else {
            if (restart == Restart::client_recovery_with_staging_damaged)
                damage_a_staged_file(staging, release);
            recover_interrupted_updates(install(), staging_root());
        }
        const std::string what = std::string(name_of(restart)) + " after a kill at state " + name_of(killed);
        const State after = check_after_restart(release, new_tree, what);
        if (restart == Restart::same_program) {
            EXPECT_EQ(after, State::new_version) << what;
        }
        // If the journal was already gone, the new version is complete and the damaged staging no
        // longer matters. If it was still there, the update can only be rolled back.
        if (restart == Restart::client_recovery_with_staging_damaged && !ended) {
            EXPECT_EQ(after, State::old_version) << what;
        }
        tally.add(std::string(ended ? "applied before the kill" : "killed while applying") + ", " +
                  name_of(killed) + " -> " + name_of(restart) + " -> " + name_of(after));
    }
    tally.print("update wizard", kills);
}
#endif

}  // namespace
}  // namespace vantora::update
