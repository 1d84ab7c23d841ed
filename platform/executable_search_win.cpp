/*
 * Asks SearchPathW for the name with each extension in turn, so an .exe in a late folder wins over
 * a .cmd in an early one.
 */
#include "platform/executable_search.h"

#include "platform/utf8_path.h"

#include <windows.h>

#include <vector>

namespace vantora::platform {

std::optional<std::filesystem::path> find_executable_on_path(const std::string& name) {
    if (name.empty()) return std::nullopt;
    const std::wstring wide = wide_of_utf8(name);
    std::vector<wchar_t> buffer(MAX_PATH);
    // SearchPathW appends the extension only when the name has none.
    for (const wchar_t* extension : {L".exe", L".cmd", L".bat"}) {
        DWORD length = SearchPathW(nullptr, wide.c_str(), extension, static_cast<DWORD>(buffer.size()),
                                   buffer.data(), nullptr);
        // When the buffer is too small the result is the size needed, terminator included; on
        // success it is the length without it.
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

}  // namespace vantora::platform
