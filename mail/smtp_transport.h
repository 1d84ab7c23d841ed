#pragma once
// One SMTP session over libcurl: connect (implicit TLS or STARTTLS), log in, send one
// message to one recipient, close. Verification of the server is always on.
#include "mail/mime_message.h"

#include <stop_token>
#include <string>
#include <string_view>

namespace vantora::mail {

struct SmtpParameters {
    std::string server;  // host name; empty means not configured
    int port = 465;
    std::string sender_address;   // also the login name and the From header
    std::string sender_password;  // clear text, never written anywhere
    bool implicit_tls = true;     // false: plain connection upgraded by STARTTLS
    // TCP connect plus TLS handshake.
    long connect_timeout_seconds = 20;
    // Each server reply, and any stall while the message is sent.
    long response_timeout_seconds = 60;
    // Tests only: these anchors instead of the system's authorities; verification stays on.
    std::string trust_anchors_file;
};

enum class SmtpOutcome {
    sent,
    login_rejected,  // the server refused the credentials
    protocol_error,  // the server answered with an error, or cannot do STARTTLS
    other_error,     // connection, TLS, time-out, stop
};

struct SmtpDelivery {
    SmtpOutcome outcome = SmtpOutcome::other_error;
    std::string error;  // why it failed; never holds the password
};

// A line break in an envelope address would start an SMTP command of its own.
inline bool has_control_character(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// The envelope is sender -> recipient.
SmtpDelivery deliver_smtp_message(const SmtpParameters& parameters, const std::string& recipient,
                                  const OutgoingMail& mail, std::stop_token stop = {});

}  // namespace vantora::mail
