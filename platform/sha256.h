#pragma once
// Streamed SHA-256 over OpenSSL's EVP interface; release files may be far larger than memory allows.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vantora::platform {

class Sha256Hasher {
  public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(Sha256Hasher&&) noexcept;
    Sha256Hasher& operator=(Sha256Hasher&&) noexcept;

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // Lower-case hexadecimal digest; the hasher starts afresh afterwards.
    std::string final_hex();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

inline constexpr std::size_t SHA256_READ_CHUNK = 1048576;

// Reads the file in pieces of SHA256_READ_CHUNK. Throws std::filesystem::filesystem_error.
std::string sha256_file(const std::filesystem::path& path);

std::string sha256_hex(std::string_view bytes);

}  // namespace vantora::platform
