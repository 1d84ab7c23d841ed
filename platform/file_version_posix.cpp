/*
 * Finds a file's version in the dpkg database without running the file. The path is looked up in
 * the packages' file lists to get the owning package, whose Version line in the status file is
 * then parsed. Each stage that finds nothing leads to an empty result, and exceptions are turned
 * into one as well.
 */
#include "platform/file_version.h"

#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace vantora::platform {

namespace {

const std::filesystem::path DPKG_DIR = "/var/lib/dpkg";

// The package whose file list holds one of the paths.
std::string owning_package(const std::vector<std::string>& paths) {
    std::error_code ec;
    // The error code overloads end the loop quietly when the folder is absent, as on systems
    // without dpkg.
    for (std::filesystem::directory_iterator it(DPKG_DIR / "info", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().extension() != ".list") continue;
        std::ifstream list(it->path());
        for (std::string line; std::getline(list, line);) {
            for (const auto& path : paths)
                if (line == path) {
                    std::string name = it->path().stem().string();
                    // A list named libfoo:amd64.list gives libfoo; without a colon, find returns
                    // npos and the whole stem is kept.
                    return name.substr(0, name.find(':'));
                }
        }
    }
    return {};
}

std::string installed_version(const std::string& package) {
    std::ifstream status(DPKG_DIR / "status");
    bool in_package = false;
    for (std::string line; std::getline(status, line);) {
        // A blank line ends a package's record, so a Version line is never credited to the package
        // before it.
        if (line.empty())
            in_package = false;
        else if (line.rfind("Package: ", 0) == 0)
            in_package = line.substr(9) == package;
        else if (in_package && line.rfind("Version: ", 0) == 0)
            return line.substr(9);
    }
    return {};
}

}  // namespace

std::optional<FileVersion> read_file_version(const std::filesystem::path& executable) {
    try {
        std::error_code ec;
        if (!std::filesystem::exists(executable, ec)) return std::nullopt;
        // The path as given, made absolute with its links kept, comes first; the link-free path is
        // added if it differs, since a list may name either one.
        std::vector<std::string> paths{std::filesystem::absolute(executable).lexically_normal().string()};
        auto real = std::filesystem::canonical(executable, ec);
        if (!ec && real.string() != paths.front()) paths.push_back(real.string());
        std::string package = owning_package(paths);
        if (package.empty()) return std::nullopt;
        // A package with no Version line gives empty text, which parses to no version.
        return parse_version_text(installed_version(package));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vantora::platform
