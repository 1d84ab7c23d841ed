/*
 * The object's lifetime is the folder's lifetime: the constructor creates a randomly named folder
 * below the system's temporary directory, and the destructor deletes it recursively.
 */
#pragma once
// A fresh folder per test, private to the user, removed with everything in it afterwards.
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace vantora::testing {

class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("vantora-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
    ~TempDir() {
        // With an error_code, remove_all reports filesystem failures there and does not throw
        // them, because an exception leaving a destructor would end the test program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace vantora::testing
