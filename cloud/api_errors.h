#pragma once
// The one error kind of the cloud client and the helpers that turn it into what
// the operator sees.
#include "platform/text.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace vantora::cloud {

// What went wrong with a call, decided once where the failure is raised; callers switch on
// it and never read the text for it.
enum class CloudFailure {
    network,           // no answer: the connection failed or broke, or the network code failed
    timed_out,         // no answer within the time-out
    cancelled,         // stopped through the call's stop token
    refused,           // a 4xx that a resend of the same request cannot change
    session_lost,      // 401: this device's login is no longer accepted, logging in again may help
    password_changed,  // the device was rejected because the account's password changed elsewhere
    server,            // a 5xx, 408 or 429: the cloud could not do it now and may later
    bad_answer,        // an answer that is not the JSON the call expects
    too_large,         // an answer larger than the client keeps in memory
    local,             // the call could not be made here: a file to upload unreadable, no memory
};

class MerchantClientApiError : public std::runtime_error {
  public:
    MerchantClientApiError(const std::string& message, CloudFailure kind)
        : std::runtime_error(message), kind_(kind) {}
    CloudFailure kind() const { return kind_; }
    bool cancelled() const { return kind_ == CloudFailure::cancelled; }

  private:
    CloudFailure kind_;
};

// The kind of an HTTP error status that is not the password-changed answer.
CloudFailure failure_of_status(long status);

// The cloud answered and a resend of the same request cannot change the answer.
bool is_final_refusal(const MerchantClientApiError& error);

inline constexpr const char* SERVER_NO_RESPONSE_MESSAGE = "服务器未响应,请稍后重试";
inline constexpr const char* NETWORK_FAILURE_PREFIX = "网络连接失败: ";
inline constexpr const char* SERVER_INTERNAL_ERROR_MESSAGE = "服务器内部错误，请稍后重试";

bool is_password_changed_error(const std::exception& error);
// The cloud no longer knows this login's device: the merchant must log in again.
bool is_session_lost_error(const std::exception& error);

// What the operator reads: the no-response text when the cloud gave no answer (or no text),
// the error's own text otherwise; any other exception's text as it is.
std::string client_visible_api_error_message(const std::exception& error);

// Helpers shared by the client and its tests.
using platform::ascii_lower;
using platform::trim_blanks;
using platform::utf8_with_replacement;

}  // namespace vantora::cloud
