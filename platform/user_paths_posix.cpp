/*
 * Reads environment variables and finds the home folder, preferring HOME over the password
 * database.
 */
#include "platform/user_paths.h"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace vantora::platform {

std::optional<std::string> environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::filesystem::path home_dir() {
    // An empty HOME counts as unset.
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A zero return alone is not enough: for a user without an entry the call succeeds and leaves
    // `found` null.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

}  // namespace vantora::platform
