/*
 * Keeps a second client from starting by holding a named mutex through a replaceable MutexApi. The
 * lock counts as held exactly while `handle_` has a value; acquire sets it and release clears it.
 * The guard ties that pair to a scope.
 */
#include "startup/single_instance_lock.h"
#include "platform/named_mutex.h"

namespace vantora::startup {

MutexHandle SystemMutexApi::create_mutex(const std::string& name) {
    return platform::create_named_mutex(name);
}
std::uint32_t SystemMutexApi::get_last_error() { return platform::named_mutex_last_error(); }
void SystemMutexApi::release_mutex(MutexHandle handle) { platform::release_named_mutex(handle); }
void SystemMutexApi::close_handle(MutexHandle handle) { platform::close_named_mutex(handle); }

static_assert(ERROR_ALREADY_EXISTS_CODE == platform::NAMED_MUTEX_ALREADY_EXISTS);

SingleInstanceLock::SingleInstanceLock(std::string name, std::shared_ptr<MutexApi> api)
    : name_(std::move(name)), api_(std::move(api)) {}

SingleInstanceLock::~SingleInstanceLock() { release(); }

bool SingleInstanceLock::acquire() {
    if (handle_) return true;
    std::shared_ptr<MutexApi> api = api_ ? api_ : std::make_shared<SystemMutexApi>();
    const MutexHandle handle = api->create_mutex(name_);
    // Read right after the creation, before another call can replace the code. It matters on
    // success too, since an existing mutex also yields a valid handle.
    const std::uint32_t error = api->get_last_error();
    if (handle == 0) throw SingleInstanceError("无法创建客户端单实例锁，错误码：" + std::to_string(error));
    if (error == ERROR_ALREADY_EXISTS_CODE) {
        // Never owned by this process, so only the handle is given back.
        api->close_handle(handle);
        return false;
    }
    // Kept so that release goes through the same api that made the handle.
    api_ = std::move(api);
    handle_ = handle;
    return true;
}

void SingleInstanceLock::release() {
    if (!handle_ || !api_) return;
    const MutexHandle handle = *handle_;
    // Cleared before the calls, so a repeated release finds nothing to give back.
    handle_.reset();
    api_->release_mutex(handle);
    api_->close_handle(handle);
}

SingleInstanceGuard::SingleInstanceGuard(SingleInstanceLock& lock) : lock_(lock) {
    if (!lock_.acquire()) throw SingleInstanceError("客户端已在运行");
}

// This also releases a lock that was held before the guard was built, since acquire answers true
// for it.
SingleInstanceGuard::~SingleInstanceGuard() { lock_.release(); }

}  // namespace vantora::startup
