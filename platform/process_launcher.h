#pragma once
// Starting programs that outlive the client (the tax-site browser, the updater).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantora::platform {

struct LaunchOptions {
    bool hide_console = false;                // Windows: no console window for console programs
    bool hide_window = false;                 // Windows: the main window starts hidden
    std::filesystem::path working_directory;  // empty: the client's own
};

// Starts argv[0] with the arguments, detached from this process (no shared console, not waited
// on), its standard input and output on the null device. Returns the new process id.
// Throws std::system_error when the program cannot be started.
long long launch_detached(const std::vector<std::string>& argv, const LaunchOptions& options = {});

#ifdef _WIN32
// The command line for CreateProcessW: quoted so that CommandLineToArgvW and the C runtime
// read back the same arguments.
std::wstring command_line_of(const std::vector<std::string>& argv);
#endif

long long current_process_id();
bool process_exists(long long pid);
// When the process with this id began, as a number that tells apart two processes that held the
// id in turn, also across a restart of the machine. None when there is no such process or its
// start cannot be read.
std::optional<std::uint64_t> process_start_mark(long long pid);
// The process recorded as `pid` and `started` still runs: the id is in use and, when both marks
// can be read, by the same process. An id now held by another process is not that process.
inline bool recorded_process_alive(long long pid, std::optional<std::uint64_t> started) {
    if (!process_exists(pid)) return false;
    if (!started) return true;
    const std::optional<std::uint64_t> now = process_start_mark(pid);
    return !now || *now == *started;
}

}  // namespace vantora::platform
