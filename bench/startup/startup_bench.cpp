// Time from process start to the splash painted and to the main window shown (the login screen,
// or the main shell when a session is saved), and the peak resident memory, of the real vantora-client.
// Offscreen unless DISPLAY is set by the caller (run it under Xvfb for a real X server). The client writes
// its time stamps to the file named by VANTORA_STARTUP_TRACE; the benchmark ends each run once the main
// window was shown.
#include "store/client_store.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::map<std::string, long long> read_trace(const fs::path& path) {
    std::map<std::string, long long> events;
    std::ifstream in(path);
    std::string name;
    long long ns = 0;
    while (in >> name >> ns) events.emplace(name, ns);
    return events;
}

struct Run {
    double splash_ms = 0;
    double window_ms = 0;
    double peak_rss_mb = 0;
    bool ok = false;
};

Run run_client(const fs::path& work, const fs::path& data_dir, int index) {
    const fs::path trace = work / ("trace-" + std::to_string(index));
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back("VANTORA_STARTUP_TRACE=" + trace.string());
    env_text.push_back("XDG_RUNTIME_DIR=" + (work / "run").string());
    if (!std::getenv("DISPLAY")) env_text.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = VANTORA_CLIENT_PATH, option = "--data-dir", folder = data_dir.string();
    char* argv[] = {program.data(), option.data(), folder.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto started = Clock::now();
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Run run;
    if (rc != 0) return run;

    const auto deadline = started + std::chrono::seconds(30);
    std::map<std::string, long long> events;
    while (Clock::now() < deadline) {
        events = read_trace(trace);
        if (events.count("main_window_shown")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!events.count("main_window_shown") || !events.count("splash_painted")) return run;
    const long long start_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count();
    run.splash_ms = (events["splash_painted"] - start_ns) / 1e6;
    run.window_ms = (events["main_window_shown"] - start_ns) / 1e6;
    run.peak_rss_mb = usage.ru_maxrss / 1024.0;
    run.ok = true;
    return run;
}

enum class StartCase { fresh = 0, again = 1, saved_session = 2 };

// fresh: a new data directory each run (key file and schema are created), login screen;
// again: the same data directory again, login screen (the everyday start before logging in);
// saved_session: a saved device session, so the main shell is built (its workers meet a closed port).
void BM_client_startup(benchmark::State& state) {
    const auto start_case = static_cast<StartCase>(state.range(0));
    const bool fresh = start_case == StartCase::fresh;
    const fs::path work =
        fs::temp_directory_path() / ("vantora-bench-startup-" + std::to_string(std::random_device{}()));
    fs::create_directories(work / "run");
    fs::permissions(work / "run", fs::perms::owner_all, fs::perm_options::replace);
    double splash = 0, rss = 0;
    int index = 0, count = 0;
    if (!fresh) run_client(work, work / "data", -1);  // creates the folder once
    if (start_case == StartCase::saved_session) {
        vantora::store::ClientStore(work / "data" / "client.db")
            .save_session("http://127.0.0.1:9", "bench", "", "bench-device", "bench-token", "bench", false);
    }
    for (auto _ : state) {
        const fs::path data = fresh ? work / ("data-" + std::to_string(index)) : work / "data";
        const Run run = run_client(work, data, index++);
        if (!run.ok) {
            state.SkipWithError("the client did not show its main window within 30 s");
            break;
        }
        state.SetIterationTime(run.window_ms / 1000.0);
        splash += run.splash_ms;
        rss = std::max(rss, run.peak_rss_mb);
        ++count;
    }
    if (count > 0) {
        state.counters["splash_ms"] = splash / count;
        state.counters["peak_rss_MB"] = rss;
    }
    std::error_code ec;
    fs::remove_all(work, ec);
}

BENCHMARK(BM_client_startup)
    ->ArgName("case")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
