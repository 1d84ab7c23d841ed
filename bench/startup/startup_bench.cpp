// Time from process start to the splash painted and to the main window shown (the login screen,
// or the main shell when a session is saved), and the peak resident memory, of the real vantora-client.
// Each run is paired with the reference measured right before it: an empty Tk window that opens and
// closes (Debian's python3-tk), so the ratio holds on a busy machine. Tk needs an X server: run it
// under Xvfb (bench/run-all does); without DISPLAY the client runs offscreen and no ratio is given.
// The client writes its time stamps to the file named by VANTORA_STARTUP_TRACE; the benchmark ends
// each run once the main window was shown. The idle case also keeps the client running for a few
// seconds with 10,000 waiting requests and reads its resident memory then.
#include "store/client_store.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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
    double idle_rss_mb = 0;
    bool ok = false;
};

double resident_mb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Starts a program with its output to /dev/null; 0 when it could not start.
pid_t spawn_quiet(char* const argv[], char* const envp[]) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

// The reference: an empty Tk window opened and closed at its first idle moment; -1 when it fails.
double run_tk_reference() {
    std::string program = "/usr/bin/python3", flag = "-c",
                code = "import tkinter; r=tkinter.Tk(); r.after(1, r.destroy); r.mainloop()";
    char* argv[] = {program.data(), flag.data(), code.data(), nullptr};
    const auto started = Clock::now();
    const pid_t pid = spawn_quiet(argv, environ);
    if (pid == 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

Run run_client(const fs::path& work, const fs::path& data_dir, int index, int idle_seconds = 0) {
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

    const auto started = Clock::now();
    const pid_t pid = spawn_quiet(argv, envp.data());
    if (pid == 0) return {};

    const auto deadline = started + std::chrono::seconds(30);
    std::map<std::string, long long> events;
    while (Clock::now() < deadline) {
        events = read_trace(trace);
        if (events.count("main_window_shown")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Run run;
    if (idle_seconds > 0 && events.count("main_window_shown")) {
        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
        run.idle_rss_mb = resident_mb(pid);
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

enum class StartCase { fresh = 0, again = 1, saved_session = 2, idle_with_pending = 3 };

// 10,000 requests waiting for review, as the cloud sends them.
void store_pending_requests(const vantora::store::ClientStore& store) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int i = 0; i < 10000; ++i) {
        const std::string n = std::to_string(i);
        list.push_back({{"id", "req-" + n},
                        {"buyer",
                         {{"name", "深圳市某某科技有限公司" + n},
                          {"tax_id", "91440300MA5" + n},
                          {"email", "buyer" + n + "@example.com"},
                          {"phone", "13800000000"}}},
                        {"items",
                         {{{"product_id", "p1"},
                           {"product_name", "技术服务费"},
                           {"unit", "项"},
                           {"quantity", "1"},
                           {"unit_price", "100.00"},
                           {"amount", "100.00"}},
                          {{"product_id", "p2"},
                           {"product_name", "软件"},
                           {"unit", "套"},
                           {"quantity", "2"},
                           {"unit_price", "50.00"},
                           {"amount", "100.00"}}}},
                        {"total_amount", "200.00"},
                        {"note", "请尽快开具"},
                        {"created_at", "2026-07-28T10:" + std::to_string(10 + i % 50) + ":00+08:00"},
                        {"invoice_subject", {{"id", "subj-a"}, {"name", "销方公司"}}},
                        {"account", {{"username", "merchant"}}}});
    }
    store.upsert_pending_requests(list);
}

// fresh: a new data directory each run (key file and schema are created), login screen;
// again: the same data directory again, login screen (the everyday start before logging in);
// saved_session: a saved device session, so the main shell is built (its workers meet a closed port);
// idle_with_pending: the same with 10,000 waiting requests, kept running idle for 5 s.
void BM_client_startup(benchmark::State& state) {
    const auto start_case = static_cast<StartCase>(state.range(0));
    const bool fresh = start_case == StartCase::fresh;
    const bool idle = start_case == StartCase::idle_with_pending;
    const bool with_tk = std::getenv("DISPLAY") != nullptr;
    const fs::path work =
        fs::temp_directory_path() / ("vantora-bench-startup-" + std::to_string(std::random_device{}()));
    fs::create_directories(work / "run");
    fs::permissions(work / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::vector<double> splash, window, tk;
    double rss = 0, idle_rss = 0;
    int index = 0;
    if (!fresh) run_client(work, work / "data", -1);  // creates the folder once
    if (start_case == StartCase::saved_session || idle) {
        vantora::store::ClientStore store(work / "data" / "client.db");
        store.save_session("http://127.0.0.1:9", "bench", "", "bench-device", "bench-token", "bench", false);
        if (idle) store_pending_requests(store);
    }
    for (auto _ : state) {
        if (with_tk && !idle) {
            const double reference = run_tk_reference();
            if (reference < 0) {
                state.SkipWithError("the Tk reference window did not run (python3-tk, DISPLAY)");
                break;
            }
            tk.push_back(reference);
        }
        const fs::path data = fresh ? work / ("data-" + std::to_string(index)) : work / "data";
        const Run run = run_client(work, data, index++, idle ? 5 : 0);
        if (!run.ok) {
            state.SkipWithError("the client did not show its main window within 30 s");
            break;
        }
        state.SetIterationTime(run.window_ms / 1000.0);
        splash.push_back(run.splash_ms);
        window.push_back(run.window_ms);
        rss = std::max(rss, run.peak_rss_mb);
        idle_rss = std::max(idle_rss, run.idle_rss_mb);
    }
    if (!window.empty()) {
        state.counters["splash_ms"] = median(splash);
        state.counters["window_median_ms"] = median(window);
        state.counters["peak_rss_MB"] = rss;
        if (idle) state.counters["idle_rss_MB"] = idle_rss;
        if (!tk.empty()) {
            state.counters["tk_median_ms"] = median(tk);
            state.counters["ratio_to_tk"] = median(window) / median(tk);
        }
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
BENCHMARK(BM_client_startup)
    ->ArgName("case")
    ->Arg(3)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
