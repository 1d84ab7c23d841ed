/*
 * Gives a test its own randomly named folder under the system's temporary directory and deletes it
 * with the object. Paths are UTF-8 text relative to that root, and copying is disabled because two
 * owners would delete the same folder.
 */
#pragma once
// A throw-away folder with small files written by content, for the folder operations.
#include "platform/utf8_path.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace vantora::update::testing {

class TempTree {
  public:
    TempTree() {
        std::random_device random;
        root_ = std::filesystem::temp_directory_path() /
                ("vantora-update-test-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(root_);
    }
    // The error_code overload keeps a failed removal, such as a file still open, from throwing out
    // of the destructor.
    ~TempTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path at(const std::string& relative) const {
        return root_ / platform::path_from_utf8(relative);
    }

    std::filesystem::path write(const std::string& relative, const std::string& bytes) const {
        const auto path = at(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }

    // A missing file reads as an empty string, the same as an empty one.
    std::string read(const std::string& relative) const {
        std::ifstream in(at(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::filesystem::path root_;
};

}  // namespace vantora::update::testing
