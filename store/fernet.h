#pragma once
// Fernet tokens (AES-128-CBC + HMAC-SHA256, URL-safe Base64 with padding).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::store::fernet {

using Iv = std::array<unsigned char, 16>;

// 32 random bytes in URL-safe Base64 (44 characters).
std::string generate_key();
// The 32 raw bytes of a key text, or nothing when the text is not a Fernet key.
std::optional<std::string> decode_key(std::string_view key_text);

std::string url_safe_b64encode(std::string_view bytes);
std::optional<std::string> url_safe_b64decode(std::string_view text);

// `raw_key` is the decoded key. The time and IV are parameters so the published vectors can be checked.
std::string encrypt_at(const std::string& raw_key, std::string_view plaintext, std::uint64_t unix_time,
                       const Iv& iv);
std::string encrypt(const std::string& raw_key, std::string_view plaintext);

// Nothing when the token is malformed, signed with another key or tampered. With a TTL the token's
// time must also lie within [now - ttl, now + 60 s]; stored passwords are decrypted without one.
std::optional<std::string> decrypt(const std::string& raw_key, std::string_view token,
                                   std::optional<std::uint64_t> ttl_seconds = std::nullopt,
                                   std::uint64_t now = 0);

}  // namespace vantora::store::fernet
