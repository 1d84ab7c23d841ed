/*
 * Sorts cloud error texts by the phrases found in them: it recognises a changed password and turns
 * the many wordings of a silent server into one line for the operator. The exception overloads
 * hand their what() text to the string versions.
 */
#include "cloud/api_errors.h"

#include <array>

namespace vantora::cloud {

bool is_password_changed_error(std::string_view message) {
    return message.find("password_changed") != std::string_view::npos ||
           message.find("账号密码已修改") != std::string_view::npos;
}

bool is_password_changed_error(const std::exception& error) {
    return is_password_changed_error(error.what());
}

std::string client_visible_api_error_message(std::string_view message) {
    static constexpr std::array<std::string_view, 10> NO_RESPONSE_MARKERS = {
        "network timeout",  "timed out",          "timeout",           "urlopen error", "connection refused",
        "connection reset", "connection aborted", "temporary failure", "网络连接失败",  "远程主机强迫关闭"};
    std::string text = trim_blanks(message);
    if (text.empty() || text.find("超时") != std::string::npos) return SERVER_NO_RESPONSE_MESSAGE;
    // Only the copy used for matching is lowered, so "Connection Refused" is found, while a text
    // without a marker is returned in its own case.
    std::string lowered = ascii_lower(text);
    for (auto marker : NO_RESPONSE_MARKERS)
        if (lowered.find(marker) != std::string::npos) return SERVER_NO_RESPONSE_MESSAGE;
    return text;
}

std::string client_visible_api_error_message(const std::exception& error) {
    return client_visible_api_error_message(error.what());
}

}  // namespace vantora::cloud
