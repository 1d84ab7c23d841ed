#pragma once
// A program of the build machine (Linux) run beside a test: directly on Linux, through Wine's
// "start /unix" from the Windows build under Wine. Stopped with the object (SIGTERM, then
// SIGKILL). Its output goes to a log file; the caller tells readiness by files or ports.
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <cstdlib>
#include <fstream>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace vantora::testing {

// A folder both sides name alike: /tmp is Z:\tmp under Wine. Removed with the object.
class SharedTempDir {
  public:
    SharedTempDir() {
        std::random_device rd;
        path_ =
            std::filesystem::path("/tmp") / ("vantora-shared-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~SharedTempDir() {
#ifdef _WIN32
        // What the build machine's programs leave (sockets, links to nowhere) is theirs to remove:
        // Wine's own walk over such entries never ends.
        std::system(("start /wait /unix /bin/rm -rf '" + path_.generic_string() + "'").c_str());
#else
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
#endif
    }
    SharedTempDir(const SharedTempDir&) = delete;
    SharedTempDir& operator=(const SharedTempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

class HostProcess {
  public:
    // `environment`: NAME=value entries added to the test's own; paths in `argv` are host paths.
    HostProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                const std::filesystem::path& log)
        : log_(log) {
        start(argv, environment);
    }
    ~HostProcess() { stop(); }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    bool running() const;
    void stop();

  private:
    void start(const std::vector<std::string>& argv, const std::vector<std::string>& environment);

    std::filesystem::path log_;
#ifdef _WIN32
    std::string pid_;
#else
    mutable pid_t pid_ = -1;  // -1 once the process has been waited for
#endif
};

#ifdef _WIN32

inline std::string sh_quoted(const std::string& text) {
    if (text.find_first_of("'\"") != std::string::npos) throw std::invalid_argument("quote in " + text);
    return "'" + text + "'";
}

// Wine's start returns no status: the shell writes its own process id (kept by exec) first.
inline void HostProcess::start(const std::vector<std::string>& argv,
                               const std::vector<std::string>& environment) {
    const std::filesystem::path pid_file = log_.string() + ".pid";
    std::string command = "echo $$ >" + sh_quoted(pid_file.generic_string()) + ".part && mv " +
                          sh_quoted(pid_file.generic_string()) + ".part " +
                          sh_quoted(pid_file.generic_string()) + " && exec env";
    for (const auto& e : environment) command += " " + sh_quoted(e);
    for (const auto& a : argv) command += " " + sh_quoted(a);
    command += " >>" + sh_quoted(log_.generic_string()) + " 2>&1";
    // Under load Wine's start now and then answers "File not found." for the shell: once more then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (std::system(("start /unix /bin/sh -c \"" + command + "\"").c_str()) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(pid_file)) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("not started: " + argv[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream(pid_file) >> pid_;
}

inline bool HostProcess::running() const {
    if (pid_.empty()) return false;
    std::ifstream status("/proc/" + pid_ + "/stat");
    std::string pid, name, state;
    status >> pid >> name >> state;
    return status && state != "Z";
}

inline void HostProcess::stop() {
    if (!running()) return;
    std::system(("start /wait /unix /bin/kill -TERM " + pid_).c_str());
    for (int i = 0; i < 50 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (running()) std::system(("start /wait /unix /bin/kill -KILL " + pid_).c_str());
    pid_.clear();
}

#else

inline void HostProcess::start(const std::vector<std::string>& arguments,
                               const std::vector<std::string>& added) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = added;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& a : added)
            replaced |= entry.substr(0, entry.find('=') + 1) == a.substr(0, a.find('=') + 1);
        if (!replaced) environment.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed) throw std::runtime_error("cannot start " + arguments[0]);
}

inline bool HostProcess::running() const {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
}

inline void HostProcess::stop() {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

#endif

}  // namespace vantora::testing
