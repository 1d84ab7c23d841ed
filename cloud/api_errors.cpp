/*
 * Sorts failed cloud calls into CloudFailure kinds and turns exceptions into text for the
 * operator. A status is mapped to a kind once; the predicates and the message function then test
 * only the kind carried by the error.
 */
#include "cloud/api_errors.h"

namespace vantora::cloud {

CloudFailure failure_of_status(long status) {
    if (status == 401) return CloudFailure::session_lost;
    // The cloud or its gateway waited too long: to the operator that is no answer at all.
    if (status == 408 || status == 504) return CloudFailure::timed_out;
    // The gateway time-outs must be taken out first: 504 gives timed_out, while 503 falls through
    // to here.
    if (status == 429 || status >= 500) return CloudFailure::server;
    return CloudFailure::refused;
}

bool is_final_refusal(const MerchantClientApiError& error) { return error.kind() == CloudFailure::refused; }

bool is_password_changed_error(const std::exception& error) {
    // The cast gives null for an exception of another type, which therefore counts as false.
    const auto* cloud = dynamic_cast<const MerchantClientApiError*>(&error);
    return cloud && cloud->kind() == CloudFailure::password_changed;
}

bool is_session_lost_error(const std::exception& error) {
    const auto* cloud = dynamic_cast<const MerchantClientApiError*>(&error);
    return cloud && cloud->kind() == CloudFailure::session_lost;
}

std::string client_visible_api_error_message(const std::exception& error) {
    if (const auto* cloud = dynamic_cast<const MerchantClientApiError*>(&error)) {
        // Kinds that break out of the switch keep the error's own text, trimmed below.
        switch (cloud->kind()) {
            case CloudFailure::network:
            case CloudFailure::timed_out:
            case CloudFailure::cancelled:
                return SERVER_NO_RESPONSE_MESSAGE;
            case CloudFailure::refused:
            case CloudFailure::session_lost:
            case CloudFailure::password_changed:
            case CloudFailure::server:
            case CloudFailure::bad_answer:
            case CloudFailure::too_large:
            case CloudFailure::local:
                break;
        }
    }
    std::string text = trim_blanks(error.what());
    return text.empty() ? SERVER_NO_RESPONSE_MESSAGE : text;
}

}  // namespace vantora::cloud
