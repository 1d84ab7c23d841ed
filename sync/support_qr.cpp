/*
 * Keeps one local copy of the support contact's QR image up to date. The caller first asks whether
 * the cached file still matches the contact, then starts the download, which builds a versioned
 * address, collects a bounded body in memory and passes it to an image writer. The new image
 * replaces the old one by a rename at the very end, so each earlier failure leaves the old one
 * usable. The cached address and version are read here but written by the caller after a
 * successful download.
 */
#include "sync/support_qr.h"

#include "cloud/api_errors.h"
#include "cloud/http_transport.h"
#include "cloud/merchant_client_api.h"

#include <cstdint>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

namespace vantora::sync {

namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit; form_decode tests for this before it
// computes a byte.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding: "+" is a blank, "%XX" a byte; a broken escape stays as it is.
std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // "%2F" becomes 2 * 16 + 15 = 47, the slash. The loop's own step passes the first
            // character of the escape, and the added 2 passes the digits.
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// Looks only at the header and does not decode the image. The 33 bytes are the signature (8), the
// chunk length (4), the type (4), the IHDR data (13) and its checksum (4).
bool write_png_as_is(std::string_view bytes, const std::filesystem::path& target) {
    static constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    // The signature and a complete IHDR chunk with a non-zero size.
    if (bytes.size() < 33 || bytes.substr(0, 8) != signature || bytes.substr(12, 4) != "IHDR") return false;
    // PNG numbers are big-endian: 00 00 01 2C is 300. The cast to unsigned char keeps bytes from
    // 0x80 up from being sign-extended into the higher bits.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24) |
               (std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16) |
               (std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8) |
               std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
    };
    // Width sits at offset 16 and height at 20, directly after the chunk type.
    if (be32(16) == 0 || be32(20) == 0) return false;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk shows up in the stream state before it is tested.
    // A file that failed to open also ends as false.
    out.close();
    return static_cast<bool>(out);
}

std::filesystem::path support_contact_qr_cache_path(const std::filesystem::path& data_dir) {
    return data_dir / "support" / "wechat_qr.png";
}

std::string support_contact_qr_download_url(const store::SupportContactRecord& contact) {
    std::string url = cloud::trim_blanks(contact.wechat_qr_url);
    std::string version = cloud::trim_blanks(contact.config_version);
    if (url.empty() || version.empty()) return url;

    std::string fragment;
    // The fragment is cut off before the query is looked for, because a "?" behind "#" belongs to
    // the fragment. It is put back at the very end.
    if (auto hash = url.find('#'); hash != std::string::npos) {
        fragment = url.substr(hash);
        url.resize(hash);
    }
    std::string query;
    if (auto mark = url.find('?'); mark != std::string::npos) {
        query = url.substr(mark + 1);
        url.resize(mark);
    }
    std::vector<std::pair<std::string, std::string>> items;
    std::size_t start = 0;
    // The start may equal the size once, which handles a query ending in "&": the last part is
    // then empty and is skipped.
    while (start <= query.size() && !query.empty()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string_view part(query.data() + start, end - start);
        if (!part.empty()) {
            auto eq = part.find('=');
            // Names and values are decoded here and encoded again below, so existing escapes are
            // not escaped twice. The test for `v` also sees the decoded name.
            std::string name = form_decode(part.substr(0, eq));
            std::string value =
                eq == std::string_view::npos ? std::string() : form_decode(part.substr(eq + 1));
            if (name != "v") items.emplace_back(std::move(name), std::move(value));
        }
        start = end + 1;
    }
    items.emplace_back("v", version);
    std::string encoded;
    for (const auto& [name, value] : items) {
        if (!encoded.empty()) encoded += '&';
        encoded += cloud::form_encode(name) + "=" + cloud::form_encode(value);
    }
    return url + "?" + encoded + fragment;
}

// Without a cached file the stored settings do not matter: a non-blank address is enough, so a
// deleted image is fetched again. A failed existence check counts as no file.
bool support_contact_qr_needs_refresh(const store::ClientStore& store,
                                      const store::SupportContactRecord& contact,
                                      const std::filesystem::path& data_dir) {
    std::error_code ec;
    if (!std::filesystem::exists(support_contact_qr_cache_path(data_dir), ec)) {
        return !cloud::trim_blanks(contact.wechat_qr_url).empty();
    }
    // Compared untrimmed, which matches how sync_support_contact stores the two values after a
    // download.
    return store.get_setting("support_wechat_qr_cache_url") != contact.wechat_qr_url ||
           store.get_setting("support_wechat_qr_cache_version") != contact.config_version;
}

std::optional<std::filesystem::path> download_support_contact_qr(const store::SupportContactRecord& contact,
                                                                 const std::filesystem::path& data_dir,
                                                                 const QrDownloadOptions& options) {
    const std::string url = support_contact_qr_download_url(contact);
    // The address comes from the cloud; the transport would also read local files or other schemes.
    const std::string scheme = cloud::ascii_lower(url.substr(0, url.find(':')));
    if (scheme != "https" && scheme != "http") return std::nullopt;
    const auto target = support_contact_qr_cache_path(data_dir);
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return std::nullopt;

    std::string bytes;
    bool too_large = false;
    cloud::HttpRequest request;
    request.url = url;
    request.timeout_seconds = options.timeout_seconds;
    request.trust_anchors_file = options.trust_anchors_file;
    request.stop = options.stop;
    request.download_size_limit = SUPPORT_QR_MAX_BYTES;
    request.on_body = [&](std::string_view chunk) {
        // Checked before appending, so memory stays within the limit: a body of exactly 2,097,152
        // bytes is accepted, one byte more is not.
        if (bytes.size() + chunk.size() > SUPPORT_QR_MAX_BYTES) {
            too_large = true;
            return false;
        }
        bytes.append(chunk);
        return true;
    };
    try {
        auto response = cloud::perform_http_request(request);
        // The flag is tested besides the status, because a body cut short by the callback can
        // still come with a 2xx status.
        if (response.status < 200 || response.status >= 300 || too_large) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }

    // Written under a temporary name, so a failed write never damages the image in use.
    auto temporary = target;
    // Gives "wechat_qr.png.part" in the same directory, so the rename below stays within one file
    // system.
    temporary += ".part";
    const QrImageWriter& writer = options.writer ? options.writer : QrImageWriter(write_png_as_is);
    bool written = false;
    try {
        written = writer(bytes, temporary);
    } catch (const std::exception&) {
        // A writer that throws is treated like one that refuses the bytes, so the partial file is
        // removed in both cases.
        written = false;
    }
    if (!written) {
        std::filesystem::remove(temporary, ec);
        return std::nullopt;
    }
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return std::nullopt;
    }
    return target;
}

}  // namespace vantora::sync
