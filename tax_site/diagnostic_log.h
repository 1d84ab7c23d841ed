#pragma once
// The diagnostic log: standard error, one line per message with its level. The client keeps
// no log file; the operator's log is the tasks tab's, fed through callbacks.
#include <string>

namespace vantora::tax_site {

void diagnostic_info(const std::string& line);
void diagnostic_warning(const std::string& line);

}  // namespace vantora::tax_site
