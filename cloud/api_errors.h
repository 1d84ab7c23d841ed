#pragma once
// The one error kind of the cloud client and the helpers that turn it into what
// the operator sees.
#include "platform/text.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace vantora::cloud {

class MerchantClientApiError : public std::runtime_error {
  public:
    explicit MerchantClientApiError(const std::string& message, bool cancelled = false)
        : std::runtime_error(message), cancelled_(cancelled) {}
    // True when the call was stopped through its stop token rather than failing.
    bool cancelled() const { return cancelled_; }

  private:
    bool cancelled_;
};

inline constexpr const char* SERVER_NO_RESPONSE_MESSAGE = "服务器未响应,请稍后重试";
inline constexpr const char* NETWORK_FAILURE_PREFIX = "网络连接失败: ";
inline constexpr const char* SERVER_INTERNAL_ERROR_MESSAGE = "服务器内部错误，请稍后重试";

bool is_password_changed_error(std::string_view message);
bool is_password_changed_error(const std::exception& error);

std::string client_visible_api_error_message(std::string_view message);
std::string client_visible_api_error_message(const std::exception& error);

// Helpers shared by the client and its tests.
using platform::ascii_lower;
using platform::trim_blanks;
using platform::utf8_with_replacement;

}  // namespace vantora::cloud
