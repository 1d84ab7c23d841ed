// Time from process start to the splash painted and to the main window shown (the login screen,
// or the main shell when a session is saved), and the peak resident memory, of the real vantora-client.
// Each run is paired with the reference measured right before it: an empty Tk window that opens and
// closes (Debian's python3-tk), so the ratio holds on a busy machine. Tk needs an X server: run it
// under Xvfb (bench/run-all does); without DISPLAY the client runs offscreen and no ratio is given.
// The client writes its time stamps to the file named by VANTORA_STARTUP_TRACE; the benchmark ends
// each run once the main window was shown. The idle cases log in to tools/devcloud serving 10,000
// waiting requests (and, as their reference, none), wait until the client has downloaded and stored
// them, keep it idle for a few seconds and read its resident memory then; then they open the review
// tab as the merchant does (Ctrl+2, sent through the X server with xdotool) and read it again once the
// list is shown. That needs an X server: under offscreen Qt the review reading is left out.
#include "bench/support/finished_tasks.h"
#include "bench/support/request_seed.h"
#include "cloud/merchant_client_api.h"
#include "store/client_store.h"
#include "sync/sync_engine.h"
#include "tests/support/devcloud_process.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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
    double review_rss_mb = 0;  // 0: not measured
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

std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
        ::pclose(pipe);
    }
    return out;
}

// Opens the review tab of the client's main window with its shortcut and waits until it is shown;
// false when there is no window to send the key to or its picture did not change.
bool show_review_tab(pid_t pid) {
    if (!std::getenv("DISPLAY")) return false;
    std::istringstream windows(command_output("xdotool search --onlyvisible --pid " + std::to_string(pid)));
    std::string window;
    if (!(windows >> window)) return false;
    const std::string picture = "import -window " + window + " rgb:- 2>/dev/null | md5sum";
    const std::string before = command_output(picture);
    command_output("xdotool windowfocus --sync " + window + " key --clearmodifiers ctrl+2");
    // The list is read and laid out on the interface thread; a few seconds hold it many times over.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return command_output(picture) != before;
}

// Rows of the client's own database; -1 while it cannot be read.
long long stored_requests(const fs::path& db) {
    try {
        return vantora::store::ClientStore(db).list_request_rows().size();
    } catch (const std::exception&) {
        return -1;
    }
}

// idle_seconds > 0: once the main window is shown, waits until `expected_requests` are stored,
// then idles that long before reading the resident memory.
Run run_client(const fs::path& work, const fs::path& data_dir, int index, int idle_seconds = 0,
               long long expected_requests = 0) {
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
        const auto stored_by = Clock::now() + std::chrono::seconds(60);
        while (stored_requests(data_dir / "client.db") < expected_requests && Clock::now() < stored_by)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (stored_requests(data_dir / "client.db") < expected_requests) events.erase("main_window_shown");
        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
        run.idle_rss_mb = resident_mb(pid);
        if (show_review_tab(pid)) run.review_rss_mb = resident_mb(pid);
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

enum class StartCase {
    fresh = 0,
    again = 1,
    saved_session = 2,
    idle_with_pending = 3,
    idle_empty = 4,
    saved_session_many_tasks = 5
};

constexpr int MANY_TASKS = 1000000;

// A data folder the client made, holding a million finished tasks, filled once by the store's code
// and kept in the build folder: the filling takes far longer than the runs.
fs::path many_tasks_folder(const fs::path& work) {
    const fs::path cached = fs::path(VANTORA_BINARY_DIR) / "bench-cache" / "startup-1m-tasks";
    if (fs::exists(cached / "filled")) return cached;
    const fs::path making = work / "making";
    run_client(work, making, -2);
    vantora::bench::fill_finished_tasks(vantora::store::ClientStore(making / "client.db"), MANY_TASKS);
    std::ofstream(making / "filled") << MANY_TASKS << "\n";
    std::error_code ec;
    fs::remove_all(cached, ec);
    fs::create_directories(cached.parent_path());
    fs::copy(making, cached, fs::copy_options::recursive);
    return cached;
}

// A device session of the stand-in's account, as a login leaves it.
void log_in(const vantora::testing::DevcloudProcess& cloud, const vantora::store::ClientStore& store) {
    vantora::cloud::ClientConfig config;
    config.base_url = cloud.base_url();
    auto login = vantora::cloud::MerchantClientApi(config).login(
        "merchant", "secret-pass-1", "bench", vantora::store::new_uuid4(), vantora::sync::client_version());
    store.save_session(cloud.base_url(), "merchant", "", login["device_id"], login["device_token"],
                       "merchant", false);
}

// fresh: a new data directory each run (key file and schema are created), login screen;
// again: the same data directory again, login screen (the everyday start before logging in);
// saved_session: a saved device session, so the main shell is built (its workers meet a closed port);
// saved_session_many_tasks: the same with 1,000,000 finished tasks in the store;
// idle_with_pending: logged in to the stand-in with 10,000 waiting requests, which the client
// downloads; kept running idle for 5 s after they are stored, then shows the review tab;
// idle_empty: the same with none.
void BM_client_startup(benchmark::State& state) {
    const auto start_case = static_cast<StartCase>(state.range(0));
    const bool fresh = start_case == StartCase::fresh;
    const bool idle = start_case == StartCase::idle_with_pending || start_case == StartCase::idle_empty;
    const int waiting = start_case == StartCase::idle_with_pending ? 10000 : 0;
    const bool with_tk = std::getenv("DISPLAY") != nullptr;
    const fs::path work =
        fs::temp_directory_path() / ("vantora-bench-startup-" + std::to_string(std::random_device{}()));
    fs::create_directories(work / "run");
    fs::permissions(work / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::vector<double> splash, window, tk;
    double rss = 0, idle_rss = 0, review_rss = 0;
    bool review_measured = idle;
    int index = 0;
    if (start_case == StartCase::saved_session_many_tasks)
        fs::copy(many_tasks_folder(work), work / "data", fs::copy_options::recursive);
    else if (!fresh)
        run_client(work, work / "data", -1);  // creates the folder once
    std::unique_ptr<vantora::testing::DevcloudProcess> cloud;
    if (idle)
        cloud = std::make_unique<vantora::testing::DevcloudProcess>(vantora::testing::DevcloudOptions{
            .seed = vantora::bench::write_request_seed(work, waiting).string(), .arguments = {}});
    if (start_case == StartCase::saved_session || start_case == StartCase::saved_session_many_tasks) {
        vantora::store::ClientStore store(work / "data" / "client.db");
        store.save_session("http://127.0.0.1:9", "bench", "", "bench-device", "bench-token", "bench", false);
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
        fs::path data = fresh ? work / ("data-" + std::to_string(index)) : work / "data";
        if (idle) {
            // Each run downloads the list again into a data folder of its own.
            data = work / ("data-" + std::to_string(index));
            fs::create_directories(data);
            log_in(*cloud, vantora::store::ClientStore(data / "client.db"));
        }
        const Run run = run_client(work, data, index++, idle ? 5 : 0, waiting);
        if (!run.ok) {
            state.SkipWithError(idle ? "the client did not show its main window and store the requests"
                                     : "the client did not show its main window within 30 s");
            break;
        }
        state.SetIterationTime(run.window_ms / 1000.0);
        splash.push_back(run.splash_ms);
        window.push_back(run.window_ms);
        rss = std::max(rss, run.peak_rss_mb);
        idle_rss = std::max(idle_rss, run.idle_rss_mb);
        review_rss = std::max(review_rss, run.review_rss_mb);
        review_measured = review_measured && run.review_rss_mb > 0;
    }
    if (!window.empty()) {
        state.counters["splash_ms"] = median(splash);
        state.counters["window_median_ms"] = median(window);
        state.counters["peak_rss_MB"] = rss;
        if (idle) state.counters["idle_rss_MB"] = idle_rss;
        if (review_measured) state.counters["review_rss_MB"] = review_rss;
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
    ->Arg(5)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_client_startup)
    ->ArgName("case")
    ->Arg(3)
    ->Arg(4)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
