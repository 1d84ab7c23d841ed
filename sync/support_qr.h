#pragma once
// The cached WeChat QR image of the support contact: where it lives, which address is
// fetched, when it is fetched again, and the bounded download itself.
#include "store/client_store.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vantora::sync {

inline constexpr std::size_t SUPPORT_QR_MAX_BYTES = 2'097'152;
inline constexpr long SUPPORT_QR_TIMEOUT_SECONDS = 10;

// Checks the downloaded bytes form an image and writes it to `target` (the caller renames
// it into place). False when the bytes are no usable image.
using QrImageWriter = std::function<bool(std::string_view bytes, const std::filesystem::path& target)>;

// Keeps a PNG as it came (the interface converts images it shows); anything else is refused.
bool write_png_as_is(std::string_view bytes, const std::filesystem::path& target);

std::filesystem::path support_contact_qr_cache_path(const std::filesystem::path& data_dir);
// The QR address with `v` set to the configuration version, so a new version is a new address
// for every cache between here and the image host.
std::string support_contact_qr_download_url(const store::SupportContactRecord& contact);
bool support_contact_qr_needs_refresh(const store::ClientStore& store,
                                      const store::SupportContactRecord& contact,
                                      const std::filesystem::path& data_dir);

struct QrDownloadOptions {
    long timeout_seconds = SUPPORT_QR_TIMEOUT_SECONDS;
    std::stop_token stop;
    QrImageWriter writer;            // write_png_as_is when empty
    std::string trust_anchors_file;  // tests
};

// The cache path on success; nothing on any failure, leaving an earlier image in place.
std::optional<std::filesystem::path> download_support_contact_qr(const store::SupportContactRecord& contact,
                                                                 const std::filesystem::path& data_dir,
                                                                 const QrDownloadOptions& options = {});

}  // namespace vantora::sync
