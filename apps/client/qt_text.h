/*
 * Converts UTF-8 text to a QString by its length, so the view needs no terminator.
 */
#pragma once
#include <QString>

#include <string>
#include <string_view>

namespace vantora::client {

inline QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace vantora::client
