#pragma once
// Small helpers of the mail tests: a temporary folder, files, and the form of raw mail.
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

// Every line of the header block is short and 7-bit: encoded words, RFC 2231 parameters.
inline void expect_short_ascii_lines(const std::string& block) {
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find("\r\n", start);
        if (end == std::string::npos) end = block.size();
        const std::string line = block.substr(start, end - start);
        EXPECT_LE(line.size(), 77u) << line;
        EXPECT_TRUE(all_ascii(line)) << line;
        start = end + 2;
    }
}

}  // namespace vantora::mail::testing
