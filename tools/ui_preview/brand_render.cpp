// Renders the brand files from their drawings: assets/brand/app.ico (several sizes, PNG
// entries) and assets/brand/logo-horizontal.png (mark plus name).
//   brand_render <brand_dir>
#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

namespace {

// Draws the SVG across the whole image, so a drawing with other proportions than size is stretched
// to fit.
QImage render_svg(QSvgRenderer& svg, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, which would show through wherever the drawing is
    // transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    return image;
}

// An ICO file whose entries are PNG images (readable by every current Windows version).
bool write_ico(const QString& path, QSvgRenderer& svg) {
    // The directory loop below pairs sizes[i] with pngs[i], so both must keep the same order.
    const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
    QList<QByteArray> pngs;
    for (int size : sizes) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // Encoding stays in memory: if one size fails, the function returns before the file is
        // opened and an existing icon is left as it was.
        if (!render_svg(svg, QSize(size, size)).convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG"))
            return false;
        pngs << bytes;
    }
    QByteArray out;
    // ICO numbers are little-endian, so 118 goes out as the hex bytes 76 00 here and as 76 00 00
    // 00 through u32.
    auto u16 = [&out](quint16 v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto u32 = [&out](quint32 v) {
        for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
    };
    u16(0);
    u16(1);
    u16(static_cast<quint16>(pngs.size()));
    // Image data starts after the 6-byte header and one 16-byte directory entry per image: seven
    // images give 6 + 112 = 118. If the first PNG took 500 bytes, the second entry would get
    // offset 618.
    quint32 offset = 6 + 16 * static_cast<quint32>(pngs.size());
    for (int i = 0; i < pngs.size(); ++i) {
        const int size = sizes[i];
        // Width and height have one byte each; 256 does not fit, and the format writes it as 0.
        out.append(char(size >= 256 ? 0 : size)).append(char(size >= 256 ? 0 : size));
        out.append(char(0)).append(char(0));
        u16(1);
        u16(32);
        u32(static_cast<quint32>(pngs[i].size()));
        u32(offset);
        offset += static_cast<quint32>(pngs[i].size());
    }
    // The offsets were summed in list order, so the images must follow in that order without gaps.
    for (const auto& png : pngs) out.append(png);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

bool write_logo(const QString& path, QSvgRenderer& mark) {
    QImage image(504, 162, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    mark.render(&painter, QRectF(0, 0, 504, 162));
    QFont name(QStringLiteral("Noto Sans"));
    name.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Microsoft YaHei UI")});
    // A size in pixels keeps the text matched to the fixed boxes whatever the screen's DPI.
    name.setPixelSize(58);
    name.setWeight(QFont::Bold);
    painter.setFont(name);
    painter.setPen(QColor(QStringLiteral("#111827")));
    // This box ends at y = 14 + 78 = 92 and the next starts at 96. Bottom alignment here and top
    // alignment there hold the two lines close to that 4-pixel gap.
    painter.drawText(QRectF(168, 14, 336, 78), Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("Vantora"));
    QFont sub(QStringLiteral("Noto Sans CJK SC"));
    sub.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Microsoft YaHei UI")});
    sub.setPixelSize(40);
    sub.setWeight(QFont::Medium);
    sub.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    painter.setFont(sub);
    painter.setPen(QColor(QStringLiteral("#2563EB")));
    painter.drawText(QRectF(172, 96, 332, 56), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("客户端"));
    // Painting must be finished before the image is converted and saved.
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
    // Fonts need the application object. It also takes Qt's own options out of argc, so the count
    // below sees just the program's arguments.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: brand_render <brand_dir>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QSvgRenderer icon(dir + QStringLiteral("/icon.svg"));
    QSvgRenderer logo(dir + QStringLiteral("/logo-horizontal.svg"));
    // Both drawings are checked before either output is written.
    if (!icon.isValid() || !logo.isValid()) {
        std::fprintf(stderr, "brand_render: cannot read the drawings in %s\n", argv[1]);
        return 1;
    }
    if (!write_ico(dir + QStringLiteral("/app.ico"), icon) ||
        !write_logo(dir + QStringLiteral("/logo-horizontal.png"), logo)) {
        std::fprintf(stderr, "brand_render: cannot write the brand files\n");
        return 1;
    }
    return 0;
}
