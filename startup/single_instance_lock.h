#pragma once
// One client per logon session: a named mutex held for the life of the process.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vantora::startup {

inline constexpr const char* DEFAULT_MUTEX_NAME = "Local\\VantoraClientSingleInstance";
// Spelled apart from the Windows macro of the same meaning.
inline constexpr std::uint32_t ERROR_ALREADY_EXISTS_CODE = 183;

class SingleInstanceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using MutexHandle = std::uintptr_t;

// The four mutex calls, replaceable so that the lock can be driven without the system.
class MutexApi {
  public:
    virtual ~MutexApi() = default;
    // The handle, 0 on failure.
    virtual MutexHandle create_mutex(const std::string& name) = 0;
    // The error code left by the last create_mutex on this thread.
    virtual std::uint32_t get_last_error() = 0;
    virtual void release_mutex(MutexHandle handle) = 0;
    virtual void close_handle(MutexHandle handle) = 0;
};

#ifdef _WIN32
// Kernel32's named mutex in the session-local namespace.
class WindowsMutexApi final : public MutexApi {
#else
// A flock on a per-user lock file named after the mutex; the kernel frees it when the process dies.
class PosixMutexApi final : public MutexApi {
#endif
  public:
    MutexHandle create_mutex(const std::string& name) override;
    std::uint32_t get_last_error() override;
    void release_mutex(MutexHandle handle) override;
    void close_handle(MutexHandle handle) override;
};

#ifdef _WIN32
using SystemMutexApi = WindowsMutexApi;
#else
using SystemMutexApi = PosixMutexApi;
#endif

class SingleInstanceLock {
  public:
    explicit SingleInstanceLock(std::string name = DEFAULT_MUTEX_NAME,
                                std::shared_ptr<MutexApi> api = nullptr);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when this process now holds the lock, false when another one does.
    // Throws SingleInstanceError when the mutex cannot be created.
    bool acquire();
    // Safe without a successful acquire and safe twice.
    void release();

    bool held() const { return handle_.has_value(); }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    std::shared_ptr<MutexApi> api_;
    std::optional<MutexHandle> handle_;
};

// Scoped use: acquires on construction (SingleInstanceError "客户端已在运行" when another
// process holds the lock) and releases when the scope ends.
class SingleInstanceGuard {
  public:
    explicit SingleInstanceGuard(SingleInstanceLock& lock);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  private:
    SingleInstanceLock& lock_;
};

}  // namespace vantora::startup
