/*
 * Checks what the installed look really produces, by painting widgets into images and sampling
 * pixels, or by polishing them and reading their font and palette. The tests need a running
 * QApplication that already carries the styles, because they create bare widgets and set at most a
 * style name on them. The dialog tests work the other way round: a modal box blocks its caller, so
 * a timer set beforehand reads the buttons and presses Escape from inside the box's own event
 * loop.
 */
#include "ui/common/style.h"

#include "ui/common/standard_dialogs.h"

#include "tests/ui/ui_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vantora::ui {
namespace {

// The colour the widget really paints a few pixels inside its border.
QColor painted_inside(QWidget* widget) {
    // grab() renders the widget even if it was never shown, so the callers only need to give it a
    // size.
    const QImage image = widget->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    // Image coordinates are device pixels: 4 logical pixels become x = 8 at a ratio of 2. The
    // height already counts device pixels and is halved unscaled. The point lies near the left
    // edge, away from centred text.
    return image.pixelColor(static_cast<int>(4 * ratio), static_cast<int>(image.height() / 2));
}

TEST(Look, NamedButtonsPaintTheirColours) {
    struct Case {
        const char* style_name;
        const char* background;
        const char* text;
    };
    // The first row has no style name and pins down what a plain button looks like.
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
        // A style sheet reaches a widget when it is polished, which for a hidden widget has to be
        // asked for; the palette read below depends on it.
        button.ensurePolished();
        // QColor::name() gives lower-case hex, hence toUpper() before the comparison with the
        // constants.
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
        // Without this the hidden label would still report the font it had before the style sheet
        // was applied.
        label.ensurePolished();
        EXPECT_EQ(label.font().pointSize(), c.points);
        EXPECT_EQ(label.font().bold(), c.bold);
    }
    // Ties the sizes together: the login contact line is twice the small font, and the contact
    // dialog uses the same size. Changing one constant alone fails here.
    EXPECT_EQ(LOGIN_SUPPORT_CONTACT_FONT.points, 2 * UI_SMALL_FONT.points);
    EXPECT_EQ(SUPPORT_CONTACT_DIALOG_FONT.points, LOGIN_SUPPORT_CONTACT_FONT.points);
}

TEST(Look, ChineseTextHasAFont) {
    const QFont font = QApplication::font();
    EXPECT_EQ(font.pointSize(), 10);
    QFontMetrics metrics(font);
    // Looks up each character in the font's own glyphs; a failure prints the code point as a
    // number.
    for (QChar c : QStringLiteral("客户端开票"))
        EXPECT_TRUE(metrics.inFont(c)) << static_cast<int>(c.unicode());
}

TEST(Look, TableRowsAreThirtyTwoPixelsHigh) {
    QTreeWidget tree;
    tree.setHeaderLabels({"买方", "金额"});
    apply_table_look(&tree);
    // The tree owns the row through the parent argument, so it is not deleted here.
    auto* row = new QTreeWidgetItem(&tree, QStringList{"安徽青禾教育咨询有限公司", "1280.00"});
    tree.resize(400, 200);
    tree.show();
    // The row has a rectangle to measure only once the tree is laid out, hence the resize and show
    // before it.
    EXPECT_EQ(tree.visualItemRect(row).height(), TABLE_ROW_HEIGHT);

    // Declared before the table so that it outlives it; setModel() does not take ownership.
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
    // The same pointer proves that the second call neither replaced nor wrapped the style; the
    // equal sheet proves that nothing was appended twice.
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
        // Stays within the leftmost 30 pixels, where the box is drawn, so the label has little
        // part in the result.
        for (int x = 0; x < std::min(image.width(), 30); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The tolerance allows for smoothed edges: red 0x25 is 37, so 26 to 48 passes. All
            // three channels must match in the same pixel.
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

namespace vantora::ui {
namespace {

// Reads the buttons of the modal box or prompt that `open` shows, then closes it by Escape.
QStringList buttons_of_next_modal(const std::function<void()>& open) {
    QStringList texts;
    // The timer fires once an event loop runs, which is the one inside the modal call below. That
    // call blocks, so `texts` is still alive when the lambda writes to it.
    QTimer::singleShot(0, [&texts] {
        QWidget* modal = QApplication::activeModalWidget();
        // With no modal widget up, the list stays empty and the caller's comparison fails.
        if (!modal) return;
        for (auto* button : modal->findChildren<QAbstractButton*>()) {
            if (button->isVisible()) texts << button->text();
        }
        // Sorting makes the result independent of the order in which the dialog created its
        // buttons; expected lists must be written in the same order, by code point.
        texts.sort();
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    open();
    return texts;
}

TEST(StandardDialogs, EveryBoxAndPromptSpeaksChinese) {
    QWidget owner;
    owner.show();
    struct Case {
        const char* name;
        std::function<void()> open;
        QStringList buttons;
    };
    const QStringList ok{QStringLiteral("确定")};
    // Cancel stands first because the helper sorts the texts, whatever their place in the dialog.
    const QStringList ok_cancel{QStringLiteral("取消"), QStringLiteral("确定")};
    const Case cases[] = {
        {"information",
         [&] { show_message_box(&owner, MessageKind::information, "已同步", "已同步 2 个商品"); }, ok},
        {"warning", [&] { show_message_box(&owner, MessageKind::warning, "缺少信息", "请输入账号和密码。"); },
         ok},
        {"error", [&] { show_message_box(&owner, MessageKind::error, "登录失败", "账号或密码错误"); }, ok},
        {"question",
         [&] { show_message_box(&owner, MessageKind::question, "确认删除", "确定删除选中的申请吗？"); },
         {QStringLiteral("否"), QStringLiteral("是")}},
        {"text", [&] { ask_text(&owner, "更换邮箱重发", "请输入新的消费者邮箱地址："); }, ok_cancel},
        {"number", [&] { ask_int(&owner, "保留设置", "自动删除多少天前的历史发票文件？", 30, 1, 3650); },
         ok_cancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(buttons_of_next_modal(c.open), c.buttons);
    }
}

TEST(StandardDialogs, EscapeAnswersNoAndCancels) {
    QWidget owner;
    owner.show();
    // Starts as true so that the false checked below can only come from the box. The text further
    // down is preset for the same reason.
    bool answer = true;
    buttons_of_next_modal(
        [&] { answer = show_message_box(&owner, MessageKind::question, "确认", "删除吗？"); });
    EXPECT_FALSE(answer);
    std::optional<QString> text = QStringLiteral("x");
    // The prompt opens with a text already in it; Escape must give no value rather than that text.
    buttons_of_next_modal([&] { text = ask_text(&owner, "邮箱", "地址：", "a@b.cn"); });
    EXPECT_FALSE(text.has_value());
}

TEST(Look, PasswordsMaskWithAsterisksAndBoxesDrawTheirOwnSigns) {
    QLineEdit edit;
    edit.setEchoMode(QLineEdit::Password);
    // The widget is passed along because the hint is asked for this particular field.
    EXPECT_EQ(edit.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, &edit), '*');
    for (auto icon : {QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxWarning,
                      QStyle::SP_MessageBoxCritical, QStyle::SP_MessageBoxQuestion}) {
        const QImage image = QApplication::style()->standardIcon(icon).pixmap(48, 48).toImage();
        ASSERT_FALSE(image.isNull());
        // A disc of the look's colours: the corners stay clear, the top of the disc is filled.
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
        EXPECT_EQ(image.pixelColor(24, 4).alpha(), 255);
    }
}

}  // namespace
}  // namespace vantora::ui
