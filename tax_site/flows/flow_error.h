#pragma once
// How a page flow ends a task: the text is the task's failure reason as the operator reads it.
#include <stdexcept>
#include <string>

namespace vantora::tax_site::flows {

inline constexpr const char* USER_STOPPED_MESSAGE = "用户手动停止";

class TaxSiteFlowError : public std::runtime_error {
  public:
    explicit TaxSiteFlowError(const std::string& message, bool stopped = false)
        : std::runtime_error(message), stopped_(stopped) {}
    static TaxSiteFlowError stop() { return TaxSiteFlowError(USER_STOPPED_MESSAGE, true); }
    // The operator's stop, not a fault of the page.
    bool stopped() const { return stopped_; }

  private:
    bool stopped_;
};

}  // namespace vantora::tax_site::flows
