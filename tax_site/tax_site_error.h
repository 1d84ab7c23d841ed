#pragma once
// The browser-side module's one error kind: its text is what the operator reads. The page
// layer, the flows and the compatibility question refine it; callers catch this.
#include <stdexcept>
#include <string>

namespace vantora::tax_site {

class TaxSiteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace vantora::tax_site
