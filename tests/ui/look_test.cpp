#include "ui/common/style.h"

#include "tests/ui/ui_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vantora::ui {
namespace {

// The colour the widget really paints a few pixels inside its border.
QColor painted_inside(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(static_cast<int>(4 * ratio), static_cast<int>(image.height() / 2));
}

TEST(Look, NamedButtonsPaintTheirColours) {
    struct Case {
        const char* style_name;
        const char* background;
        const char* text;
    };
    const Case cases[] = {
        {"", UI_SURFACE, UI_TEXT},
        {style::PRIMARY, UI_PRIMARY, UI_WHITE},
        {style::SECONDARY, UI_SURFACE, UI_TEXT},
        {style::DANGER, UI_SURFACE, UI_DANGER},
        {style::SUPPORT, UI_PRIMARY_SOFT, UI_PRIMARY},
        {style::SETTINGS_NAV_SELECTED, UI_PRIMARY_SOFT, UI_PRIMARY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style_name);
        QPushButton button(QStringLiteral("确定"));
        set_named_style(&button, c.style_name);
        button.resize(120, 40);
        button.ensurePolished();
        EXPECT_EQ(painted_inside(&button).name(QColor::HexRgb).toUpper(), QString::fromLatin1(c.background));
        EXPECT_EQ(button.palette().color(QPalette::ButtonText).name().toUpper(), QString::fromLatin1(c.text));
    }
}

TEST(Look, DisabledPrimaryButtonIsLight) {
    QPushButton button(QStringLiteral("登录"));
    set_named_style(&button, style::PRIMARY);
    button.setEnabled(false);
    button.resize(120, 40);
    EXPECT_EQ(painted_inside(&button).name().toUpper(), QString::fromLatin1(UI_PRIMARY_DISABLED));
}

TEST(Look, FramesAndFonts) {
    QFrame sidebar;
    set_named_style(&sidebar, style::SIDEBAR);
    sidebar.resize(50, 50);
    EXPECT_EQ(painted_inside(&sidebar).name().toUpper(), QString::fromLatin1(UI_SIDEBAR));

    struct Case {
        const char* style_name;
        int points;
        bool bold;
    };
    const Case labels[] = {{"", 10, false},
                           {style::MUTED, 9, false},
                           {style::TITLE, 16, true},
                           {style::CARD_TITLE, 11, true},
                           {style::LOGIN_SUPPORT, LOGIN_SUPPORT_CONTACT_FONT.points, false}};
    for (const auto& c : labels) {
        SCOPED_TRACE(c.style_name);
        QLabel label(QStringLiteral("客服"));
        set_named_style(&label, c.style_name);
        label.ensurePolished();
        EXPECT_EQ(label.font().pointSize(), c.points);
        EXPECT_EQ(label.font().bold(), c.bold);
    }
    EXPECT_EQ(LOGIN_SUPPORT_CONTACT_FONT.points, 2 * UI_SMALL_FONT.points);
    EXPECT_EQ(SUPPORT_CONTACT_DIALOG_FONT.points, LOGIN_SUPPORT_CONTACT_FONT.points);
}

TEST(Look, ChineseTextHasAFont) {
    const QFont font = QApplication::font();
    EXPECT_EQ(font.pointSize(), 10);
    QFontMetrics metrics(font);
    for (QChar c : QStringLiteral("客户端开票"))
        EXPECT_TRUE(metrics.inFont(c)) << static_cast<int>(c.unicode());
}

TEST(Look, TableRowsAreThirtyTwoPixelsHigh) {
    QTreeWidget tree;
    tree.setHeaderLabels({"买方", "金额"});
    apply_table_look(&tree);
    auto* row = new QTreeWidgetItem(&tree, QStringList{"安徽青禾教育咨询有限公司", "1280.00"});
    tree.resize(400, 200);
    tree.show();
    EXPECT_EQ(tree.visualItemRect(row).height(), TABLE_ROW_HEIGHT);

    QStandardItemModel model(2, 2);
    QTableView table;
    table.setModel(&model);
    apply_table_look(&table);
    table.show();
    EXPECT_EQ(table.rowHeight(0), TABLE_ROW_HEIGHT);
}

TEST(Look, InstallingTwiceChangesNothing) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    QStyle* before = app->style();
    const QString sheet = app->styleSheet();
    install_styles(*app);
    EXPECT_EQ(app->style(), before);
    EXPECT_EQ(app->styleSheet(), sheet);
}

TEST(Look, CheckMarkUsesTheAccent) {
    QCheckBox box(QStringLiteral("记住"));
    box.setChecked(true);
    box.resize(box.sizeHint());
    const QImage image = box.grab().toImage();
    bool accent = false;
    for (int y = 0; y < image.height() && !accent; ++y) {
        for (int x = 0; x < std::min(image.width(), 30); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - 0x25) < 12 && std::abs(c.green() - 0x63) < 12 &&
                std::abs(c.blue() - 0xEB) < 12) {
                accent = true;
                break;
            }
        }
    }
    EXPECT_TRUE(accent);
}

}  // namespace
}  // namespace vantora::ui
