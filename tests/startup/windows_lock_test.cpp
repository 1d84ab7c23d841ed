// The named-mutex lock between real Windows processes, and arguments that reach a program
// whole through the wide command line.
#include "startup/single_instance_lock.h"
#include "tests/support/windows_child.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace vantora::startup {
namespace {

using namespace std::chrono_literals;

// The lock holder, started with the given arguments after its own name.
class Holder : public vantora::testing::WindowsChild {
  public:
    // with_program is static because it runs before the base class is constructed.
    explicit Holder(std::vector<std::string> args) : WindowsChild(with_program(std::move(args))) {}

  private:
    static std::vector<std::string> with_program(std::vector<std::string> args) {
        args.insert(args.begin(), LOCK_HOLDER_PATH);
        return args;
    }
};

// The Chinese characters make the name depend on a correct conversion to wide text, and the random
// number keeps test runs apart.
std::string unique_name() { return "Local\\Vantora锁测试" + std::to_string(std::random_device{}()); }

TEST(WindowsLock, HeldByAnotherProcessIsRefusedHereAndThereUntilReleased) {
    const std::string name = unique_name();
    Holder first({name});
    // Without this wait the test's own lock could win the race and the refusal below would fail.
    ASSERT_TRUE(first.wait_for_output("acquired", 60s)) << first.out();

    SingleInstanceLock here(name);
    EXPECT_FALSE(here.acquire());
    Holder second({name});
    EXPECT_EQ(second.wait_for_exit(60s), 1);
    EXPECT_NE(second.out().find("busy"), std::string::npos) << second.out();

    // The end of its input tells the holder to finish. Its exit is awaited before the name is
    // tried again, so the last check doesn't race with the release.
    first.close_input();
    EXPECT_EQ(first.wait_for_exit(60s), 0) << first.out();
    EXPECT_TRUE(here.acquire());
}

TEST(WindowsLock, AHolderThatDiesFreesTheName) {
    const std::string name = unique_name();
    Holder first({name});
    ASSERT_TRUE(first.wait_for_output("acquired", 60s)) << first.out();
    first.kill();
    // Waiting for the exit code makes sure that the process is gone before its name is claimed.
    ASSERT_EQ(first.wait_for_exit(60s), 9);

    SingleInstanceLock here(name);
    EXPECT_TRUE(here.acquire());
    // A name taken over from a dead holder must still shut others out, so a new process has to be
    // refused.
    Holder second({name});
    EXPECT_EQ(second.wait_for_exit(60s), 1) << second.out();
}

TEST(WindowsLock, OtherNamesAreIndependent) {
    Holder first({unique_name()});
    ASSERT_TRUE(first.wait_for_output("acquired", 60s)) << first.out();
    SingleInstanceLock here(unique_name());
    EXPECT_TRUE(here.acquire());
}

// Chinese folders, spaces, quotes and trailing backslashes must come back byte for byte.
TEST(WindowsArguments, ReachTheProgramWholeAsUtf8) {
    // These values break careless quoting: a backslash before a closing quote would escape it, an
    // inner quote would end the argument early, and an empty argument would vanish if it were not
    // quoted.
    const std::vector<std::string> args{"C:\\Program Files\\发票助手\\数据",
                                        "合肥 市",
                                        "引号\"在中间",
                                        "末尾\\",
                                        "",
                                        "--data-dir=D:\\开票\\"};
    // The lock name comes first; the arguments after it are the ones compared at the end.
    std::vector<std::string> all{unique_name()};
    all.insert(all.end(), args.begin(), args.end());
    Holder holder(all);
    ASSERT_TRUE(holder.wait_for_output("acquired", 60s)) << holder.out();
    holder.close_input();
    ASSERT_EQ(holder.wait_for_exit(60s), 0) << holder.out();

    std::istringstream lines(holder.out());
    std::vector<std::string> received;
    for (std::string line; std::getline(lines, line);) {
        // getline removes the newline only, so the carriage return of Windows text output is cut
        // here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The prefix is four characters long; an empty argument arrives as the bare prefix and
        // adds an empty string, which keeps count and order comparable.
        if (line.rfind("arg ", 0) == 0) received.push_back(line.substr(4));
    }
    EXPECT_EQ(received, args);
}

}  // namespace
}  // namespace vantora::startup
