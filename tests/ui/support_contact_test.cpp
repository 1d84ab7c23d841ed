/*
 * Checks a support contact's QR code from its download address to its place in a dialog. The
 * address and refresh tests work from contacts built in memory, while the cache test stores PNG
 * bytes into a fresh directory and reads the file back. The download test runs the same cache path
 * against an HTTP server on the loopback address, and the dialog test stores an image before
 * building the dialog that should find it. What links the steps is the directory: storing,
 * downloading and showing are each handed one, and support_contact_qr_cache_path names the file
 * inside it.
 */
#include "ui/shell/support_contact_view.h"

#include "tests/ui/ui_test_support.h"
#include "ui/common/style.h"

#include <QBuffer>
#include <QImageReader>
#include <QLabel>

#include <httplib.h>

#include <fstream>
#include <thread>

namespace vantora::ui {
namespace {

using testing::fresh_dir;
using testing::fresh_store;

// The fixed QQ and WeChat values reappear inside the label texts the dialog test looks for, so a
// change here must be made there too.
records::SupportContact contact_with(std::string url, std::string version) {
    records::SupportContact contact;
    contact.qq = "800012580";
    contact.wechat = "vantora_kefu";
    contact.wechat_qr_url = std::move(url);
    contact.config_version = std::move(version);
    return contact;
}

// Encodes in memory, so no sample file is needed. The default RGB32 format has no alpha channel,
// which lets the cache test show that any alpha it finds was added while storing.
std::string png_bytes(QSize size, QImage::Format format = QImage::Format_RGB32) {
    QImage image(size, format);
    image.fill(QColor(20, 80, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

TEST(SupportContact, DownloadAddressCarriesTheVersion) {
    struct Case {
        std::string url, version, expected;
    };
    // The third row joins several rules: the outer spaces go, both old v values are dropped, the
    // empty a= and the x+y keep their spelling and order, and v=4 goes last. With an empty version
    // the address stays as it was, even its v=1.
    const Case cases[] = {
        {"https://h.example/qr.png?old=1&v=1", "8", "https://h.example/qr.png?old=1&v=8"},
        {"https://h.example/qr.png", "3", "https://h.example/qr.png?v=3"},
        {" https://h.example/qr.png?v=1&a=&v=2&b=x+y ", "4", "https://h.example/qr.png?a=&b=x+y&v=4"},
        {"https://h.example/qr.png?name=%E5%AE%A2", "5", "https://h.example/qr.png?name=%E5%AE%A2&v=5"},
        {"https://h.example/qr.png?v=1", "", "https://h.example/qr.png?v=1"},
        {"", "2", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(support_contact_qr_download_url(contact_with(c.url, c.version)), c.expected);
    }
}

TEST(SupportContact, RefreshRules) {
    auto store = fresh_store("qr_rules");
    const auto dir = store.data_dir();
    const auto contact = contact_with("https://h.example/qr.png", "2");
    EXPECT_TRUE(support_contact_qr_needs_refresh(store, contact, dir));
    EXPECT_FALSE(support_contact_qr_needs_refresh(store, contact_with("", "2"), dir));

    // A refresh stops being due once the image is stored and both settings match the contact. The
    // two checks after that change one value each, first the version from 2 to 3 and then the
    // address, so either one alone must bring the refresh back.
    ASSERT_TRUE(store_support_contact_qr_image(png_bytes({10, 10}), dir));
    store.set_setting(SUPPORT_QR_CACHE_URL_KEY, "https://h.example/qr.png");
    store.set_setting(SUPPORT_QR_CACHE_VERSION_KEY, "2");
    EXPECT_FALSE(support_contact_qr_needs_refresh(store, contact, dir));
    EXPECT_TRUE(support_contact_qr_needs_refresh(store, contact_with("https://h.example/qr.png", "3"), dir));
    EXPECT_TRUE(
        support_contact_qr_needs_refresh(store, contact_with("https://h.example/other.png", "2"), dir));
}

TEST(SupportContact, CachedImageIsAPngWithAlpha) {
    const auto dir = fresh_dir("qr_alpha");
    ASSERT_TRUE(store_support_contact_qr_image(png_bytes({12, 8}, QImage::Format_RGB32), dir));
    QImageReader reader(QString::fromStdString(support_contact_qr_cache_path(dir).string()));
    EXPECT_EQ(reader.format(), "png");
    const QImage image = reader.read();
    EXPECT_TRUE(image.hasAlphaChannel());
    EXPECT_EQ(image.size(), QSize(12, 8));

    // Bytes that are no image leave the earlier cache as it was.
    EXPECT_FALSE(store_support_contact_qr_image("<html>not an image</html>", dir));
    EXPECT_EQ(QImage(QString::fromStdString(support_contact_qr_cache_path(dir).string())).size(),
              QSize(12, 8));
}

TEST(SupportContact, ScalingFitsTheBox) {
    struct Case {
        QSize in;
        int max_w, max_h;
        QSize out;
    };
    // One factor serves both sides and may enlarge: 90x45 in a 180 box is limited by its width, so
    // it doubles to 180x90. For 1x1000 the factor 0.18 would leave no width, so a side is held at
    // one pixel or more.
    const Case cases[] = {{{90, 45}, 180, 180, {180, 90}},
                          {{400, 200}, 180, 180, {180, 90}},
                          {{1, 1000}, 180, 180, {1, 180}},
                          {{336, 108}, 168, 54, {168, 54}},
                          {{1000, 1}, 168, 54, {168, 1}}};
    for (const auto& c : cases) {
        QImage image(c.in, QImage::Format_RGBA8888);
        image.fill(Qt::red);
        EXPECT_EQ(scale_to_fit(image, c.max_w, c.max_h).size(), c.out);
    }
    QImage image(4, 4, QImage::Format_RGBA8888);
    image.fill(QColor(10, 200, 30, 128));
    // A box with a zero side gives a null image, not one of the minimum size.
    EXPECT_TRUE(scale_to_fit(image, 0, 10).isNull());
    // Flat colour stays flat through the filter, alpha included (premultiplying costs a unit).
    const QColor c = scale_to_fit(image, 40, 40).pixelColor(20, 20);
    EXPECT_EQ(c.alpha(), 128);
    EXPECT_NEAR(c.red(), 10, 1);
    EXPECT_NEAR(c.green(), 200, 1);
    EXPECT_NEAR(c.blue(), 30, 1);
}

// A local image host: a good image, an oversized one and one that is no image.
class ImageHost {
  public:
    ImageHost() {
        server_.set_tcp_nodelay(true);
        server_.Get("/good.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(png_bytes({30, 30}), "image/png");
        });
        server_.Get("/huge.png", [](const httplib::Request&, httplib::Response& res) {
            // Ten bytes over the limit but labelled image/png, so the content type cannot be what
            // gets it refused.
            res.set_content(std::string(static_cast<size_t>(SUPPORT_QR_MAX_BYTES) + 10, 'x'), "image/png");
        });
        server_.Get("/text.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain");
        });
        // Binding comes before the thread starts, so port_ is set by the time url() can be called.
        // The handlers are registered earlier still, and the wait below keeps a test from sending
        // a request before the server runs.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~ImageHost() {
        // Stopping makes listen_after_bind return, which lets the join finish. Without the join,
        // destroying a running std::thread would end the whole test program.
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST(SupportContact, DownloadKeepsOnlyVerifiedImages) {
    ImageHost host;
    const auto dir = fresh_dir("qr_download");
    EXPECT_EQ(download_support_contact_qr(contact_with(host.url("/good.png"), "1"), dir),
              support_contact_qr_cache_path(dir));
    // No handler is registered for /missing.png, so the server answers it with 404.
    for (const char* path : {"/huge.png", "/text.png", "/missing.png"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(download_support_contact_qr(contact_with(host.url(path), "1"), dir).has_value());
    }
    EXPECT_FALSE(download_support_contact_qr(contact_with("file:///etc/passwd", "1"), dir).has_value());
    EXPECT_FALSE(download_support_contact_qr(contact_with("", "1"), dir).has_value());
    // The good image from the first download is still there.
    EXPECT_EQ(QImage(QString::fromStdString(support_contact_qr_cache_path(dir).string())).size(),
              QSize(30, 30));
}

TEST(SupportContact, DialogShowsTheContactAndTheCachedCode) {
    const auto dir = fresh_dir("qr_dialog");
    auto contact = contact_with("https://h.example/qr.png", "1");
    contact.note = "工作日 9:00-18:00 在线";
    {
        // This dialog is built while the directory holds no image and is gone before one is
        // stored. The second is built afterwards, so the test does not depend on an open dialog
        // noticing a new file.
        SupportContactDialog dialog(contact, dir, nullptr);
        EXPECT_FALSE(dialog.has_qr_image());
        EXPECT_GE(dialog.width(), 620);
        EXPECT_LE(dialog.width(), 780);
        EXPECT_GE(dialog.height(), 300);
    }
    ASSERT_TRUE(store_support_contact_qr_image(png_bytes({90, 90}), dir));
    SupportContactDialog dialog(contact, dir, nullptr);
    EXPECT_TRUE(dialog.has_qr_image());
    auto* image = dialog.findChild<QLabel*>(QStringLiteral("support_qr_image"));
    ASSERT_NE(image, nullptr);
    // The 90x90 image is enlarged to fill 180x180. The size is compared in device-independent
    // units, so the check also holds on a scaled display, where the pixmap has more real pixels.
    EXPECT_EQ(image->pixmap().deviceIndependentSize().toSize(), QSize(180, 180));
    QStringList texts;
    for (auto* label : dialog.findChildren<QLabel*>()) {
        // Labels at another point size are left out, so the texts below must be present and also
        // be drawn in the dialog's own font size.
        if (label != image && label->font().pointSize() == SUPPORT_CONTACT_DIALOG_FONT.points)
            texts << label->text();
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("客服QQ：800012580")));
    EXPECT_TRUE(texts.contains(QStringLiteral("微信号 ：vantora_kefu")));
    EXPECT_TRUE(texts.contains(QStringLiteral("工作日 9:00-18:00 在线")));
    EXPECT_TRUE(texts.contains(QStringLiteral("微信扫一扫")));
}

}  // namespace
}  // namespace vantora::ui
