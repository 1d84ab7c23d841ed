#pragma once
// The support contact as the interface shows it: the cached WeChat QR image, the brand
// logo, and the support dialog.
#include "records/support_contact.h"
#include "store/client_store.h"
#include "sync/support_qr.h"

#include <QDialog>
#include <QImage>
#include <QPixmap>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class QPushButton;

namespace vantora::ui {

inline constexpr long long SUPPORT_QR_MAX_BYTES = static_cast<long long>(sync::SUPPORT_QR_MAX_BYTES);
inline constexpr int SUPPORT_QR_TIMEOUT_SECONDS = static_cast<int>(sync::SUPPORT_QR_TIMEOUT_SECONDS);
inline constexpr int SUPPORT_QR_DISPLAY_SIZE = 180;
inline constexpr const char* SUPPORT_QR_CACHE_URL_KEY = "support_wechat_qr_cache_url";
inline constexpr const char* SUPPORT_QR_CACHE_VERSION_KEY = "support_wechat_qr_cache_version";

std::filesystem::path support_contact_qr_cache_path(const std::filesystem::path& data_dir);
std::string support_contact_qr_download_url(const records::SupportContact& contact);
bool support_contact_qr_needs_refresh(const store::ClientStore& store, const records::SupportContact& contact,
                                      const std::filesystem::path& data_dir);
// Fetches, verifies and caches the QR image as a PNG with alpha. Safe on any thread.
// Returns the cache path, or nothing on any failure (an earlier cached image stays).
std::optional<std::filesystem::path> download_support_contact_qr(
    const records::SupportContact& contact, const std::filesystem::path& data_dir,
    int timeout_seconds = SUPPORT_QR_TIMEOUT_SECONDS, const std::string& trust_anchors_file = {});
// Verifies image bytes and writes them to `target` as a PNG with alpha (the sync's QR writer).
bool write_qr_image_as_rgba_png(std::string_view bytes, const std::filesystem::path& target);
// Writes image bytes as the cached PNG (through a temporary file); false if they are no image.
bool store_support_contact_qr_image(const std::string& bytes, const std::filesystem::path& data_dir);

// Scales by min(max_w / w, max_h / h) (each side truncated, at least 1) with a Lanczos filter.
QImage scale_to_fit(const QImage& image, int max_width, int max_height);
QImage lanczos_resize(const QImage& image, int width, int height);

// `device_ratio` renders for high-DPI screens; the pixmap keeps its logical size.
std::optional<QPixmap> load_support_contact_qr_photo(const std::filesystem::path& data_dir,
                                                     int max_size = SUPPORT_QR_DISPLAY_SIZE,
                                                     qreal device_ratio = 1.0);
std::optional<QPixmap> load_brand_logo_photo(const std::filesystem::path& resource_root, int max_width,
                                             int max_height, qreal device_ratio = 1.0);
std::filesystem::path brand_icon_path(const std::filesystem::path& resource_root);
std::filesystem::path brand_logo_path(const std::filesystem::path& resource_root);

class SupportContactDialog : public QDialog {
  public:
    SupportContactDialog(const records::SupportContact& contact, const std::filesystem::path& data_dir,
                         QWidget* main_window);
    QPushButton* ok_button() const { return ok_; }
    bool has_qr_image() const { return has_qr_; }

  private:
    QPushButton* ok_ = nullptr;
    bool has_qr_ = false;
};

}  // namespace vantora::ui
