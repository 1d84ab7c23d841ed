#pragma once
// What a `catch (...)` that carries on caught, for the diagnostic log: nothing is swallowed
// unseen.
#include <string_view>

namespace vantora::ui {

// Call inside a catch block: logs `where` and the exception's text.
void log_caught(std::string_view where);

}  // namespace vantora::ui
