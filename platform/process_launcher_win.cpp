/*
 * Starts detached programs with CreateProcessW and looks up other processes by id. The arguments
 * are joined into one command line, escaped so that the new program splits it at the same places.
 * Process handles are closed before each function returns, so callers hold only ids and start
 * marks.
 */
#include "platform/process_launcher.h"

#include "platform/utf8_path.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace vantora::platform {

namespace {

// An argument without blanks or quotes goes in unchanged. An empty one still gets a pair of
// quotes, or it would vanish from the line.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    // Backslashes are special only in front of a quote, so they are counted until the next
    // character is known. One backslash before a quote becomes three and the quote; before a
    // letter it stays one.
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // The closing quote follows, so trailing backslashes are doubled: a folder ending in one
    // backslash ends in two, and the quote still closes the argument.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

std::wstring command_line_of(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const auto& arg : argv) append_quoted(line, wide_of_utf8(arg));
    return line;
}

long long launch_detached(const std::vector<std::string>& argv, const LaunchOptions& options) {
    if (argv.empty() || argv.front().empty())
        throw std::system_error(ERROR_INVALID_PARAMETER, std::system_category(), "launch_detached");
    std::wstring line = command_line_of(argv);
    const std::wstring program = wide_of_utf8(argv.front());
    const std::wstring cwd = options.working_directory.wstring();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (options.hide_window) {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    // No console of ours is shared, so the program's output goes nowhere.
    DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    // Windows ignores CREATE_NO_WINDOW when DETACHED_PROCESS is also set, so just one of them is
    // passed.
    flags |= options.hide_console ? CREATE_NO_WINDOW : DETACHED_PROCESS;
    PROCESS_INFORMATION info{};
    // The line is passed as writable data because CreateProcessW may modify it.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &startup, &info))
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), argv.front());
    // Closing these handles does not end the program; keeping them would leak two per launch.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<long long>(info.dwProcessId);
}

long long current_process_id() { return static_cast<long long>(GetCurrentProcessId()); }

bool process_exists(long long pid) {
    if (pid <= 0) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // Refused access still proves that a process with this id exists.
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    // An ended process can still be opened while another handle to it remains, so opening it is
    // not proof enough.
    bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

std::optional<std::uint64_t> process_start_mark(long long pid) {
    if (pid <= 0) return std::nullopt;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool read = GetProcessTimes(process, &created, &exited, &kernel, &user);
    CloseHandle(process);
    if (!read) return std::nullopt;
    // Joins the two 32-bit halves into one number: high 1 and low 5 give 4294967301.
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace vantora::platform
