// The named-mutex lock between real Windows processes, and arguments that reach a program
// whole through the wide command line.
#include "platform/process_launcher.h"
#include "platform/utf8_path.h"
#include "startup/single_instance_lock.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vantora::startup {
namespace {

using namespace std::chrono_literals;

// The lock holder with its input and output on pipes.
class Holder {
  public:
    explicit Holder(const std::vector<std::string>& args) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE child_in = nullptr, child_out = nullptr;
        if (!CreatePipe(&child_in, &input_, &inherit, 0) || !CreatePipe(&output_, &child_out, &inherit, 0))
            throw std::runtime_error("pipes");
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = child_in;
        startup.hStdOutput = child_out;
        startup.hStdError = child_out;
        std::vector<std::string> argv{LOCK_HOLDER_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::wstring line = platform::command_line_of(argv);
        const std::wstring program = platform::wide_of_utf8(LOCK_HOLDER_PATH);
        const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                            nullptr, &startup, &process_);
        CloseHandle(child_in);
        CloseHandle(child_out);
        if (!started)
            throw std::runtime_error("lock holder did not start: " + std::to_string(GetLastError()));
        CloseHandle(process_.hThread);
        reader_ = std::thread([this] {
            char buffer[256];
            DWORD got = 0;
            while (ReadFile(output_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
                std::lock_guard lock(mutex_);
                text_.append(buffer, got);
            }
        });
    }
    ~Holder() {
        kill();
        close_input();
        reader_.join();
        CloseHandle(output_);
        CloseHandle(process_.hProcess);
    }

    std::string out() {
        std::lock_guard lock(mutex_);
        return text_;
    }
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (out().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // The exit code, or -1 while it still runs after the limit.
    long wait_for_exit(std::chrono::milliseconds limit) {
        if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return static_cast<long>(code);
    }
    void close_input() {
        if (input_) CloseHandle(input_);
        input_ = nullptr;
    }
    void kill() { TerminateProcess(process_.hProcess, 9); }

  private:
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    PROCESS_INFORMATION process_{};
    std::thread reader_;
    std::mutex mutex_;
    std::string text_;
};

std::string unique_name() { return "Local\\Vantora锁测试" + std::to_string(std::random_device{}()); }

TEST(WindowsLock, HeldByAnotherProcessIsRefusedHereAndThereUntilReleased) {
    const std::string name = unique_name();
    Holder first({name});
    ASSERT_TRUE(first.wait_for_output("acquired", 60s)) << first.out();

    SingleInstanceLock here(name);
    EXPECT_FALSE(here.acquire());
    Holder second({name});
    EXPECT_EQ(second.wait_for_exit(60s), 1);
    EXPECT_NE(second.out().find("busy"), std::string::npos) << second.out();

    first.close_input();
    EXPECT_EQ(first.wait_for_exit(60s), 0) << first.out();
    EXPECT_TRUE(here.acquire());
}

TEST(WindowsLock, AHolderThatDiesFreesTheName) {
    const std::string name = unique_name();
    Holder first({name});
    ASSERT_TRUE(first.wait_for_output("acquired", 60s)) << first.out();
    first.kill();
    ASSERT_EQ(first.wait_for_exit(60s), 9);

    SingleInstanceLock here(name);
    EXPECT_TRUE(here.acquire());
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
    const std::vector<std::string> args{"C:\\Program Files\\发票助手\\数据",
                                        "合肥 市",
                                        "引号\"在中间",
                                        "末尾\\",
                                        "",
                                        "--data-dir=D:\\开票\\"};
    std::vector<std::string> all{unique_name()};
    all.insert(all.end(), args.begin(), args.end());
    Holder holder(all);
    ASSERT_TRUE(holder.wait_for_output("acquired", 60s)) << holder.out();
    holder.close_input();
    ASSERT_EQ(holder.wait_for_exit(60s), 0) << holder.out();

    std::istringstream lines(holder.out());
    std::vector<std::string> received;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("arg ", 0) == 0) received.push_back(line.substr(4));
    }
    EXPECT_EQ(received, args);
}

}  // namespace
}  // namespace vantora::startup
