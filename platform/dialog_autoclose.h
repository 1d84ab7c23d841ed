#pragma once
// For automated runs only (the end-to-end tests): with VANTORA_DIALOG_AUTOCLOSE_MS set, a
// dialog that a person would answer takes its default answer after that many milliseconds,
// and the update wizard closes that long after its final message. 0 when unset or not a number.
#include "platform/user_paths.h"

#include <algorithm>
#include <string>

namespace vantora::platform {

inline int dialog_autoclose_ms() {
    const auto value = environment_variable("VANTORA_DIALOG_AUTOCLOSE_MS");
    if (!value) return 0;
    try {
        return std::max(std::stoi(*value), 0);
    } catch (...) {
        return 0;
    }
}

}  // namespace vantora::platform
