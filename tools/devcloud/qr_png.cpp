// A QR-looking PNG: three finder squares and modules drawn from a hash of the content.
// It only has to be a valid, stable image; nobody scans it.
#include "tools/devcloud/server_support.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace devcloud {
namespace {

constexpr int MODULES = 29;
constexpr int QUIET = 4;
constexpr int SCALE = 8;

// Table-driven CRC-32 as PNG wants it, started from all ones and inverted at the end; for "IEND"
// it gives 0xAE426082. The table is built once, on the first call.
std::uint32_t crc32(const std::string& data) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The length field counts the data alone, while the checksum covers type and data together.
void chunk(std::string& png, const char* type, const std::string& data) {
    put32(png, static_cast<std::uint32_t>(data.size()));
    std::string typed = std::string(type, 4) + data;
    png += typed;
    put32(png, crc32(typed));
}

// zlib stream of stored (uncompressed) deflate blocks.
std::string zlib_stored(const std::string& raw) {
    std::string out = "\x78\x01";
    size_t pos = 0;
    // A stored block holds at most 65535 bytes, so the 87912 bytes of an image become blocks of
    // 65535 and 22377, the second marked last. The loop tests at the end because even empty input
    // needs one final block.
    do {
        size_t n = std::min<size_t>(65535, raw.size() - pos);
        bool last = pos + n == raw.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(n & 0xFF);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(~n & 0xFF);
        out += static_cast<char>((~n >> 8) & 0xFF);
        out.append(raw, pos, n);
        pos += n;
    } while (pos < raw.size());
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(out, (b << 16) | a);
    return out;
}

bool in_finder(int x, int y, int& value) {
    for (auto [fx, fy] : {std::pair{0, 0}, std::pair{MODULES - 7, 0}, std::pair{0, MODULES - 7}}) {
        int dx = x - fx, dy = y - fy;
        if (dx < -1 || dy < -1 || dx > 7 || dy > 7) continue;
        // The distance from the centre module picks the colour: 0 and 1 are the dark core, 2 is
        // light, 3 is the dark frame and 4 is the light border around the 7 by 7 square.
        int ring = std::max(std::abs(dx - 3), std::abs(dy - 3));
        value = ring == 4 ? 0 : ring == 3 ? 1 : ring == 2 ? 0 : 1;
        return true;
    }
    return false;
}

}  // namespace

std::string qr_png(const std::string& content) {
    // Each byte is xored in and multiplied with wrap-around at 64 bits, so equal content gives an
    // equal picture.
    std::uint64_t seed = 1469598103934665603ull;
    for (unsigned char c : content) seed = (seed ^ c) * 1099511628211ull;
    const int size = (MODULES + 2 * QUIET) * SCALE;
    std::string raw;
    raw.reserve(static_cast<size_t>(size) * (size + 1));
    for (int py = 0; py < size; ++py) {
        // Each row starts with filter type 0, which is why 296 pixels take 297 bytes.
        raw += '\0';
        for (int px = 0; px < size; ++px) {
            // Eight pixels make one module and the margin is subtracted: pixels 0 to 31 give -4 to
            // -1, which stay white, and pixel 32 gives module 0.
            int x = px / SCALE - QUIET, y = py / SCALE - QUIET;
            int dark = 0;
            if (x >= 0 && y >= 0 && x < MODULES && y < MODULES && !in_finder(x, y, dark)) {
                std::uint64_t h = seed ^ (static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull +
                                          y * 0xC2B2AE3D27D4EB4Full);
                h ^= h >> 29;
                h *= 0xBF58476D1CE4E5B9ull;
                h ^= h >> 32;
                dark = static_cast<int>(h & 1);
            }
            raw += static_cast<char>(dark ? 0x00 : 0xFF);
        }
    }
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put32(header, static_cast<std::uint32_t>(size));
    put32(header, static_cast<std::uint32_t>(size));
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit greyscale
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", zlib_stored(raw));
    chunk(png, "IEND", "");
    return png;
}

}  // namespace devcloud
