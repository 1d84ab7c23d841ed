// The real lock of this system across processes.
#include "startup/single_instance_lock.h"
#include "test_support.h"

#include <cstdlib>

namespace vantora::startup {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

class SystemLockTest : public ::testing::Test {
  protected:
    // The old value is copied into a string before setenv, because the pointer from getenv may go
    // stale once the environment changes. Mode 0700 matters: SharedRuntimeFolderIsNotUsed shows
    // that a folder open to others is passed over for /tmp.
    void SetUp() override {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_ = old;
        fs::create_directory(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_runtime_)
            ::setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    // The child copies the environment at its start, so it sees the runtime folder set in SetUp.
    // The tag names its output files, so two holders in one test need different tags.
    std::unique_ptr<ChildProcess> holder(const std::string& tag, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv{LOCK_HOLDER_PATH, name_};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{}, dir_.path(), tag);
    }
    // The backslash of the lock name turns into an underscore: with suffix 42 and user id 1000 the
    // file is vantora-Local_VantoraLockTest42-1000.lock.
    fs::path lock_file() const {
        return runtime_ /
               ("vantora-Local_VantoraLockTest" + suffix_ + "-" + std::to_string(::getuid()) + ".lock");
    }

    TempDir dir_;
    // Members are initialised in order of declaration, so dir_ must stay above runtime_ and
    // suffix_ above name_.
    fs::path runtime_ = dir_.path() / "run";
    std::string suffix_ = std::to_string(std::random_device{}());
    std::string name_ = "Local\\VantoraLockTest" + suffix_;
    std::optional<std::string> saved_runtime_;
};

TEST_F(SystemLockTest, HeldByAnotherProcessIsRefusedHereAndThere) {
    auto first = holder("first");
    ASSERT_TRUE(first->wait_for_output("acquired", 10s)) << first->err();

    SingleInstanceLock here(name_);
    EXPECT_FALSE(here.acquire());
    auto second = holder("second");
    EXPECT_EQ(second->wait_for_exit(10s), 1);
    EXPECT_NE(second->out().find("busy"), std::string::npos);

    // A clean release frees the name at once.
    ::kill(first->pid(), SIGTERM);
    // Code 0 shows that the holder ended by itself on SIGTERM; dying from the signal would give
    // 128 + 15 = 143.
    EXPECT_EQ(first->wait_for_exit(10s), 0);
    EXPECT_TRUE(here.acquire());
}

TEST_F(SystemLockTest, KilledHolderLeavesTheLockFreeEvenWhileItsChildrenRun) {
    auto first = holder("first", {"/bin/sleep", "60"});
    ASSERT_TRUE(first->wait_for_output("acquired", 10s)) << first->err();
    const std::string out = first->out();
    const pid_t grandchild = std::stoi(out.substr(out.find("child ") + 6));
    // SIGKILL ends the holder alone, and its sleeping child lives on with whatever descriptors it
    // inherited. The holder is reaped before the lock is tried.
    first->kill_hard();

    SingleInstanceLock here(name_);
    EXPECT_TRUE(here.acquire()) << "the lock outlived its holder through an inherited descriptor";
    ::kill(grandchild, SIGKILL);
}

TEST_F(SystemLockTest, SecondLockInTheSameProcessIsRefusedUntilTheFirstIsReleased) {
    // A lock owned by the process as a whole, such as an fcntl record lock, would let the second
    // object in.
    SingleInstanceLock first(name_), second(name_);
    ASSERT_TRUE(first.acquire());
    EXPECT_FALSE(second.acquire());
    first.release();
    EXPECT_TRUE(second.acquire());
}

TEST_F(SystemLockTest, LockFileIsPrivateAndNotFollowedThroughALink) {
    {
        SingleInstanceLock lock(name_);
        ASSERT_TRUE(lock.acquire());
        struct stat info {};
        // lstat describes a link itself, so a link at this path would fail the regular-file check.
        ASSERT_EQ(::lstat(lock_file().c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(info.st_uid, ::getuid());
    }
    fs::remove(lock_file());
    testing::write_text(dir_.path() / "elsewhere", "x");
    fs::create_symlink(dir_.path() / "elsewhere", lock_file());
    SingleInstanceLock lock(name_);
    EXPECT_THROW(lock.acquire(), SingleInstanceError);
}

TEST_F(SystemLockTest, SharedRuntimeFolderIsNotUsed) {
    fs::permissions(runtime_, fs::perms::all, fs::perm_options::replace);
    const fs::path fallback = fs::path("/tmp") / lock_file().filename();
    {
        SingleInstanceLock lock(name_);
        ASSERT_TRUE(lock.acquire());
        EXPECT_FALSE(fs::exists(lock_file()));
        EXPECT_TRUE(fs::exists(fallback));
    }
    // The fallback lies outside the test's temporary folder, so it is removed by hand.
    fs::remove(fallback);
}

}  // namespace
}  // namespace vantora::startup
