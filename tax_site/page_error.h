#pragma once
// Failures of the page-operation layer. One type, so flows catch one thing and show its text;
// the kind lets callers tell a vanished browser or a stale element from a script error.
#include "tax_site/tax_site_error.h"

#include <string>

namespace vantora::tax_site {

enum class PageErrorKind {
    disconnected,   // the browser or the tab went away
    timeout,        // a command got no answer in time
    protocol,       // the browser refused a command
    script,         // a page script threw
    no_element,     // an action on an empty lookup result
    stale_element,  // the element is no longer in its page
    dialog,         // an alert or confirm box of the page holds its scripts
};

class PageError : public TaxSiteError {
  public:
    PageError(PageErrorKind kind, const std::string& message) : TaxSiteError(message), kind_(kind) {}
    PageErrorKind kind() const { return kind_; }

  private:
    PageErrorKind kind_;
};

}  // namespace vantora::tax_site
