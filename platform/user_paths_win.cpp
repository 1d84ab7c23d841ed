/*
 * Reads environment variables through the wide Windows calls and derives the profile folder from
 * them.
 */
#include "platform/user_paths.h"
#include "platform/utf8_path.h"

#include <windows.h>

namespace vantora::platform {

std::optional<std::string> environment_variable(const std::string& name) {
    const std::wstring wide_name = wide_of_utf8(name);
    // A zero size does not say why; the last error does, and clearing it first keeps a stale code
    // from being read as "unset".
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    // The first size counts the terminating null and the second does not: "abc" asks for 4 and
    // ends at 3.
    value.resize(size);
    return utf8_of_wide(value);
}

std::filesystem::path home_dir() {
    if (auto profile = environment_variable("USERPROFILE"); profile && !profile->empty())
        return path_from_utf8(*profile);
    auto drive = environment_variable("HOMEDRIVE");
    auto path = environment_variable("HOMEPATH");
    if (drive && path) return path_from_utf8(*drive + *path);
    return {};
}

}  // namespace vantora::platform
