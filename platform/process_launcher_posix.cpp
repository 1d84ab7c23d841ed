/*
 * Starts a program through two forks and reports its id or its start error over a pipe, and tells
 * from signal 0 and /proc whether a process runs and when it began. The intermediate process sends
 * the id and exits; the program's own process writes to the pipe only when it cannot change folder
 * or exec. The caller reaps the intermediate process and takes end of file in place of an error
 * number as success.
 */
#include "platform/process_launcher.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace vantora::platform {

namespace {

// Goes on after short reads and interrupted calls. End of file before `size` bytes gives false,
// which launch_detached relies on to recognise a successful exec.
bool read_exact(int fd, void* buffer, std::size_t size) {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Gives up silently on an error: the reader notices the missing bytes as a failed read_exact.
void write_all(int fd, const void* buffer, std::size_t size) {
    const auto* in = static_cast<const char*>(buffer);
    while (size > 0) {
        ssize_t n = ::write(fd, in, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        in += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

long long launch_detached(const std::vector<std::string>& argv, const LaunchOptions& options) {
    if (argv.empty() || argv.front().empty())
        throw std::system_error(EINVAL, std::generic_category(), "launch_detached");
    // The pointer array and the folder text are built before the fork, because allocating memory
    // in the forked child of a multithreaded process can deadlock.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const std::string cwd = options.working_directory.string();

    // The pipe carries the grandchild's id, then its exec error if any; a successful exec
    // closes it (close-on-exec) so the read ends.
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    pid_t middle = ::fork();
    if (middle < 0) {
        // Saved first, since the close calls may overwrite errno.
        int error = errno;
        ::close(channel[0]);
        ::close(channel[1]);
        throw std::system_error(error, std::generic_category(), "fork");
    }
    if (middle == 0) {
        ::close(channel[0]);
        ::setsid();
        pid_t child = ::fork();
        if (child != 0) {
            std::int64_t id = child;
            write_all(channel[1], &id, sizeof id);
            ::_exit(0);
        }
        // Double fork: the program is re-parented to init and never becomes our zombie.
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
            // When the caller runs with a standard descriptor closed, open may return 0, 1 or 2;
            // closing that number would undo the redirection just made.
            if (null_fd > 2) ::close(null_fd);
        }
        ::signal(SIGPIPE, SIG_DFL);
        // The folder changes before exec, so a relative program path containing a slash is
        // resolved against the new folder.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            std::int32_t error = errno;
            write_all(channel[1], &error, sizeof error);
            ::_exit(127);
        }
        ::execvp(args[0], args.data());
        std::int32_t error = errno;
        write_all(channel[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(channel[1]);
    // The caller's write end has to be closed before the reads below, or the second one would
    // never meet end of file.
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    std::int64_t child = -1;
    bool have_child = read_exact(channel[0], &child, sizeof child);
    std::int32_t exec_error = 0;
    bool failed = read_exact(channel[0], &exec_error, sizeof exec_error);
    ::close(channel[0]);
    if (!have_child) throw std::system_error(ECHILD, std::generic_category(), "fork");
    if (failed) throw std::system_error(exec_error, std::generic_category(), argv.front());
    return child;
}

long long current_process_id() { return ::getpid(); }

bool process_exists(long long pid) {
    // For kill, zero and negative ids address process groups, not one process.
    if (pid <= 0) return false;
    // Signal 0 delivers nothing and only checks the target; EPERM means that the process exists
    // but belongs to someone else.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    // An ended child that nobody reaped yet (a container's init may never do it) has exited.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The program name stands in parentheses and may itself contain blanks or parentheses, so the
    // last one counts. In "42 (a) b) Z 1" the state Z is two characters after it.
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

std::optional<std::uint64_t> process_start_mark(long long pid) {
    if (pid <= 0) return std::nullopt;
    // The 22nd field of the process's stat line: its start in clock ticks after boot. With the
    // boot time added it is unique beyond one boot.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // The text after the name begins with field 3, the state, so the 22nd field is the 20th word
    // read here.
    for (int at = 3; at <= 22 && fields >> field; ++at) {
        if (at < 22) continue;
        std::ifstream system("/proc/stat");
        std::uint64_t boot = 0;
        for (std::string key; system >> key;)
            if (key == "btime" && system >> boot) break;
        const long ticks = ::sysconf(_SC_CLK_TCK);
        try {
            // Boot time is in seconds and is scaled to ticks before adding: boot 1000 at 100 ticks
            // a second with a start field of 250 gives 100250.
            return boot * static_cast<std::uint64_t>(ticks > 0 ? ticks : 100) + std::stoull(field);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace vantora::platform
