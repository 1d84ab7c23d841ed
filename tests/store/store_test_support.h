#pragma once
#include "store/client_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace vantora::store::testing {

// A fresh data directory per test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("vantora-store-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class StoreTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path db_path = dir.path() / "data" / "client.db";
    ClientStore store{db_path};
};

}  // namespace vantora::store::testing
