/*
 * Builds complete outgoing mails as strings with GMime. Each compose function makes sure the
 * library is initialised, creates a message with its headers, attaches the text part (and the PDF
 * beside it in a multipart), and serialises the result. Non-ASCII subjects are encoded here, not
 * by the library, so that readers which join encoded words still decode them whole. Objects are
 * held by reference-dropping pointers, and a failed write is thrown as an exception.
 */
#include "mail/mime_message.h"

#include <gmime/gmime.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace vantora::mail {
namespace {

// GMime has to be initialised before its other calls; call_once also makes a second thread wait
// until the first has finished.
void ensure_gmime_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Gives up one reference instead of destroying the object, so a part that its parent has also
// referenced lives on when the local pointer goes.
struct GObjectUnref {
    void operator()(void* object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// The options are not a GObject and need their own release function.
struct FormatOptionsFree {
    void operator()(GMimeFormatOptions* options) const { g_mime_format_options_free(options); }
};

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

// Letters and digits stay, other bytes become "=XX": "é" (C3 A9) gives "=C3=A9". The leading blank
// and the newline make each word a folded header line of its own.
std::string q_word(std::string_view bytes) {
    static const char* HEX = "0123456789ABCDEF";
    std::string word = " =?UTF-8?Q?";
    for (unsigned char c : bytes) {
        if (std::isalnum(c) && c < 0x80) {
            word += static_cast<char>(c);
        } else {
            word += '=';
            word += HEX[c >> 4];
            word += HEX[c & 0xF];
        }
    }
    return word + "?=\n";
}

std::string b_word(std::string_view bytes) {
    gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string word = std::string(" =?UTF-8?B?") + base64 + "?=\n";
    g_free(base64);
    return word;
}

// RFC 2047 words of whole characters, short enough for 76-character lines. Every word but
// the last holds a multiple of 3 bytes, so no "=" padding stands in the middle: readers that
// join adjacent words before decoding (GMime among them) stop at padding. A character that
// breaks the alignment goes into a short Q word of its own.
std::string encoded_words(std::string_view text) {
    // A full word is 11 characters of prefix, 52 of base64 and 2 of suffix, 65 in all, which
    // leaves room for "Subject:" on the first line.
    constexpr std::size_t MAX_WORD_BYTES = 39;  // 52 base64 characters
    std::string raw;
    while (!text.empty()) {
        if (text.size() <= MAX_WORD_BYTES) {
            raw += b_word(text);
            break;
        }
        // Steps back by 3 to a cut that is both aligned and between characters. Fourteen 3-byte
        // characters (42 bytes) split into 39 and 3.
        std::size_t n = MAX_WORD_BYTES - MAX_WORD_BYTES % 3;
        while (n > 0 && !starts_character(text, n)) n -= 3;
        // No aligned cut exists. For "A" followed by thirteen 3-byte characters (40 bytes),
        // characters start at 1, 4, 7 and so on, never at a multiple of 3. "A" becomes a Q word
        // and the remaining 39 bytes fit one base64 word.
        if (n == 0) n = character_length(text);
        raw += n % 3 == 0 ? b_word(text.substr(0, n)) : q_word(text.substr(0, n));
        text.remove_prefix(n);
    }
    return raw;
}

// The library call comes first because it creates the header whose raw value is then replaced; an
// ASCII subject stays as the library wrote it.
void set_subject(GMimeMessage* message, const std::string& subject) {
    g_mime_message_set_subject(message, subject.c_str(), "utf-8");
    if (all_ascii(subject)) return;
    GMimeHeader* header =
        g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(message)), "Subject");
    if (header) g_mime_header_set_raw_value(header, encoded_words(subject).c_str());
}

// The message comes back without content; the caller sets its MIME part before serialising.
GPtr<GMimeMessage> new_message(const MailHeaders& headers) {
    GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, nullptr,
                               single_line(headers.from).c_str());
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, nullptr,
                               single_line(headers.to).c_str());
    set_subject(message.get(), single_line(headers.subject));
    GDateTime* now = g_date_time_new_now_local();
    g_mime_message_set_date(message.get(), now);
    g_date_time_unref(now);
    // Mail without a Message-ID is a common spam sign.
    char* id = g_mime_utils_generate_message_id(domain_of(headers.from).c_str());
    g_mime_message_set_message_id(message.get(), id);
    g_free(id);
    return message;
}

GPtr<GMimeTextPart> new_text_part(std::string_view body) {
    GPtr<GMimeTextPart> text(g_mime_text_part_new_with_subtype("plain"));
    // A string_view need not end in a null byte, which the C call relies on.
    const std::string copy(body);
    g_mime_text_part_set_text(text.get(), copy.c_str());
    g_mime_text_part_set_charset(text.get(), "utf-8");
    g_mime_part_set_content_encoding(GMIME_PART(text.get()), GMIME_CONTENT_ENCODING_BASE64);
    return text;
}

GPtr<GMimePart> new_pdf_part(std::string_view bytes, std::string_view file_name) {
    GPtr<GMimePart> part(g_mime_part_new_with_type("application", "pdf"));
    GByteArray* array = g_byte_array_sized_new(static_cast<guint>(bytes.size()));
    g_byte_array_append(array, reinterpret_cast<const guint8*>(bytes.data()),
                        static_cast<guint>(bytes.size()));
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(array));  // owns the array
    // DEFAULT says that the stream holds the raw PDF bytes. The base64 set on the part further
    // down is applied when the message is written.
    GPtr<GMimeDataWrapper> content(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part.get(), content.get());
    g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
    g_mime_part_set_filename(part.get(), single_line(file_name).c_str());
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
    return part;
}

std::string serialise(GMimeMessage* message) {
    std::unique_ptr<GMimeFormatOptions, FormatOptionsFree> options(g_mime_format_options_new());
    g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
    g_mime_format_options_set_param_encoding_method(options.get(), GMIME_PARAM_ENCODING_METHOD_RFC2231);
    GPtr<GMimeStream> out(g_mime_stream_mem_new());
    if (g_mime_object_write_to_stream(GMIME_OBJECT(message), options.get(), out.get()) < 0)
        throw std::runtime_error("邮件内容生成失败");
    // The array belongs to the stream, so its bytes are copied out before the stream is released.
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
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

std::string compose_mail_with_pdf(const MailHeaders& headers, std::string_view body,
                                  std::string_view pdf_bytes, std::string_view pdf_file_name) {
    ensure_gmime_initialised();
    auto message = new_message(headers);
    GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    auto text = new_text_part(body);
    auto pdf = new_pdf_part(pdf_bytes, pdf_file_name);
    // Parts appear in the order they are added, so the text stands before the attachment.
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(text.get()));
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(pdf.get()));
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
    return serialise(message.get());
}

std::string compose_text_mail(const MailHeaders& headers, std::string_view body) {
    ensure_gmime_initialised();
    auto message = new_message(headers);
    auto text = new_text_part(body);
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(text.get()));
    return serialise(message.get());
}

}  // namespace vantora::mail
