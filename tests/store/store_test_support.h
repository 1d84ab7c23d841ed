/*
 * Gives each test a fresh ClientStore in its own temporary folder.
 */
#pragma once
#include "store/client_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace vantora::store::testing {

using TempDir = vantora::testing::TempDir;

class StoreTest : public ::testing::Test {
  protected:
    // Declared first: the path and store are built from it and destroyed before it.
    TempDir dir;
    std::filesystem::path db_path = dir.path() / "data" / "client.db";
    ClientStore store{db_path};
};

}  // namespace vantora::store::testing
