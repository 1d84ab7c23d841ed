#pragma once
#include <string>

namespace vantora::mail {

// What every mail operation answers: it never throws, the message is for the operator.
struct MailResult {
    bool ok = false;
    std::string message;
};

}  // namespace vantora::mail
