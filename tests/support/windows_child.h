/*
 * Starts a program with its standard streams on two pipes, gathers what it prints on a background
 * thread, and lets a test search that text or wait for the exit code. The constructor makes the
 * pipes, then the process, then the reader thread, which appends to a buffer under a mutex;
 * readers of the text take a copy under the same mutex. Teardown relies on ending the process
 * first, since that is what lets the reader thread finish.
 */
#pragma once
// Child processes for the Windows-only tests: CreateProcessW with the wide command line.
#include "platform/process_launcher.h"
#include "platform/utf8_path.h"

#include <windows.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantora::testing {

using namespace std::chrono_literals;

// A program with its input and output on pipes; killed when still running at destruction.
class WindowsChild {
  public:
    explicit WindowsChild(const std::vector<std::string>& argv) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE child_in = nullptr, child_out = nullptr;
        if (!CreatePipe(&child_in, &input_, &inherit, 0) || !CreatePipe(&output_, &child_out, &inherit, 0))
            throw std::runtime_error("pipes");
        // The parent's ends must not be inherited: a child holding the write end of its own input
        // would never see end of file after close_input().
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = child_in;
        startup.hStdOutput = child_out;
        startup.hStdError = child_out;
        // CreateProcessW may modify the command line buffer, so it gets a writable string.
        std::wstring line = platform::command_line_of(argv);
        const std::wstring program = platform::wide_of_utf8(argv.front());
        const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                            nullptr, &startup, &process_);
        // The parent gives up its copies of the child's ends. While it held child_out, ReadFile
        // would not fail when the child exits, and the reader would never end.
        CloseHandle(child_in);
        CloseHandle(child_out);
        if (!started)
            throw std::runtime_error(argv.front() + " did not start: " + std::to_string(GetLastError()));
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
    ~WindowsChild() {
        // The order matters: killing the process breaks the output pipe and ends the reader loop,
        // and output_ may be closed only after the join because the reader still uses it.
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
            // The whole text so far is searched, so a match split over two reads is still found.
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

}  // namespace vantora::testing
