#pragma once
// The diagnostic log: standard error, one line per message with its level and the module that
// wrote it. The client keeps no log file; the technical text behind an operator's Chinese
// message goes here.
#include <string>
#include <string_view>

namespace vantora::platform {

void diagnostic_info(std::string_view module, const std::string& line);
void diagnostic_warning(std::string_view module, const std::string& line);
// Call inside a catch block that carries on: logs `where` and what was caught, so nothing is
// swallowed unseen. Never throws, as the block it serves must not.
void diagnostic_caught(std::string_view module, std::string_view where) noexcept;

}  // namespace vantora::platform
