#pragma once
// Where the client keeps its data, how data of older versions gets there, and the
// test-release rule of the install directory.
#include "platform/text.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantora::startup {

// What the data-directory rules read from the outside, replaceable in tests.
struct StartupEnvironment {
    std::function<std::optional<std::string>(const std::string&)> variable;
    std::filesystem::path home;
    bool packaged_build = false;
    // The folder of the running executable; used only in a packaged build.
    std::filesystem::path install_dir;
    // The source tree root; the resource root and data directory of a development run.
    std::filesystem::path source_root;

    // This process: its environment, the user's home, the build mode baked in at build time.
    static StartupEnvironment current();
};

// Read-only resources (brand files): the program's folder when packaged, else the source tree.
std::filesystem::path resource_root(const StartupEnvironment& env = StartupEnvironment::current());

std::filesystem::path startup_data_dir(const std::string& data_dir_arg,
                                       const StartupEnvironment& env = StartupEnvironment::current());
std::filesystem::path default_data_dir(const StartupEnvironment& env = StartupEnvironment::current());
// The install directory of a packaged build, where older versions kept their data; none in a development run.
std::optional<std::filesystem::path> legacy_frozen_data_dir(
    const StartupEnvironment& env = StartupEnvironment::current());

// Copies each legacy entry that is missing in the data directory; never overwrites, merges,
// moves or deletes. Returns the names copied. Throws std::filesystem::filesystem_error.
std::vector<std::string> migrate_legacy_data_dir(const std::optional<std::filesystem::path>& legacy_dir,
                                                 const std::filesystem::path& data_dir);

// True when the folder holds the test-release marker and no formal-install marker; a marker
// found together with a formal install is deleted.
bool is_local_test_release_install(const std::filesystem::path& install_dir);
// The install directory of this process; a development run is never a test release.
bool is_local_test_release_install(const StartupEnvironment& env = StartupEnvironment::current());

using platform::trim_blanks;

}  // namespace vantora::startup
