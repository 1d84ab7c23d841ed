/*
 * Checks, stores, loads and shows the customer support QR image, and loads the brand logo through
 * the same scaling code. Image bytes are decoded first and written as an RGBA PNG only if that
 * succeeds; the dialog later reads this cached file and never downloads by itself. Path, address
 * and refresh questions go to the sync functions, so storing and loading here agree on one cache
 * path. Failures come back as false, a null image or an empty optional, and the dialog then simply
 * leaves out the QR column.
 */
#include "ui/shell/support_contact_view.h"

#include "platform/text.h"
#include "sync/support_qr.h"
#include "ui/common/style.h"
#include "ui/common/window_helpers.h"

#include <QBuffer>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <system_error>
#include <vector>

namespace vantora::ui {

namespace {

std::string trimmed(const std::string& text) { return platform::trim_blanks(text); }

QString path_text(const std::filesystem::path& path) { return QString::fromStdU16String(path.u16string()); }

// QSaveFile writes to a temporary file and replaces the target only in commit, so a failed encode
// or a full disk leaves the previous image intact.
bool save_rgba_png(const QImage& decoded, const QString& target) {
    const QImage image = decoded.convertToFormat(QImage::Format_RGBA8888);
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (!image.save(&file, "PNG")) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// fromRawData does not copy, so the bytes must stay alive during this call. The format is detected
// from the content; bytes that cannot be decoded give a null image, which both callers test.
QImage decode_image(std::string_view bytes) {
    QImage image;
    image.loadFromData(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return image;
}

}  // namespace

std::filesystem::path support_contact_qr_cache_path(const std::filesystem::path& data_dir) {
    return sync::support_contact_qr_cache_path(data_dir);
}

std::string support_contact_qr_download_url(const records::SupportContact& contact) {
    return sync::support_contact_qr_download_url(contact);
}

bool support_contact_qr_needs_refresh(const store::ClientStore& store, const records::SupportContact& contact,
                                      const std::filesystem::path& data_dir) {
    return sync::support_contact_qr_needs_refresh(store, contact, data_dir);
}

// Undecodable bytes stop at the null test, before the target is touched. The folder must already
// exist, as only store_support_contact_qr_image creates it.
bool write_qr_image_as_rgba_png(std::string_view bytes, const std::filesystem::path& target) {
    const QImage image = decode_image(bytes);
    return !image.isNull() && save_rgba_png(image, path_text(target));
}

bool store_support_contact_qr_image(const std::string& bytes, const std::filesystem::path& data_dir) {
    const QImage image = decode_image(bytes);
    if (image.isNull()) return false;
    const auto target = support_contact_qr_cache_path(data_dir);
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    // The error code is tested instead of the return value of create_directories, which is also
    // false when the folder already exists.
    return !error && save_rgba_png(image, path_text(target));
}

std::optional<std::filesystem::path> download_support_contact_qr(const records::SupportContact& contact,
                                                                 const std::filesystem::path& data_dir,
                                                                 int timeout_seconds,
                                                                 const std::string& trust_anchors_file) {
    // Only web addresses: the transport would also read other schemes, such as local files.
    const std::string lower = platform::ascii_lower(trimmed(contact.wechat_qr_url));
    // rfind with position 0 is a starts-with test. It runs on the trimmed, lower-cased copy, so
    // capitals or leading blanks do not matter, while an empty address is refused.
    if (lower.rfind("https://", 0) != 0 && lower.rfind("http://", 0) != 0) return std::nullopt;
    sync::QrDownloadOptions options;
    options.timeout_seconds = timeout_seconds;
    options.trust_anchors_file = trust_anchors_file;
    options.writer = write_qr_image_as_rgba_png;
    return sync::download_support_contact_qr(contact, data_dir, options);
}

// ---------------------------------------------------------------- images

namespace {

// Weight of a source pixel at distance x from the sample point: 1 at the centre, 0 from distance 3
// on, and partly negative between. The test for tiny x avoids dividing zero by zero.
double lanczos_kernel(double x) {
    constexpr double a = 3.0;
    x = std::abs(x);
    if (x < 1e-9) return 1.0;
    if (x >= a) return 0.0;
    const double px = std::numbers::pi * x;
    return a * std::sin(px) * std::sin(px / a) / (px * px);
}

// The source pixels that feed one output pixel along one axis: weights[k] belongs to source index
// first + k.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};

// Works out the weights for each output position along one axis. When shrinking, the kernel is
// stretched by the scale so that every source pixel still counts. From 100 to 50, scale is 2 and
// support 6: output 0 has its centre at 1.0 and reads source pixels 0 to 7. When enlarging,
// stretch stays 1 and support 3.
std::vector<Taps> lanczos_taps(int in_size, int out_size) {
    const double scale = static_cast<double>(in_size) / out_size;
    const double stretch = std::max(scale, 1.0);
    const double support = 3.0 * stretch;
    std::vector<Taps> out(static_cast<size_t>(out_size));
    for (int i = 0; i < out_size; ++i) {
        const double center = (i + 0.5) * scale;
        const int first = std::max(0, static_cast<int>(std::floor(center - support)));
        const int last = std::min(in_size - 1, static_cast<int>(std::ceil(center + support)));
        Taps& taps = out[static_cast<size_t>(i)];
        taps.first = first;
        double sum = 0;
        for (int j = first; j <= last; ++j) {
            const double w = lanczos_kernel((j + 0.5 - center) / stretch);
            taps.weights.push_back(static_cast<float>(w));
            sum += w;
        }
        // Makes the weights add up to 1. Without this, flat areas would change brightness, above
        // all at the borders, where part of the kernel is cut off.
        if (sum != 0) {
            for (float& w : taps.weights) w = static_cast<float>(w / sum);
        }
    }
    return out;
}

}  // namespace

// Resizes in two passes, first across into mid, then down into dst, which costs far less than a
// full two-dimensional kernel. Premultiplied colour keeps the hidden colour of transparent pixels
// from bleeding into visible edges. A null source or a size of zero or less gives a null image.
QImage lanczos_resize(const QImage& source, int width, int height) {
    if (source.isNull() || width <= 0 || height <= 0) return {};
    const QImage src = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const int sw = src.width();
    const int sh = src.height();
    const auto across = lanczos_taps(sw, width);
    const auto down = lanczos_taps(sh, height);
    // One float per channel for the new width and the old height. Floats keep values below 0 or
    // above 255 until the second pass, so rounding happens once. The cast comes first so that the
    // product is computed in size_t, not int.
    std::vector<float> mid(static_cast<size_t>(width) * sh * 4);
    for (int y = 0; y < sh; ++y) {
        const uchar* row = src.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            const Taps& taps = across[static_cast<size_t>(x)];
            float acc[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < taps.weights.size(); ++k) {
                const uchar* px = row + (taps.first + static_cast<int>(k)) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += taps.weights[k] * px[c];
            }
            float* out = &mid[(static_cast<size_t>(y) * width + x) * 4];
            std::copy(acc, acc + 4, out);
        }
    }
    QImage dst(width, height, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < height; ++y) {
        const Taps& taps = down[static_cast<size_t>(y)];
        uchar* row = dst.scanLine(y);
        for (int x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < taps.weights.size(); ++k) {
                const float* px =
                    &mid[(static_cast<size_t>(taps.first + static_cast<int>(k)) * width + x) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += taps.weights[k] * px[c];
            }
            // Negative kernel weights can push a sum outside 0 to 255. Alpha is limited first
            // because it is the upper bound for the three colours below.
            const float alpha = std::clamp(acc[3], 0.0f, 255.0f);
            row[x * 4 + 3] = static_cast<uchar>(std::lround(alpha));
            for (int c = 0; c < 3; ++c) {
                // Premultiplied colour never exceeds its alpha.
                row[x * 4 + c] = static_cast<uchar>(std::lround(std::clamp(acc[c], 0.0f, alpha)));
            }
        }
    }
    return dst.convertToFormat(QImage::Format_RGBA8888);
}

// Keeps the aspect ratio and enlarges small images too. A 400x200 image in a 100x100 box gets
// factor 0.25 and becomes 100x50. A very thin image keeps at least one pixel per side.
QImage scale_to_fit(const QImage& image, int max_width, int max_height) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return {};
    const double factor = std::min(static_cast<double>(max_width) / image.width(),
                                   static_cast<double>(max_height) / image.height());
    if (factor <= 0) return {};
    const int w = std::max(1, static_cast<int>(image.width() * factor));
    const int h = std::max(1, static_cast<int>(image.height() * factor));
    return lanczos_resize(image, w, h);
}

namespace {
// Loads a file and fits it into a box given in logical units, with extra pixels for high-density
// screens. A missing or unreadable file, or a box side of zero or less, gives nullopt.
std::optional<QPixmap> load_scaled(const std::filesystem::path& file, int max_w, int max_h, qreal ratio) {
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return std::nullopt;
    QImageReader reader(path_text(file));
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    image = image.convertToFormat(QImage::Format_RGBA8888);
    ratio = std::max<qreal>(1.0, ratio);
    const double factor =
        std::min(static_cast<double>(max_w) / image.width(), static_cast<double>(max_h) / image.height());
    if (factor <= 0) return std::nullopt;
    const int w = std::max(1, static_cast<int>(image.width() * factor));
    const int h = std::max(1, static_cast<int>(image.height() * factor));
    QImage scaled = lanczos_resize(image, std::max(1, static_cast<int>(w * ratio)),
                                   std::max(1, static_cast<int>(h * ratio)));
    if (scaled.isNull()) return std::nullopt;
    QPixmap pixmap = QPixmap::fromImage(scaled);
    // The ratio comes from the real pixel width, because truncation can shift it. With w 101 and
    // ratio 1.25 the image is 126 pixels wide; 126 / 101 makes it show at exactly 101 units.
    pixmap.setDevicePixelRatio(static_cast<qreal>(scaled.width()) / w);
    return pixmap;
}
}  // namespace

std::optional<QPixmap> load_support_contact_qr_photo(const std::filesystem::path& data_dir, int max_size,
                                                     qreal device_ratio) {
    return load_scaled(support_contact_qr_cache_path(data_dir), max_size, max_size, device_ratio);
}

std::filesystem::path brand_icon_path(const std::filesystem::path& resource_root) {
    return resource_root / "assets" / "brand" / "app.ico";
}

std::filesystem::path brand_logo_path(const std::filesystem::path& resource_root) {
    return resource_root / "assets" / "brand" / "logo-horizontal.png";
}

std::optional<QPixmap> load_brand_logo_photo(const std::filesystem::path& resource_root, int max_width,
                                             int max_height, qreal device_ratio) {
    return load_scaled(brand_logo_path(resource_root), max_width, max_height, device_ratio);
}

// ---------------------------------------------------------------- dialog

namespace {
// The text can be selected with the mouse, so users can copy the contact numbers.
QLabel* support_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(ui_font(SUPPORT_CONTACT_DIALOG_FONT));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}
}  // namespace

// Contact texts go on the left, the optional QR column on the right, and the button below. The
// contact and the cached image are read only here, so an open dialog does not follow later
// changes.
SupportContactDialog::SupportContactDialog(const records::SupportContact& contact,
                                           const std::filesystem::path& data_dir, QWidget* main_window)
    : QDialog(main_window) {
    setWindowTitle(QStringLiteral("联系客服"));
    setModal(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(28, 22, 28, 22);
    outer->setSpacing(0);

    auto* title = new QLabel(QStringLiteral("联系客服"), this);
    set_named_style(title, style::TITLE);
    title->setFont(ui_font(UI_TITLE_FONT));
    outer->addWidget(title);
    outer->addSpacing(18);

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    left->addWidget(support_label(QStringLiteral("客服QQ：") + QString::fromStdString(contact.qq), this));
    left->addSpacing(12);
    left->addWidget(
        support_label(QStringLiteral("微信号 ：") + QString::fromStdString(contact.wechat), this));
    // A note of blanks only adds neither label nor gap; otherwise the text is shown untrimmed.
    if (!trimmed(contact.note).empty()) {
        left->addSpacing(18);
        auto* note = support_label(QString::fromStdString(contact.note), this);
        note->setFont(ui_font(SUPPORT_CONTACT_DIALOG_NOTE_FONT));
        note->setWordWrap(true);
        note->setMaximumWidth(560);
        note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        left->addWidget(note);
    }
    left->addStretch(1);
    row->addLayout(left);

    // Without a usable cached image the whole column is skipped, caption included, and has_qr_ is
    // not set.
    if (auto photo = load_support_contact_qr_photo(data_dir, SUPPORT_QR_DISPLAY_SIZE, devicePixelRatioF())) {
        has_qr_ = true;
        row->addSpacing(28);
        auto* right = new QVBoxLayout;
        right->setSpacing(0);
        right->addWidget(support_label(QStringLiteral("微信扫一扫"), this));
        right->addSpacing(10);
        auto* image = new QLabel(this);
        image->setObjectName(QStringLiteral("support_qr_image"));
        image->setPixmap(*photo);
        image->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(UI_BG));
        right->addWidget(image);
        right->addStretch(1);
        row->addLayout(right);
    }
    outer->addLayout(row);
    outer->addSpacing(12);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ok_ = new QPushButton(QStringLiteral("确定"), this);
    set_named_style(ok_, style::PRIMARY);
    ok_->setDefault(true);
    ok_->setAutoDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(ok_);
    outer->addSpacing(8);
    outer->addLayout(buttons);

    // Escape is QDialog's reject; Enter presses the default button.
    const QSize hint = sizeHint();
    // On a small or scaled screen the texts scroll above the button.
    scroll_dialog_body(this, 2);
    // Without a main window there is no room limit, and only the fixed ranges below apply.
    const QSize room = main_window ? client_room(main_window) : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The hint was measured before the body was made scrollable. A hint of 500 gives 524, raised
    // to 620; 900 gives 924, cut to 780. The room is applied last, so it wins even over the
    // minimum of 620.
    const int width = std::min(std::clamp(hint.width() + 24, 620, 780), room.width());
    const int height = std::min(std::clamp(hint.height() + 20, 300, 560), room.height());
    setFixedSize(width, height);
    if (main_window) {
        // Centres the dialog on the main window: a frame at x 100, 1180 wide, puts a 620 wide
        // dialog at 380. If the dialog is larger than the frame, it starts at the frame's edge.
        // keep_inside then settles the final position.
        const QRect frame = main_window->frameGeometry();
        const QRect target(frame.x() + std::max(0, (frame.width() - width) / 2),
                           frame.y() + std::max(0, (frame.height() - height) / 2), width, height);
        move(keep_inside(target, available_area_of(main_window)).topLeft());
    }
    ok_->setFocus();
}

}  // namespace vantora::ui
