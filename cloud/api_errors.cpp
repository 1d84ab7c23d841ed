#include "cloud/api_errors.h"

#include <array>

namespace vantora::cloud {

std::string trim_blanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string utf8_with_replacement(std::string_view bytes) {
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = length > 0 && i + length <= bytes.size();
        for (size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (valid && length > 1) {
            // Reject overlong forms, surrogates and code points beyond U+10FFFF.
            auto c1 = static_cast<unsigned char>(bytes[i + 1]);
            if (length == 2) valid = c >= 0xC2;
            if (length == 3) valid = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
            if (length == 4) valid = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90) && c <= 0xF4;
        }
        if (!valid) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        out.append(bytes.substr(i, length));
        i += length;
    }
    return out;
}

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
    std::string lowered = ascii_lower(text);
    for (auto marker : NO_RESPONSE_MARKERS)
        if (lowered.find(marker) != std::string::npos) return SERVER_NO_RESPONSE_MESSAGE;
    return text;
}

std::string client_visible_api_error_message(const std::exception& error) {
    return client_visible_api_error_message(error.what());
}

bool is_final_refusal(const MerchantClientApiError& error) {
    const int status = error.http_status();
    return status >= 400 && status < 500 && status != 401 && status != 408 && status != 429;
}

}  // namespace vantora::cloud
