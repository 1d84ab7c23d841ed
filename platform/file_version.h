#pragma once
// The version of an executable read from its files, never by running it.
#include <filesystem>
#include <optional>

namespace vantora::platform {

struct FileVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
    unsigned patch = 0;
};

// Windows: the file-version words of the root version block. Elsewhere: the version of the
// installed package that owns the file. None when unknown; never throws.
std::optional<FileVersion> read_file_version(const std::filesystem::path& executable);

// Splits "156.0.8078.149-1~deb12u1" or "2:120.0.1.2" into numbers (missing parts are 0).
std::optional<FileVersion> parse_version_text(const std::string& text);

}  // namespace vantora::platform
