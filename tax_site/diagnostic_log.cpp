/*
 * Hands both levels to the platform's diagnostic log with the fixed first argument "tax_site", so
 * callers pass only the text.
 */
#include "tax_site/diagnostic_log.h"

#include "platform/diagnostic_log.h"

namespace vantora::tax_site {

void diagnostic_info(const std::string& line) { platform::diagnostic_info("tax_site", line); }
void diagnostic_warning(const std::string& line) { platform::diagnostic_warning("tax_site", line); }

}  // namespace vantora::tax_site
