#pragma once
// UTF-8 helpers for texts shown to the operator: cuts count characters, not bytes.
#include <filesystem>
#include <string>

namespace vantora::tax_site {

std::string trim_blanks(const std::string& text);
std::string lower_ascii(std::string text);
// The first max_chars code points.
std::string cut_chars(const std::string& text, std::size_t max_chars);
// Invalid byte sequences become U+FFFD, so a JSON parser accepts the text.
std::string replace_invalid_utf8(const std::string& text);

// Paths and UTF-8 text: on Windows a path's narrow form is the ANSI code page, not UTF-8,
// and Chinese folder and file names must survive.
std::filesystem::path path_from_utf8(const std::string& text);
std::string utf8_of(const std::filesystem::path& path);

}  // namespace vantora::tax_site
