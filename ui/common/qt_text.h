#pragma once
// The one conversion from the core's UTF-8 text to the interface's QString.
#include <QString>

#include <string_view>

namespace vantora::ui {

inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace vantora::ui
