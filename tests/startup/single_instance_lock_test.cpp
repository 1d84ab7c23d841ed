/*
 * Checks the lock that keeps a second client from running, without using a real mutex. A fake API
 * returns a handle and error code chosen by the test and records the calls, so both the result and
 * the exact sequence are compared. Acquiring creates the mutex and then asks for the last error,
 * because a mutex that already exists still yields a handle. What follows depends on that pair:
 * held, held elsewhere, or not created at all.
 */
#include "startup/single_instance_lock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantora::startup {
namespace {

// Records every call in order.
class FakeMutexApi final : public MutexApi {
  public:
    // The handle and error stay the same for the object's whole life; 0 as the handle stands for a
    // failed creation.
    FakeMutexApi(MutexHandle handle, std::uint32_t error) : handle_(handle), error_(error) {}
    MutexHandle create_mutex(const std::string& name) override {
        calls.push_back("create_mutex(" + name + ")");
        return handle_;
    }
    std::uint32_t get_last_error() override {
        calls.push_back("get_last_error");
        return error_;
    }
    void release_mutex(MutexHandle handle) override {
        calls.push_back("release_mutex(" + std::to_string(handle) + ")");
    }
    void close_handle(MutexHandle handle) override {
        calls.push_back("close_handle(" + std::to_string(handle) + ")");
    }

    // Public so the tests can read it. They share ownership of the fake with the lock, so the
    // record is still there after the lock is destroyed.
    std::vector<std::string> calls;

  private:
    MutexHandle handle_;
    std::uint32_t error_;
};

using Calls = std::vector<std::string>;
const std::string CREATE = std::string("create_mutex(") + DEFAULT_MUTEX_NAME + ")";

// The second release must add no calls, since closing a handle twice could hit one that has since
// been reused.
TEST(SingleInstanceLock, AcquireAndReleaseCallTheApiInOrder) {
    auto api = std::make_shared<FakeMutexApi>(100, 0);
    SingleInstanceLock lock(DEFAULT_MUTEX_NAME, api);
    EXPECT_TRUE(lock.acquire());
    EXPECT_TRUE(lock.held());
    lock.release();
    lock.release();
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(api->calls, (Calls{CREATE, "get_last_error", "release_mutex(100)", "close_handle(100)"}));
    EXPECT_EQ(std::string(DEFAULT_MUTEX_NAME), "Local\\VantoraClientSingleInstance");
}

// The handle has to be closed even on refusal, or this process would keep the mutex alive.
// Releasing it would be wrong, because another owner holds it.
TEST(SingleInstanceLock, HeldElsewhereClosesTheHandleWithoutReleasing) {
    auto api = std::make_shared<FakeMutexApi>(100, ERROR_ALREADY_EXISTS_CODE);
    SingleInstanceLock lock(DEFAULT_MUTEX_NAME, api);
    EXPECT_FALSE(lock.acquire());
    EXPECT_FALSE(lock.held());
    lock.release();
    EXPECT_EQ(api->calls, (Calls{CREATE, "get_last_error", "close_handle(100)"}));
}

// The inner scope includes the destructor, which must also stay silent for a lock that was never
// taken.
TEST(SingleInstanceLock, ReleaseWithoutAcquireCallsNothing) {
    auto api = std::make_shared<FakeMutexApi>(100, 0);
    {
        SingleInstanceLock lock(DEFAULT_MUTEX_NAME, api);
        lock.release();
    }
    EXPECT_TRUE(api->calls.empty());
}

// With handle 0 there is nothing to close, so creation and the error query are the only calls,
// even after release(). The code 5 appears at the end of the message.
TEST(SingleInstanceLock, MutexThatCannotBeCreatedRaisesWithTheErrorCode) {
    auto api = std::make_shared<FakeMutexApi>(0, 5);
    SingleInstanceLock lock(DEFAULT_MUTEX_NAME, api);
    try {
        lock.acquire();
        // Reached only if acquire() returns normally.
        FAIL() << "no error raised";
    } catch (const SingleInstanceError& error) {
        EXPECT_STREQ(error.what(), "无法创建客户端单实例锁，错误码：5");
    }
    EXPECT_FALSE(lock.held());
    lock.release();
    EXPECT_EQ(api->calls, (Calls{CREATE, "get_last_error"}));
}

// Leaving the scope must give the same release and close as an explicit call.
TEST(SingleInstanceLock, DestroyingAHeldLockReleasesIt) {
    auto api = std::make_shared<FakeMutexApi>(7, 0);
    {
        SingleInstanceLock lock("name", api);
        ASSERT_TRUE(lock.acquire());
    }
    EXPECT_EQ(api->calls,
              (Calls{"create_mutex(name)", "get_last_error", "release_mutex(7)", "close_handle(7)"}));
}

// The guard turns a refusal into an exception, so code after its construction can rely on the lock
// being held. The lock object outlives the guard and can be examined once the scope ends.
TEST(SingleInstanceGuard, HoldsForTheScopeAndRefusesWhenHeldElsewhere) {
    auto free_api = std::make_shared<FakeMutexApi>(9, 0);
    SingleInstanceLock lock("name", free_api);
    {
        SingleInstanceGuard guard(lock);
        EXPECT_TRUE(lock.held());
    }
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(free_api->calls.back(), "close_handle(9)");

    SingleInstanceLock busy("name", std::make_shared<FakeMutexApi>(9, ERROR_ALREADY_EXISTS_CODE));
    try {
        SingleInstanceGuard guard(busy);
        FAIL() << "no error raised";
    } catch (const SingleInstanceError& error) {
        EXPECT_STREQ(error.what(), "客户端已在运行");
    }
}

}  // namespace
}  // namespace vantora::startup
