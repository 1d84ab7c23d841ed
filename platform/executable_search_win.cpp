#include "platform/executable_search.h"

#include "platform/utf8_path.h"

#include <windows.h>

#include <vector>

namespace vantora::platform {

namespace {

std::optional<std::wstring> read_wide(const std::wstring& name) {
    DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    DWORD written = GetEnvironmentVariableW(name.c_str(), value.data(), size);
    value.resize(written);
    return value;
}

}  // namespace

std::optional<std::filesystem::path> find_executable_on_path(const std::string& name) {
    if (name.empty()) return std::nullopt;
    const std::wstring wide = wide_of_utf8(name);
    std::vector<wchar_t> buffer(MAX_PATH);
    for (const wchar_t* extension : {L".exe", L".cmd", L".bat"}) {
        DWORD length = SearchPathW(nullptr, wide.c_str(), extension, static_cast<DWORD>(buffer.size()),
                                   buffer.data(), nullptr);
        if (length > buffer.size()) {
            buffer.resize(length);
            length = SearchPathW(nullptr, wide.c_str(), extension, static_cast<DWORD>(buffer.size()),
                                 buffer.data(), nullptr);
        }
        if (length > 0 && length <= buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), length));
    }
    return std::nullopt;
}

std::filesystem::path user_home_directory() {
    if (auto profile = read_wide(L"USERPROFILE"); profile && !profile->empty())
        return std::filesystem::path(*profile);
    return {};
}

std::optional<std::string> read_environment_variable(const std::string& name) {
    auto value = read_wide(wide_of_utf8(name));
    if (!value) return std::nullopt;
    return utf8_of_wide(*value);
}

}  // namespace vantora::platform
