#include "mail/mime_message.h"

#include "platform/local_time.h"
#include "platform/uuid.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vantora::mail {
namespace {

constexpr std::size_t BASE64_LINE = 76;

std::string base64(std::string_view bytes) {
    static const char* DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? DIGITS[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

// Text parts travel in canonical form: every line end is CRLF before the encoding.
std::string crlf_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::string base64_lines(std::string_view bytes) {
    const std::string encoded = base64(bytes);
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); i += BASE64_LINE)
        out += encoded.substr(i, BASE64_LINE) + "\r\n";
    return out;
}

// Used for the Message-ID only. Takes what follows the last "@"; with no "@" or nothing after it,
// "localhost" keeps the identifier well formed.
std::string domain_of(const std::string& address) {
    const auto at = address.rfind('@');
    std::string domain = at == std::string::npos ? std::string() : address.substr(at + 1);
    return domain.empty() ? std::string("localhost") : domain;
}

bool all_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// UTF-8 continuation bytes have the form 10xxxxxx. The end of the text counts as a start, which
// stops the loops that step through characters.
bool starts_character(std::string_view text, std::size_t at) {
    return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Starting at 1 guarantees progress even when the text begins with a stray continuation byte.
std::size_t character_length(std::string_view text) {
    std::size_t n = 1;
    while (!starts_character(text, n)) ++n;
    return n;
}

const char* HEX = "0123456789ABCDEF";

std::string q_word(std::string_view bytes) {
    std::string word = "=?UTF-8?Q?";
    for (unsigned char c : bytes) {
        if (std::isalnum(c) && c < 0x80) {
            word += static_cast<char>(c);
        } else {
            word += '=';
            word += HEX[c >> 4];
            word += HEX[c & 0xF];
        }
    }
    return word + "?=";
}

std::string b_word(std::string_view bytes) { return "=?UTF-8?B?" + base64(bytes) + "?="; }

// RFC 2047 words of whole characters, short enough for 76-character lines. Every word but
// the last holds a multiple of 3 bytes, so no "=" padding stands in the middle: readers that
// join adjacent words before decoding stop at padding. A character that breaks the
// alignment goes into a short Q word of its own.
std::vector<std::string> encoded_words(std::string_view text) {
    constexpr std::size_t MAX_WORD_BYTES = 39;  // 52 base64 characters
    std::vector<std::string> words;
    while (!text.empty()) {
        if (text.size() <= MAX_WORD_BYTES) {
            words.push_back(b_word(text));
            break;
        }
        std::size_t n = MAX_WORD_BYTES - MAX_WORD_BYTES % 3;
        while (n > 0 && !starts_character(text, n)) n -= 3;
        if (n == 0) n = character_length(text);
        words.push_back(n % 3 == 0 ? b_word(text.substr(0, n)) : q_word(text.substr(0, n)));
        text.remove_prefix(n);
    }
    return words;
}

std::string folded(const std::string& name, const std::vector<std::string>& pieces) {
    std::string header = name + ":";
    for (std::size_t i = 0; i < pieces.size(); ++i) header += (i ? "\r\n " : " ") + pieces[i];
    return header;
}

std::string subject_header(const std::string& subject) {
    if (all_ascii(subject)) return "Subject: " + subject;
    return folded("Subject", encoded_words(subject));
}

// RFC 5322 date of the local time with its offset from UTC.
std::string date_header(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const std::tm local = platform::local_calendar_time(now);
    const sys_days local_day = year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
                               day{static_cast<unsigned>(local.tm_mday)};
    const auto local_as_utc =
        local_day + hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec};
    const long offset = static_cast<long>(duration_cast<minutes>(local_as_utc - floor<seconds>(now)).count());
    static const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const unsigned weekday = year_month_weekday(local_day).weekday().c_encoding();
    char text[64];
    std::snprintf(text, sizeof text, "Date: %s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", DAYS[weekday],
                  local.tm_mday, MONTHS[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
    return text;
}

// RFC 2231 extended value: attribute characters stay, every other byte is %XX.
std::string percent_encoded(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if ((std::isalnum(c) && c < 0x80) || std::strchr("-._", c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
    }
    return out;
}

struct BodyReader {
    std::string bytes;
    std::size_t offset = 0;
    BodyGate gate;
    void* gate_user;
};

size_t read_body(char* buffer, size_t size, size_t count, void* user) {
    auto* reader = static_cast<BodyReader*>(user);
    if (reader->offset == 0 && !reader->gate(reader->gate_user)) return CURL_READFUNC_ABORT;
    const std::size_t n = std::min(reader->bytes.size() - reader->offset, size * count);
    std::memcpy(buffer, reader->bytes.data() + reader->offset, n);
    reader->offset += n;
    return n;
}

int seek_body(void* user, curl_off_t offset, int origin) {
    auto* reader = static_cast<BodyReader*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > reader->bytes.size())
        return CURL_SEEKFUNC_CANTSEEK;
    reader->offset = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

void free_body(void* user) { delete static_cast<BodyReader*>(user); }

void check(CURLcode code) {
    if (code != CURLE_OK) throw std::runtime_error("邮件内容生成失败");
}

}  // namespace

// Replaces byte for byte, so the length stays the same and UTF-8 characters, whose bytes are 0x80
// and above, are untouched: "a\r\nb" becomes "a", two blanks, "b".
std::string single_line(std::string_view text) {
    std::string line(text);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') c = ' ';
    return line;
}

std::vector<std::string> message_header_lines(const MailHeaders& headers) {
    const std::string from = single_line(headers.from);
    // Mail without a Message-ID is a common spam sign.
    return {"From: " + from,
            "To: " + single_line(headers.to),
            subject_header(single_line(headers.subject)),
            date_header(std::chrono::system_clock::now()),
            "Message-Id: <" + platform::new_uuid4() + "@" + domain_of(from) + ">",
            "MIME-Version: 1.0"};
}

std::string attachment_disposition(std::string_view given) {
    constexpr std::size_t QUOTED_MAX = 50;
    constexpr std::size_t SEGMENT_MAX = 60;
    const std::string name = single_line(given);
    const std::string start = "Content-Disposition: attachment;\r\n filename";
    if (all_ascii(name) && name.size() <= QUOTED_MAX) {
        std::string quoted;
        for (char c : name) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        return start + "=\"" + quoted + "\"";
    }
    // Segments end between characters, so each one also reads as whole text on its own.
    std::vector<std::string> segments;
    std::string_view rest = name;
    std::string segment = "utf-8''";
    while (!rest.empty()) {
        const std::size_t n = character_length(rest);
        const std::string piece = percent_encoded(rest.substr(0, n));
        if (segment.size() + piece.size() > SEGMENT_MAX) {
            segments.push_back(segment);
            segment.clear();
        }
        segment += piece;
        rest.remove_prefix(n);
    }
    segments.push_back(segment);
    if (segments.size() == 1) return start + "*=" + segments.front();
    std::string header = "Content-Disposition: attachment";
    for (std::size_t i = 0; i < segments.size(); ++i)
        header += ";\r\n filename*" + std::to_string(i) + "*=" + segments[i];
    return header;
}

std::string compose_text_mail(const MailHeaders& headers, std::string_view body) {
    std::string mail;
    for (const auto& line : message_header_lines(headers)) mail += line + "\r\n";
    mail += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    return mail + base64_lines(crlf_text(body));
}

CurlMail mail_with_pdf(CURL* handle, const OutgoingMail& mail, BodyGate gate, void* gate_user) {
    CurlMail out;
    std::vector<std::string> lines = message_header_lines(mail.headers);
    // curl writes its own Content-Type for the whole mail, this value followed by
    // "; boundary=" and 40 characters: the fold keeps that line short.
    lines.push_back("Content-Type: multipart/mixed\r\n ");
    for (const auto& line : lines) {
        curl_slist* longer = curl_slist_append(out.headers.get(), line.c_str());
        if (!longer) throw std::runtime_error("邮件内容生成失败");
        // `longer` heads the whole list (the same head after the first line): hand it over whole.
        out.headers.release();  // NOLINT(bugprone-unused-return-value)
        out.headers.reset(longer);
    }
    out.parts.reset(curl_mime_init(handle));
    curl_mime* mime = out.parts.get();
    if (!mime) throw std::runtime_error("邮件内容生成失败");
    curl_mimepart* text = curl_mime_addpart(mime);
    auto* reader = new BodyReader{crlf_text(mail.body), 0, gate, gate_user};
    const auto text_size = static_cast<curl_off_t>(reader->bytes.size());
    if (curl_mime_data_cb(text, text_size, read_body, seek_body, free_body, reader) != CURLE_OK) {
        delete reader;
        throw std::runtime_error("邮件内容生成失败");
    }
    check(curl_mime_type(text, "text/plain; charset=utf-8"));
    check(curl_mime_encoder(text, "base64"));

    curl_mimepart* pdf = curl_mime_addpart(mime);
    check(curl_mime_data(pdf, mail.pdf_bytes.data(), mail.pdf_bytes.size()));
    check(curl_mime_type(pdf, "application/pdf"));
    check(curl_mime_encoder(pdf, "base64"));
    // Our own disposition: curl would quote a file name its own way, not as RFC 2231.
    curl_slist* part_headers = curl_slist_append(nullptr, attachment_disposition(mail.pdf_file_name).c_str());
    if (!part_headers) throw std::runtime_error("邮件内容生成失败");
    if (curl_mime_headers(pdf, part_headers, 1) != CURLE_OK) {
        curl_slist_free_all(part_headers);
        throw std::runtime_error("邮件内容生成失败");
    }
    return out;
}

}  // namespace vantora::mail
