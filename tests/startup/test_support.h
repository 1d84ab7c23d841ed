/*
 * Gives the start-up tests text file helpers and a wrapper that runs a real program and watches it
 * from outside. ChildProcess sends the program's output to two files, and the waiting methods poll
 * those files and the process state every 10 ms until a deadline. The exit status is collected
 * once and kept in status_, which the other methods use to tell a live child from a finished one.
 * The process part is left out on Windows.
 */
#pragma once
// Temporary folders and child processes for the start-up tests.
#include <gtest/gtest.h>
#include "tests/support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Child processes here are POSIX; the Windows lock tests start theirs with CreateProcessW.
#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

// POSIX leaves the declaration of environ to the program.
extern char** environ;
#endif

namespace vantora::startup::testing {

namespace fs = std::filesystem;

using TempDir = vantora::testing::TempDir;

// A file that can't be opened reads as empty text, which lets the polling helpers start before the
// file exists.
inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

#ifndef _WIN32
// A child process with its output in files; killed when still running at destruction.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env,
                 const fs::path& output_dir, const std::string& tag)
        : stdout_path_(output_dir / (tag + ".out")), stderr_path_(output_dir / (tag + ".err")) {
        std::vector<std::string> env_text;
        // An inherited variable is dropped when extra_env has the same name, so the child gets one
        // value for it and not two.
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!extra_env.count(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
        }
        for (const auto& [key, value] : extra_env) env_text.push_back(key + "=" + value);
        std::vector<char*> env_ptrs, arg_ptrs;
        // The pointers refer into env_text and args, so both vectors must be complete first: a
        // later push_back could move the strings and leave the pointers dangling.
        for (auto& e : env_text) env_ptrs.push_back(e.data());
        env_ptrs.push_back(nullptr);
        std::vector<std::string> args = argv;
        for (auto& a : args) arg_ptrs.push_back(a.data());
        arg_ptrs.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // posix_spawn does not search PATH, so the first argument must be the path of the program.
        const int rc = posix_spawn(&pid_, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env_ptrs.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
    }
    ~ChildProcess() {
        // False after a failed start and after a reaped child, so no signal goes to pid -1 or to a
        // number that the system may have reused.
        if (running()) {
            ::kill(pid_, SIGKILL);
            wait_for_exit(std::chrono::seconds(10));
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // A child that has ended still counts as running until wait_for_exit has collected it.
    bool running() const { return pid_ > 0 && !status_; }

    // The exit code, or 128 + signal; nullopt on time-out.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // With a limit of zero the process is still checked once, since the deadline is tested
        // after waitpid. After the first success the stored status is returned, because a reaped
        // pid can't be waited for again.
        while (!status_) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                // A child ended by SIGKILL gives 128 + 9 = 137.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }
    void kill_hard() {
        ::kill(pid_, SIGKILL);
        wait_for_exit(std::chrono::seconds(10));
    }

    std::string out() const { return read_text(stdout_path_); }
    std::string err() const { return read_text(stderr_path_); }

    // Waits until the child's standard output holds `text`.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (out().find(text) != std::string::npos) return true;
            // The child may write its last text between the read above and its exit, so the file
            // is read once more after the exit is seen.
            if (!running() || wait_for_exit(std::chrono::milliseconds(0)))
                return out().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    fs::path stdout_path_;
    fs::path stderr_path_;
};
#endif

// For files with no ChildProcess at hand: nothing notices a dead writer, so a missing text costs
// the full limit. A limit of zero returns false without reading.
inline bool wait_for_file_text(const fs::path& path, const std::string& text,
                               std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_text(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace vantora::startup::testing
