#pragma once
// Whether the cloud answers the workers, from the outcome of each of their calls. A dead cloud
// must never look healthy: every call that finds it gone is reported (a shell built during the
// outage shows it too), its return once.
#include "store/iso_time.h"
#include "sync/ui_queue.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantora::sync {

class CloudReachability {
  public:
    CloudReachability(std::shared_ptr<UiQueue> queue, std::function<store::SystemTime()> clock);

    // From any worker thread, after each call to the cloud.
    void record(bool answered, const std::string& failure);

  private:
    std::shared_ptr<UiQueue> queue_;
    std::function<store::SystemTime()> clock_;
    std::mutex mutex_;
    bool reachable_ = true;  // what the header shows before the first call
    std::optional<store::SystemTime> last_answer_;
};

}  // namespace vantora::sync
