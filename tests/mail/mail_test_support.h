/*
 * Writes fixture files and turns raw mail text into a flat struct that tests can compare field by
 * field. parse_mail drives the GMime helpers, which copy everything into std::string before the
 * GMime objects are released. The remaining checks work on the raw text, because parsing hides
 * line ends and encoding.
 */
#pragma once
// Small helpers of the mail tests: a temporary folder, files, and reading mail back with GMime.
#include <gmime/gmime.h>
#include <gtest/gtest.h>
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace vantora::mail::testing {

using TempDir = vantora::testing::TempDir;

// Going through char8_t makes the path constructor read the bytes as UTF-8. A plain std::string
// would be read in the native encoding, which on Windows can garble Chinese names.
inline std::filesystem::path u8path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps "\n" from becoming "\r\n" on Windows. The temporary stream closes at the
    // end of the statement, so the bytes are written out before the caller reads the file or sets
    // its time.
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string, without an error.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A few bytes of a PDF with the bytes a careless line-end conversion would damage.
inline std::string sample_pdf_bytes() {
    std::string bytes = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\r\n<<>>\rendobj\n";
    // Adds every byte value from 0 to 255, including NUL, so code that treats the PDF as a C
    // string loses data and fails the comparison.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    // A line holding a single dot ends the message in SMTP, so this one shows whether the content
    // survives sending.
    bytes += "\n.\r\n.\n%%EOF\n";
    return bytes;
}

// A received mail as the tests look at it.
struct ParsedMail {
    std::string from;
    std::string to;
    std::string subject;
    std::string top_type;  // "multipart/mixed" or "text/plain"
    std::string body;      // decoded text of the text/plain part
    std::string body_charset;
    std::string attachment_type;
    std::string attachment_disposition;
    std::string attachment_file_name;  // decoded
    std::string attachment_bytes;      // decoded
    // Counts direct children of a multipart, so a text with one PDF gives 2. A plain text mail
    // gives 1, and any other top type leaves 0.
    int part_count = 0;
};

inline std::string decoded_content(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, out);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    // The byte array belongs to the stream, so it is copied before the unref below. Passing the
    // length keeps NUL bytes that a C string copy would stop at.
    std::string text(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(out);
    return text;
}

inline std::string mime_type_of(GMimeObject* object) {
    // GMime allocates this string for the caller, hence the copy and the g_free.
    char* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
    std::string text = type;
    g_free(type);
    return text;
}

inline void read_text_part(GMimeObject* object, ParsedMail& mail) {
    auto* text = GMIME_TEXT_PART(object);
    // The text is allocated for the caller and must be freed, while the charset below is borrowed
    // from the part and must not be. A null in either becomes an empty string.
    char* body = g_mime_text_part_get_text(text);
    mail.body = body ? body : "";
    g_free(body);
    const char* charset = g_mime_text_part_get_charset(text);
    mail.body_charset = charset ? charset : "";
}

inline std::string address_of(InternetAddressList* list) {
    // Anything but exactly one address gives an empty string, so an extra recipient makes the
    // caller's comparison fail instead of going unnoticed. An address group also gives an empty
    // string.
    if (!list || internet_address_list_length(list) != 1) return {};
    InternetAddress* address = internet_address_list_get_address(list, 0);
    return INTERNET_ADDRESS_IS_MAILBOX(address)
               ? internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))
               : "";
}

// Input that GMime cannot read records a test failure and returns an empty ParsedMail, so the
// caller's own checks still run.
inline ParsedMail parse_mail(const std::string& raw) {
    g_mime_init();
    ParsedMail mail;
    // GMime reads mail in its canonical LF form; CRLF folding lines would be cut short.
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
    GMimeStream* filtered = g_mime_stream_filter_new(stream);
    GMimeFilter* dos2unix = g_mime_filter_dos2unix_new(FALSE);
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), dos2unix);
    // The filter stream keeps its own reference to the filter, and the parser likewise to its
    // stream, so the local references can be dropped early.
    g_object_unref(dos2unix);
    GMimeParser* parser = g_mime_parser_new_with_stream(filtered);
    g_object_unref(filtered);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (!message) {
        ADD_FAILURE() << "not a mail";
        return mail;
    }
    mail.from = address_of(g_mime_message_get_from(message));
    mail.to = address_of(g_mime_message_get_to(message));
    const char* subject = g_mime_message_get_subject(message);
    mail.subject = subject ? subject : "";
    GMimeObject* top = g_mime_message_get_mime_part(message);
    mail.top_type = mime_type_of(top);
    if (GMIME_IS_MULTIPART(top)) {
        auto* multipart = GMIME_MULTIPART(top);
        mail.part_count = g_mime_multipart_get_count(multipart);
        // Looks one level deep. A later part of the same kind overwrites an earlier one, so tests
        // should check part_count as well.
        for (int i = 0; i < mail.part_count; ++i) {
            GMimeObject* part = g_mime_multipart_get_part(multipart, i);
            // A text part is also a GMimePart in GMime, so this test has to come first or the body
            // would be stored as the attachment.
            if (GMIME_IS_TEXT_PART(part)) {
                read_text_part(part, mail);
            } else if (GMIME_IS_PART(part)) {
                mail.attachment_type = mime_type_of(part);
                const char* disposition = g_mime_object_get_disposition(part);
                mail.attachment_disposition = disposition ? disposition : "";
                const char* name = g_mime_part_get_filename(GMIME_PART(part));
                mail.attachment_file_name = name ? name : "";
                mail.attachment_bytes = decoded_content(GMIME_PART(part));
            }
        }
    } else if (GMIME_IS_TEXT_PART(top)) {
        mail.part_count = 1;
        read_text_part(top, mail);
    }
    // The parts, names and subject above are borrowed from the message, so this release must stay
    // after the last copy.
    g_object_unref(message);
    return mail;
}

// Every line of the mail ends in CRLF: no bare CR, no bare LF.
inline bool only_crlf_line_ends(const std::string& raw) {
    // Checks both directions: each LF needs a CR before it and each CR an LF after it. "a\r" fails
    // at the end of the text, and an empty string fails the final ends_with.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) return false;
        if (raw[i] == '\r' && (i + 1 == raw.size() || raw[i + 1] != '\n')) return false;
    }
    return raw.ends_with("\r\n");
}

// The header block, up to the first empty line.
inline std::string header_block(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n")); }

inline bool all_ascii(const std::string& text) {
    // The unsigned type matters: where plain char is signed, a byte such as 0xE5 would be negative
    // and never reach 0x80.
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace vantora::mail::testing
