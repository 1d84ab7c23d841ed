#pragma once
// How a page flow ends a task: the text is the task's failure reason as the operator reads it.
#include "tax_site/tax_site_error.h"

#include <string>

namespace vantora::tax_site::flows {

inline constexpr const char* USER_STOPPED_MESSAGE = "用户手动停止";

class TaxSiteFlowError : public TaxSiteError {
  public:
    explicit TaxSiteFlowError(const std::string& message, bool stopped = false)
        : TaxSiteError(message), stopped_(stopped) {}
    static TaxSiteFlowError stop() { return TaxSiteFlowError(USER_STOPPED_MESSAGE, true); }
    // After "发票开具" was clicked and not refused: the invoice exists, or may, on the tax site.
    static TaxSiteFlowError issued(const std::string& message, std::string step, std::string invoice_number) {
        TaxSiteFlowError error(message);
        error.step_ = std::move(step);
        error.issued_ = true;
        error.invoice_number_ = std::move(invoice_number);
        return error;
    }
    // Only the operator can go on (logged out, say): the run ends here, the task waits untouched.
    static TaxSiteFlowError for_operator(const std::string& message) {
        TaxSiteFlowError error(message);
        error.for_operator_ = true;
        return error;
    }
    TaxSiteFlowError& in_step(std::string step) {
        step_ = std::move(step);
        return *this;
    }

    // The operator's stop, not a fault of the page.
    bool stopped() const { return stopped_; }
    bool issued() const { return issued_; }
    bool needs_operator() const { return for_operator_; }
    // Where it failed, in the operator's words; empty when not known.
    const std::string& step() const { return step_; }
    // Read from the result page before the failure; may be empty.
    const std::string& invoice_number() const { return invoice_number_; }

  private:
    bool stopped_;
    bool issued_ = false;
    bool for_operator_ = false;
    std::string step_;
    std::string invoice_number_;
};

}  // namespace vantora::tax_site::flows
