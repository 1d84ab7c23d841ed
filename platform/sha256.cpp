/*
 * Computes SHA-256 digests with OpenSSL and returns them as hexadecimal text. A hasher is ready
 * for data once constructed, takes it in pieces of any size and is restarted when the digest is
 * taken. The file and text helpers each run one hasher from start to finish.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace vantora::platform {

namespace fs = std::filesystem;

// Owns the OpenSSL context; freeing a null one is allowed, so a failed allocation needs no special
// case.
struct Sha256Hasher::Context {
    EVP_MD_CTX* ctx = nullptr;
    ~Context() { EVP_MD_CTX_free(ctx); }
};

namespace {

void start(EVP_MD_CTX* ctx) {
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 init failed");
}

}  // namespace

Sha256Hasher::Sha256Hasher() : context_(std::make_unique<Context>()) {
    context_->ctx = EVP_MD_CTX_new();
    if (!context_->ctx) throw std::bad_alloc();
    start(context_->ctx);
}

// Defaulted here rather than in the header, because unique_ptr needs the complete Context to
// delete it.
Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

void Sha256Hasher::update(const void* data, std::size_t size) {
    // An empty view may carry a null pointer, which is thus never passed on.
    if (size == 0) return;
    if (EVP_DigestUpdate(context_->ctx, data, size) != 1) throw std::runtime_error("SHA-256 update failed");
}

std::string Sha256Hasher::final_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->ctx, digest, &length) != 1)
        throw std::runtime_error("SHA-256 final failed");
    start(context_->ctx);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text(length * 2, '0');
    for (unsigned int i = 0; i < length; ++i) {
        // The high four bits come first: the byte 0xa7 becomes "a7".
        text[2 * i] = HEX[digest[i] >> 4];
        text[2 * i + 1] = HEX[digest[i] & 0x0f];
    }
    return text;
}

std::string sha256_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("cannot open file", path, std::error_code(errno, std::generic_category()));
    // Not zero-filled: most release files are small and touch only the first pages.
    const auto buffer = std::make_unique_for_overwrite<char[]>(SHA256_READ_CHUNK);
    Sha256Hasher hasher;
    // Cleared so that an older error is not reported for this file; EIO is used if a failed read
    // leaves it at 0.
    errno = 0;
    while (in) {
        in.read(buffer.get(), static_cast<std::streamsize>(SHA256_READ_CHUNK));
        // The last read is usually short, so gcount gives the bytes to hash: a file of 1048577
        // bytes gives a full piece and then 1 byte.
        hasher.update(buffer.get(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets only the eof and fail bits, so bad marks a real read error.
    if (in.bad())
        throw fs::filesystem_error("cannot read file", path,
                                   std::error_code(errno ? errno : EIO, std::generic_category()));
    return hasher.final_hex();
}

std::string sha256_hex(std::string_view bytes) {
    Sha256Hasher hasher;
    hasher.update(bytes);
    return hasher.final_hex();
}

}  // namespace vantora::platform
