#pragma once
// tools/devcloud as a child process on a free port, with its admin endpoints.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantora::sync::testing {

class DevCloud {
  public:
    using json = nlohmann::ordered_json;

    explicit DevCloud(const std::string& seed, double long_poll_seconds = 3) {
        const std::string binary = std::string(VANTORA_BINARY_DIR) + "/tools/devcloud/devcloud";
        const std::string poll = std::to_string(long_poll_seconds);
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl(binary.c_str(), binary.c_str(), "--port", "0", "--seed", seed.c_str(),
                  "--long-poll-seconds", poll.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        // The first line names the port: "listening 127.0.0.1:PORT".
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        stdout_ = out[0];  // kept open: a closed pipe would end devcloud at its next write
        auto colon = line.rfind(':');
        if (colon == std::string::npos) throw std::runtime_error("devcloud did not start: " + line);
        port_ = std::stoi(line.substr(colon + 1));
    }
    ~DevCloud() {
        if (pid_ > 0) {
            kill(pid_, SIGCONT);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) close(stdout_);
    }
    DevCloud(const DevCloud&) = delete;
    DevCloud& operator=(const DevCloud&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // A frozen process: connections are accepted by the kernel and never answered.
    void freeze() { kill(pid_, SIGSTOP); }
    void thaw() { kill(pid_, SIGCONT); }

    json admin(const std::string& method, const std::string& path, const json& body = json::object()) const {
        // A process just thawed or a loaded machine may refuse a moment: try again for a while.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            httplib::Client client("127.0.0.1", port_);
            client.set_read_timeout(30, 0);
            httplib::Result result = method == "GET" ? client.Get(path.c_str())
                                     : method == "DELETE"
                                         ? client.Delete(path.c_str())
                                         : client.Post(path.c_str(), body.dump(), "application/json");
            if (result) return json::parse(result->body);
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("devcloud admin call failed: " + path);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    json create_request(const json& body) const {
        return admin("POST", "/__admin/requests", body)["request"];
    }
    void inject_failure(const json& rule) const { admin("POST", "/__admin/failures", rule); }
    json received(const std::string& path_prefix) const {
        return admin("GET", "/__admin/received?path=" + path_prefix)["received"];
    }
    json account(const std::string& username) const {
        return admin("GET", "/__admin/state")["accounts"][username];
    }

  private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    int port_ = 0;
};

}  // namespace vantora::sync::testing
