/*
 * Builds a multipart/form-data upload that streams its file instead of loading it into memory. The
 * text before and after the file is prepared up front, so the total size is known before the first
 * byte is read. A shared reader then hands out head, file and tail in order, moving one position
 * forward through all three.
 */
#include "cloud/form_upload_body.h"

#include "cloud/api_errors.h"
#include "platform/utf8_path.h"
#include "platform/uuid.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

namespace vantora::cloud {
namespace {

// Dashes are dropped from the UUID, so the random part adds none to the fixed prefix.
std::string new_boundary() {
    std::string boundary = "----Vantora";
    for (char c : platform::new_uuid4())
        if (c != '-') boundary += c;
    return boundary;
}

std::string guess_content_type(const std::string& file_name) {
    static constexpr std::array<std::pair<const char*, const char*>, 16> TYPES = {{
        {".pdf", "application/pdf"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".txt", "text/plain"},
        {".json", "application/json"},
        {".xml", "application/xml"},
        {".html", "text/html"},
        {".csv", "text/csv"},
        {".zip", "application/zip"},
        {".xls", "application/vnd.ms-excel"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".doc", "application/msword"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".ofd", "application/ofd"},
    }};
    // Only the last dot counts and case is ignored, so "scan.v2.PNG" gives image/png. A name with
    // no dot or an unlisted ending is declared as PDF.
    auto dot = file_name.rfind('.');
    if (dot == std::string::npos) return "application/pdf";
    std::string extension = ascii_lower(file_name.substr(dot));
    for (const auto& [suffix, type] : TYPES)
        if (extension == suffix) return type;
    return "application/pdf";
}

std::string last_path_component(const std::string& path) {
    // Both separators are cut on every platform, so no folder names reach the upload. A path
    // ending in a separator gives an empty name.
    auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A quote or line break in a file name would end the header early and let the name
// smuggle form fields (such as a second "key") into the upload.
std::string disposition_safe(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

// Head text, exactly `file_size` bytes of the file, tail text. A file that ends early fails the
// upload instead of sending a short body under a longer declared length.
struct FormReader {
    std::string head;
    std::ifstream file;
    std::uint64_t file_size = 0;
    std::string tail;
    std::uint64_t position = 0;  // over head + file + tail

    // Fills the buffer across part boundaries and returns the bytes written, 0 once everything is
    // sent, or -1 when the file falls short. With a head of 300 bytes, a file of 1000, a tail of
    // 50 and a capacity of 512, the calls return 512 (300 head, 212 file), 512, 326 (276 file, 50
    // tail) and then 0.
    std::int64_t read(char* buffer, std::size_t capacity) {
        std::size_t written = 0;
        while (written < capacity) {
            const std::uint64_t file_end = head.size() + file_size;
            if (position < head.size()) {
                written += copy_text(head, position, buffer + written, capacity - written);
            } else if (position < file_end) {
                // The minimum is taken in 64 bits before narrowing. It also stops at the recorded
                // size, so bytes appended to the file later are not sent.
                const auto want = static_cast<std::streamsize>(
                    std::min<std::uint64_t>(capacity - written, file_end - position));
                file.read(buffer + written, want);
                // Bytes already placed in the buffer by this call are given up too, since the
                // caller gets only -1.
                if (file.gcount() != want) return -1;
                written += static_cast<std::size_t>(want);
                position += static_cast<std::uint64_t>(want);
            } else if (position < file_end + tail.size()) {
                written += copy_text(tail, position - file_end, buffer + written, capacity - written);
            } else {
                break;
            }
        }
        return static_cast<std::int64_t>(written);
    }

    // Advances the position itself, unlike the file branch, which does so by hand. The offset must
    // lie inside the text, or the unsigned subtraction would wrap; the range checks in read ensure
    // that.
    std::size_t copy_text(const std::string& text, std::uint64_t offset, char* out, std::size_t room) {
        const std::size_t n = std::min<std::size_t>(room, text.size() - static_cast<std::size_t>(offset));
        std::memcpy(out, text.data() + offset, n);
        position += n;
        return n;
    }
};

}  // namespace

FormUploadBody form_upload_body(const std::string& upload_token, const std::string& key,
                                const std::string& file_path) {
    const auto path = platform::path_from_utf8(file_path);
    auto reader = std::make_shared<FormReader>();
    std::error_code ec;
    // The error code overload reports a missing or unreadable path without throwing a filesystem
    // error, so every failure here ends in the same local error.
    reader->file_size = std::filesystem::file_size(path, ec);
    if (!ec) reader->file.open(path, std::ios::binary);
    if (ec || !reader->file)
        throw MerchantClientApiError("无法读取上传文件: " + file_path, CloudFailure::local);

    FormUploadBody form;
    form.boundary = new_boundary();
    const std::string file_name = last_path_component(file_path);
    // The token and key fields go ahead of the file part, each closed by a line break before the
    // next boundary.
    for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"token", upload_token},
                                      std::pair<const char*, const std::string&>{"key", key}}) {
        reader->head += "--" + form.boundary + "\r\n";
        reader->head += "Content-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n";
        reader->head += value + "\r\n";
    }
    reader->head += "--" + form.boundary + "\r\n";
    reader->head +=
        "Content-Disposition: form-data; name=\"file\"; filename=\"" + disposition_safe(file_name) + "\"\r\n";
    reader->head += "Content-Type: " + guess_content_type(file_name) + "\r\n\r\n";
    // The leading line break ends the file's content, and the two dashes after the boundary mark
    // the end of the form.
    reader->tail = "\r\n--" + form.boundary + "--\r\n";

    // This must equal the number of bytes the reader delivers, so head and tail may not change
    // after this point.
    form.body.size = reader->head.size() + reader->file_size + reader->tail.size();
    // The lambda shares ownership of the reader, keeping the file open after this function
    // returns. Copies of it share one position, and nothing rewinds it, so sending the form again
    // needs a newly built one.
    form.body.read = [reader](char* buffer, std::size_t capacity) { return reader->read(buffer, capacity); };
    return form;
}

}  // namespace vantora::cloud
