/*
 * Reads up to four dot-separated numbers from the start of a version text and stops at the first
 * character that does not fit.
 */
#include "platform/file_version.h"

#include <string>

namespace vantora::platform {

std::optional<FileVersion> parse_version_text(const std::string& text) {
    std::string upstream = text;
    if (auto colon = upstream.find(':'); colon != std::string::npos) upstream = upstream.substr(colon + 1);
    unsigned parts[4] = {0, 0, 0, 0};
    std::size_t index = 0;
    bool digits = false;
    for (char c : upstream) {
        if (c >= '0' && c <= '9') {
            parts[index] = parts[index] * 10 + static_cast<unsigned>(c - '0');
            // A dot counts only after a digit, so "12..3" stops at the second dot and gives
            // 12.0.0.0.
            digits = true;
        } else if (c == '.' && digits && index < 3) {
            ++index;
            digits = false;
        } else {
            break;
        }
    }
    // Text without a leading number ends here too, as does a first number of 0.
    if (parts[0] == 0) return std::nullopt;
    return FileVersion{parts[0], parts[1], parts[2], parts[3]};
}

}  // namespace vantora::platform
