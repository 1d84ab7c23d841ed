#pragma once
// The mode of a file that an update writes into an install, whoever writes it (the apply, the
// client's download of the updater): a program must stay runnable after it is replaced.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vantora::update {

// Gives `written`, about to be renamed over `target`, the mode of the file it replaces, and makes
// it runnable when the release marks it executable or, for a release without marks, when it is
// new (`existed` false) and one of the install's programs (`install_path` relative to the install).
// Throws std::filesystem::filesystem_error.
void give_install_mode(const std::filesystem::path& written, const std::filesystem::path& target,
                       std::optional<bool> executable, bool existed, std::string_view install_path);

}  // namespace vantora::update
