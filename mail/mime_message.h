#pragma once
// Outgoing mail: UTF-8 text, RFC 2047 headers, RFC 2231 file names, base64 parts, CRLF
// line ends (what SMTP carries as it is). The multipart layout itself is libcurl's MIME.
#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::mail {

struct MailHeaders {
    std::string from;  // bare address
    std::string to;    // bare address
    std::string subject;
};

// A mail as the sender hands it over; an empty file name means no attachment.
struct OutgoingMail {
    MailHeaders headers;
    std::string body;
    std::string pdf_bytes;
    std::string pdf_file_name;
};

// From, To, Subject, Date, Message-Id, MIME-Version: one entry per header, folded lines
// joined by CRLF and a blank.
std::vector<std::string> message_header_lines(const MailHeaders& headers);

// "Content-Disposition: attachment; filename..." with RFC 2231 parameters for a file name
// that is not plain ASCII, continued so that no line passes 76 characters.
std::string attachment_disposition(std::string_view file_name);

// A single text/plain part, the whole mail.
std::string compose_text_mail(const MailHeaders& headers, std::string_view body);

struct CurlMimeFree {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct CurlSlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What a transfer needs for a multipart mail: the parts (CURLOPT_MIMEPOST) and the message
// headers (CURLOPT_HTTPHEADER).
struct CurlMail {
    std::unique_ptr<curl_mime, CurlMimeFree> parts;
    std::unique_ptr<curl_slist, CurlSlistFree> headers;
};

// Called before the first byte of the body goes out; false ends the transfer.
using BodyGate = bool (*)(void* user);

// multipart/mixed for `handle`: the body as text/plain, the PDF as an application/pdf
// attachment. `mail` must outlive the transfer.
CurlMail mail_with_pdf(CURL* handle, const OutgoingMail& mail, BodyGate gate, void* gate_user);

// Header text may come from a task or the cloud: line breaks and other controls are
// turned into blanks so that they can never start a header of their own.
std::string single_line(std::string_view text);

}  // namespace vantora::mail
