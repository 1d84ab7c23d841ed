#pragma once
// tools/devcloud as a child process on a free port, with its admin endpoints. Linux-only: the
// stand-in is a Linux program started with fork and exec.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace vantora::testing {

struct DevcloudOptions {
    std::string seed{};                  // empty: tools/devcloud/seed.json
    std::vector<std::string> arguments;  // more of devcloud's command line
    bool tls = false;                    // the arguments name a certificate; base_url() is https
};

class DevcloudProcess {
  public:
    using json = nlohmann::ordered_json;

    explicit DevcloudProcess(DevcloudOptions options = {}) {
        std::vector<std::string> argv_text = {
            std::string(VANTORA_BINARY_DIR) + "/tools/devcloud/devcloud", "--port", "0", "--seed",
            options.seed.empty() ? std::string(VANTORA_SOURCE_DIR) + "/tools/devcloud/seed.json"
                                 : options.seed};
        argv_text.insert(argv_text.end(), options.arguments.begin(), options.arguments.end());
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            for (auto& a : argv_text) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        // The first line names the port: "listening 127.0.0.1:PORT".
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        stdout_ = out[0];  // kept open: a closed pipe would end devcloud at its next write
        const auto colon = line.rfind(':');
        if (line.rfind("listening 127.0.0.1:", 0) != 0 || colon == std::string::npos)
            throw std::runtime_error("devcloud did not start: " + line);
        port_ = std::stoi(line.substr(colon + 1));
        base_url_ = std::string(options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
    }
    ~DevcloudProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGCONT);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) close(stdout_);
    }
    DevcloudProcess(const DevcloudProcess&) = delete;
    DevcloudProcess& operator=(const DevcloudProcess&) = delete;

    const std::string& base_url() const { return base_url_; }
    int port() const { return port_; }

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
    std::string base_url_;
};

}  // namespace vantora::testing
