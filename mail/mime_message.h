#pragma once
// MIME composition of outgoing mail: UTF-8 text, RFC 2047 headers, RFC 2231 file names,
// base64 parts, CRLF line ends (what SMTP carries as it is).
#include <string>
#include <string_view>

namespace vantora::mail {

struct MailHeaders {
    std::string from;  // bare address
    std::string to;    // bare address
    std::string subject;
};

// multipart/mixed: the body as text/plain, the PDF as an application/pdf attachment.
std::string compose_mail_with_pdf(const MailHeaders& headers, std::string_view body,
                                  std::string_view pdf_bytes, std::string_view pdf_file_name);

// A single text/plain part.
std::string compose_text_mail(const MailHeaders& headers, std::string_view body);

// Header text may come from a task or the cloud: line breaks and other controls are
// turned into blanks so that they can never start a header of their own.
std::string single_line(std::string_view text);

}  // namespace vantora::mail
