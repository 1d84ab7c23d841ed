// Settings read from one copy while the window is built: the copy must never hide a write the
// same thread made, nor serve another thread or another database.
#include "store/startup_reads.h"
#include "store_test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantora::store {
namespace {

using testing::StoreTest;

TEST_F(StoreTest, StartupReadsServeTheirThreadUntilItWrites) {
    store.set_setting("theme", "light");
    ClientStore other(dir.path() / "other" / "client.db");
    other.set_setting("theme", "other");
    {
        const StartupReads reads(store);
        // Written behind the copy's back by another thread: this thread still sees the copy.
        std::thread([&] { ClientStore(db_path).set_setting("theme", "dark"); }).join();
        EXPECT_EQ(store.get_setting("theme"), "light");
        EXPECT_EQ(store.get_setting("missing", "fallback"), "fallback");
        EXPECT_EQ(other.get_setting("theme"), "other");
        std::string seen_elsewhere;
        std::thread([&] { seen_elsewhere = store.get_setting("theme"); }).join();
        EXPECT_EQ(seen_elsewhere, "dark");

        // The thread's own write ends the copy: it reads the table again.
        store.set_setting("font", "large");
        EXPECT_EQ(store.get_setting("font"), "large");
        EXPECT_EQ(store.get_setting("theme"), "dark");
    }
    EXPECT_EQ(store.get_setting("theme"), "dark");
}

}  // namespace
}  // namespace vantora::store
