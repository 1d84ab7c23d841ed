#pragma once
// The core keeps text as UTF-8; Windows paths are wide. These convert without a locale.
#include <filesystem>
#include <string>

namespace vantora::platform {

inline std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::wstring wide_of_utf8(const std::string& text) { return path_from_utf8(text).wstring(); }

inline std::string utf8_of_wide(const std::wstring& text) { return utf8_of(std::filesystem::path(text)); }

}  // namespace vantora::platform
