/*
 * Builds and opens Fernet tokens with a 32-byte key whose first half signs and second half
 * encrypts. A token is a version byte, an 8-byte time, a 16-byte IV, the ciphertext and an HMAC
 * over all of these, written in URL-safe Base64. encrypt supplies the current time and a random IV
 * to encrypt_at; decrypt undoes the steps and checks the HMAC before it decrypts. A bad token or
 * key makes decrypt return nothing, while a failing random source, HMAC or cipher setup throws
 * StoreError.
 */
#include "store/fernet.h"
#include "store/store_error.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace vantora::store::fernet {
namespace {

constexpr unsigned char VERSION = 0x80;
// 25 bytes: the time starts at offset 1, the IV at 9 and the ciphertext at 25. decrypt relies on
// these offsets.
constexpr std::size_t HEADER_SIZE = 1 + 8 + 16;
constexpr std::size_t MAC_SIZE = 32;
constexpr std::uint64_t MAX_CLOCK_SKEW = 60;

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The inverse of ALPHABET, so the two must change together. Gives -1 for any other character,
// including "=", blanks and the "+" and "/" of ordinary Base64.
int alphabet_index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

std::string random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    // Without this check a failure would hand out the zero-filled buffer as a key.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        throw StoreError("系统随机数不可用");
    return bytes;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr),
                                                          EVP_MAC_free);
    if (!mac) throw StoreError("HMAC 不可用");
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac.get()),
                                                                  EVP_MAC_CTX_free);
    // A writable array because the OpenSSL call takes a char*. The parameter keeps only the
    // pointer, so the array must live until EVP_MAC_init has read it.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    std::string out(MAC_SIZE, '\0');
    std::size_t out_len = 0;
    // The context is tested first and the chain stops at the first failure, so no step runs on a
    // null or half-prepared context.
    if (!ctx ||
        EVP_MAC_init(ctx.get(), reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) !=
            1 ||
        EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
        EVP_MAC_final(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &out_len, out.size()) != 1 ||
        out_len != MAC_SIZE)
        throw StoreError("HMAC 计算失败");
    return out;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES-128-CBC with PKCS#7 padding; nothing when decryption or unpadding fails.
std::optional<std::string> aes_cbc(bool encrypt, std::string_view key, std::string_view iv,
                                   std::string_view input) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) throw StoreError("AES 不可用");
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
    if (EVP_CipherInit_ex2(ctx.get(), EVP_aes_128_cbc(), k, v, encrypt ? 1 : 0, nullptr) != 1)
        throw StoreError("AES 初始化失败");
    // Padding always adds 1 to 16 bytes, so 16 bytes of plaintext become 32; one extra block is
    // enough room.
    std::string out(input.size() + 16, '\0');
    int len = 0;
    int total = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1)
        return std::nullopt;
    total = len;
    // When decrypting, this step checks and strips the padding, so it fails on a wrong last block.
    if (EVP_CipherFinal_ex(ctx.get(), o + total, &len) != 1) return std::nullopt;
    out.resize(static_cast<std::size_t>(total + len));
    return out;
}

std::uint64_t unix_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

}  // namespace

std::string url_safe_b64encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The unsigned cast keeps bytes from 0x80 up from being sign-extended over their neighbours in
    // `v`.
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left gives two characters and "==", two give three characters and "=": "M" becomes
    // "TQ==".
    if (rest > 0) {
        unsigned v = byte(i) << 16;
        if (rest == 2) v |= byte(i + 1) << 8;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> url_safe_b64decode(std::string_view text) {
    // Padding is optional, but when present it must complete the last group.
    std::size_t data_len = text.size();
    while (data_len > 0 && text[data_len - 1] == '=') --data_len;
    const std::size_t padding = text.size() - data_len;
    // A single character in the last group carries 6 bits, too few for a byte.
    if (padding > 2 || data_len % 4 == 1) return std::nullopt;
    // "TQ" and "TQ==" both pass, "TQ=" does not.
    if (padding > 0 && text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(data_len * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_len; ++i) {
        const int value = alphabet_index(text[i]);
        if (value < 0) return std::nullopt;
        // Bits already written are not cleared; they shift out at the top, and only the lowest
        // bits are read.
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    // Leftover bits must be zero, otherwise two texts would decode to the same bytes.
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::string generate_key() { return url_safe_b64encode(random_bytes(32)); }

std::optional<std::string> decode_key(std::string_view key_text) {
    // The padding is required here although the decoder accepts text without it, and a trailing
    // line break also fails, so callers must trim first.
    if (key_text.size() != 44) return std::nullopt;
    auto raw = url_safe_b64decode(key_text);
    // 44 characters without padding decode to 33 bytes, so the length of the text alone proves
    // nothing.
    if (!raw || raw->size() != 32) return std::nullopt;
    return raw;
}

std::string encrypt_at(const std::string& raw_key, std::string_view plaintext, std::uint64_t unix_time,
                       const Iv& iv) {
    if (raw_key.size() != 32) throw std::invalid_argument("Fernet key must be 32 bytes");
    const std::string_view signing_key(raw_key.data(), 16);
    const std::string_view encryption_key(raw_key.data() + 16, 16);
    const std::string_view iv_bytes(reinterpret_cast<const char*>(iv.data()), iv.size());

    std::string token;
    token += static_cast<char>(VERSION);
    // Most significant byte first, the order in which decrypt reads it back.
    for (int shift = 56; shift >= 0; shift -= 8) token += static_cast<char>((unix_time >> shift) & 0xFF);
    token += iv_bytes;
    auto ciphertext = aes_cbc(true, encryption_key, iv_bytes, plaintext);
    if (!ciphertext) throw StoreError("AES 加密失败");
    token += *ciphertext;
    // The HMAC is computed over the token before it is appended, so it covers the version, time,
    // IV and ciphertext.
    token += hmac_sha256(signing_key, token);
    return url_safe_b64encode(token);
}

// A fresh IV for each call makes equal passwords give different tokens.
std::string encrypt(const std::string& raw_key, std::string_view plaintext) {
    Iv iv{};
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) throw StoreError("系统随机数不可用");
    return encrypt_at(raw_key, plaintext, unix_now(), iv);
}

std::optional<std::string> decrypt(const std::string& raw_key, std::string_view token,
                                   std::optional<std::uint64_t> ttl_seconds, std::uint64_t now) {
    if (raw_key.size() != 32) return std::nullopt;
    auto data = url_safe_b64decode(token);
    // The shortest token has 73 bytes, since padding turns even empty text into one block. The
    // check also keeps the subtraction below from wrapping.
    if (!data || data->size() < HEADER_SIZE + 16 + MAC_SIZE) return std::nullopt;
    if (static_cast<unsigned char>((*data)[0]) != VERSION) return std::nullopt;
    const std::size_t body_size = data->size() - HEADER_SIZE - MAC_SIZE;
    if (body_size % 16 != 0) return std::nullopt;

    const std::string_view all(*data);
    const std::string expected =
        hmac_sha256(std::string_view(raw_key.data(), 16), all.substr(0, all.size() - MAC_SIZE));
    // Compared in constant time and before decryption, so altered ciphertext never reaches the
    // unpadding step.
    if (CRYPTO_memcmp(expected.data(), all.data() + all.size() - MAC_SIZE, MAC_SIZE) != 0)
        return std::nullopt;

    // `now` is used only with a TTL. With a TTL of 60 and `now` 1000, stamps from 940 to 1060
    // pass.
    if (ttl_seconds) {
        std::uint64_t stamp = 0;
        for (int i = 1; i <= 8; ++i)
            stamp = (stamp << 8) | static_cast<unsigned char>(all[static_cast<std::size_t>(i)]);
        if (stamp + *ttl_seconds < now) return std::nullopt;
        if (now + MAX_CLOCK_SKEW < stamp) return std::nullopt;
    }
    return aes_cbc(false, std::string_view(raw_key.data() + 16, 16), all.substr(9, 16),
                   all.substr(HEADER_SIZE, body_size));
}

}  // namespace vantora::store::fernet
