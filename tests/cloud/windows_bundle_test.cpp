// The installed program finds the CA bundle in its own folder, wherever that folder is.
#include "cloud/tls_trust.h"
#include "platform/utf8_path.h"
#include "tests/support/temp_dir.h"
#include "tests/support/windows_child.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vantora::cloud {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Installs a probe program and a copy of the CA bundle in a temporary folder whose name holds
// Chinese characters and a space, then runs the probe. The path it prints must be the copy beside
// it, not the build's bundle that the copy came from.
TEST(WindowsCaBundle, TheBundleBesideTheProgramWinsInAChineseFolder) {
    vantora::testing::TempDir dir;
    const fs::path install = dir.path() / platform::path_from_utf8("发票 助手");
    const fs::path program = install / "probe.exe";
    const fs::path bundle = install / SHIPPED_CA_BUNDLE_RELATIVE_PATH;
    // copy_file creates no folders, so this must come first.
    fs::create_directories(bundle.parent_path());
    fs::copy_file(CA_BUNDLE_PROBE_PATH, program);
    fs::copy_file(shipped_ca_bundle(), bundle);

    vantora::testing::WindowsChild probe({platform::utf8_of(program)});
    ASSERT_EQ(probe.wait_for_exit(60s), 0) << probe.out();
    EXPECT_EQ(fs::path(platform::path_from_utf8(probe.out().substr(0, probe.out().find_first_of("\r\n")))),
              bundle);
}

}  // namespace
}  // namespace vantora::cloud
