/*
 * Runs the devcloud program for the lifetime of one object. The constructor forks, sends the
 * child's standard output into a pipe and blocks until the first line tells which port was taken,
 * so base_url() is usable once it returns. The destructor ends the child and waits for it.
 */
#pragma once
// Starts tools/devcloud as a child process on a free port and stops it at the end.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantora::cloud::testing {

class DevcloudProcess {
  public:
    // tls merely picks the scheme of base_url(); certificate arguments must come in
    // extra_arguments.
    explicit DevcloudProcess(std::vector<std::string> extra_arguments = {}, bool tls = false) {
        std::vector<std::string> arguments = {VANTORA_DEVCLOUD_PATH, "--port", "0", "--seed",
                                              std::string(VANTORA_SOURCE_DIR) + "/tools/devcloud/seed.json"};
        arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            for (auto& a : arguments) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached when execv fails. The parent then reads end of file, finds an empty line and
            // throws.
            _exit(127);
        }
        // Must precede the read: while the parent holds a write end, a dead child would give no
        // end of file.
        close(out[1]);
        // The first line names the port: "listening 127.0.0.1:PORT".
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        auto colon = line.rfind(':');
        if (line.rfind("listening 127.0.0.1:", 0) != 0 || colon == std::string::npos)
            throw std::runtime_error("devcloud did not start: " + line);
        port_ = std::stoi(line.substr(colon + 1));
        base_url_ = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
    }
    ~DevcloudProcess() {
        // kill with -1 would signal far more than one child.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    // A copy would stop and reap the same pid twice.
    DevcloudProcess(const DevcloudProcess&) = delete;
    DevcloudProcess& operator=(const DevcloudProcess&) = delete;

    const std::string& base_url() const { return base_url_; }
    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string base_url_;
};

}  // namespace vantora::cloud::testing
