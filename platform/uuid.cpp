/*
 * Fills sixteen bytes from the random source, four per draw, stamps the UUID version and variant
 * bits over them and prints them as hex.
 */
#include "platform/uuid.h"

#include <array>
#include <cstdint>
#include <random>

namespace vantora::platform {

std::string new_uuid4() {
    // random_device is the system's cryptographic source on every platform we build for.
    std::random_device source;
    std::array<unsigned char, 16> bytes{};
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t value = source();
        for (size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<unsigned char>(value >> (8 * k));
    }
    // The high half of byte 6 becomes 4 (0xAB turns into 0x4B), and the top two bits of byte 8
    // become 10 (0xFF turns into 0xBF).
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += HEX[bytes[i] >> 4];
        text += HEX[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace vantora::platform
