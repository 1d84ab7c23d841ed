/*
 * Gives the program one look from shared colour and font constants, in layers that install_styles
 * applies: a proxy style that paints indicators, focus rings and message icons, then a palette, a
 * font and a generated style sheet. Named rules in the sheet match on the dynamic property
 * STYLE_PROPERTY. Widgets get that property through set_named_style, which also repolishes them,
 * and the focus painting reads it back to pick a ring colour. Table row heights come from two
 * places that share one constant: the sheet for trees, apply_table_look for tables.
 */
#include "ui/common/style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTableView>
#include <QTreeView>

namespace vantora::ui {

// A text that Qt cannot parse as a colour gives an invalid QColor, not an error.
QColor color(const char* hex) { return QColor(QString::fromLatin1(hex)); }

QFont ui_font(FontSpec spec) {
    QFont font(QString::fromUtf8(UI_FONT_FAMILY));
    // Qt tries the families in order, so the second steps in where the first is not installed.
    font.setFamilies({QString::fromUtf8(UI_FONT_FAMILY), QString::fromUtf8(UI_FONT_FALLBACK_FAMILY)});
    font.setPointSize(spec.points);
    font.setBold(spec.bold);
    return font;
}

namespace {

// Check box and radio indicators: the sheet cannot colour the mark without images,
// so the base style draws them from the palette of the look.
class VantoraStyle : public QProxyStyle {
  public:
    // The proxy owns the Fusion style it wraps. Fusion paints from the palette rather than from
    // the platform's theme, so the colours set in install_styles reach it.
    VantoraStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
        setObjectName(QStringLiteral("vantora"));
    }

    // Paints indicators and the focus marks of buttons itself and leaves other primitives to the
    // base style. A focus frame on a widget that is no button, or without a widget, leaves the
    // switch and is drawn by the base.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        switch (element) {
            case PE_IndicatorCheckBox:
            case PE_IndicatorRadioButton:
                draw_indicator(element == PE_IndicatorRadioButton, option, painter);
                return;
            case PE_FrameFocusRect:
                // This test has to come before the one for QAbstractButton: a push button is one
                // too and would get the primary ring even on a primary fill.
                if (qobject_cast<const QPushButton*>(widget)) {
                    draw_button_focus(option, painter, widget);
                    return;
                }
                // Check boxes and radio buttons: a ring the keyboard user can find, not the page colour.
                if (qobject_cast<const QAbstractButton*>(widget)) {
                    draw_focus_ring(option->rect, painter, color(UI_PRIMARY));
                    return;
                }
                break;
            default:
                break;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    // Qt takes the result of this hint as a character code, so '*' is returned as the number 42.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        // Password entries mask every character with "*".
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, data);
    }

    // QMessageBox asks the style for these four pictures. Information and question share the
    // primary colour and differ only in their sign.
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                       const QWidget* widget) const override {
        switch (icon) {
            case SP_MessageBoxInformation:
                return message_icon(color(UI_PRIMARY), QStringLiteral("i"));
            case SP_MessageBoxQuestion:
                return message_icon(color(UI_PRIMARY), QStringLiteral("?"));
            case SP_MessageBoxWarning:
                return message_icon(color(UI_WARNING), QStringLiteral("!"));
            case SP_MessageBoxCritical:
                return message_icon(color(UI_DANGER), QStringLiteral("×"));
            default:
                return QProxyStyle::standardIcon(icon, option, widget);
        }
    }

  private:
    // A flat disc in the look's colours with a white sign, instead of the platform's old pictures.
    static QIcon message_icon(const QColor& fill, const QString& sign) {
        QIcon out;
        // Several sizes let the icon pick a picture close to the requested size and screen scale
        // instead of enlarging a small one.
        for (int side : {32, 48, 64, 96}) {
            QPixmap pixmap(side, side);
            // A new pixmap has undefined content, so the corners outside the disc must be cleared
            // first.
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            // The inset of one pixel leaves room for the smoothed edge: on a side of 32 the disc
            // is 30 across.
            painter.drawEllipse(QRectF(1, 1, side - 2, side - 2));
            QFont font = ui_font(UI_FONT);
            font.setBold(true);
            // A pixel size replaces the point size from ui_font, so the sign grows with the
            // picture and not with the screen's resolution: 32 gives 20, 48 gives 30 and 96 gives
            // 60.
            font.setPixelSize(side * 5 / 8);
            painter.setFont(font);
            painter.setPen(color(UI_WHITE));
            painter.drawText(QRect(0, 0, side, side), Qt::AlignCenter, sign);
            // The painter has to release the pixmap before the icon takes its copy.
            painter.end();
            out.addPixmap(pixmap);
        }
        return out;
    }

    // A visible ring inside the border of the focused button; white on the filled looks.
    static void draw_button_focus(const QStyleOption* option, QPainter* painter, const QWidget* widget) {
        const QString look = widget ? widget->property(STYLE_PROPERTY).toString() : QString();
        // Both of these looks have UI_PRIMARY as their background in the sheet, where a ring of
        // the same colour could not be seen.
        const bool filled =
            look == QLatin1String(style::PRIMARY) || look == QLatin1String(style::NAV_SELECTED);
        // The ring follows the whole button and not the focus rectangle of the option. A button of
        // 100 by 32 gets an area of 94 by 26 that starts at (3, 3).
        const QRect area = widget ? widget->rect() : option->rect;
        draw_focus_ring(QRectF(area).adjusted(3, 3, -3, -3).toRect(), painter,
                        filled ? color(UI_WHITE) : color(UI_PRIMARY));
    }

    // The painter belongs to the caller, so its pen, brush and hints are saved and put back. The
    // half-pixel inset centres the line on pixels: an area of 94 by 26 at (3, 3) is drawn as 93 by
    // 25 at (3.5, 3.5).
    static void draw_focus_ring(const QRect& area, QPainter* painter, const QColor& ring) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(QPen(ring, 1.2, Qt::SolidLine));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        painter->restore();
    }

    // Draws a check box or radio indicator from the state flags of the option alone, so it needs
    // no widget. Fill, mark and border colours are settled first, then the shape is drawn in a
    // centred square.
    static void draw_indicator(bool radio, const QStyleOption* option, QPainter* painter) {
        const bool enabled = option->state & State_Enabled;
        const bool pressed = option->state & State_Sunken;
        const bool on = option->state & State_On;
        const bool partial = option->state & State_NoChange;
        QColor fill = color(UI_SURFACE);
        // Disabled is tested before pressed, so a disabled indicator keeps its grey fill whatever
        // the other flags say.
        if (!enabled)
            fill = color(UI_ROW_ALT);
        else if (pressed)
            fill = color(UI_PRIMARY_SOFT);
        const QColor mark = enabled ? color(UI_PRIMARY) : color(UI_MUTED);
        // Only an enabled indicator that is on or partial gets the accent border. The others use
        // the normal border colour at 100/115 of its brightness, about 87 percent, to stand out
        // from the fill.
        const QColor border = enabled && (on || partial) ? color(UI_PRIMARY) : color(UI_BORDER).darker(115);

        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal side = std::min(box.width(), box.height());
        // Cuts the rectangle down to a centred square, so a radio button stays a circle. A
        // rectangle of 16 by 20 shrinks to 15 by 19, the side becomes 15, and the square starts at
        // (0.5, 2.5).
        box = QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
        painter->setPen(QPen(border, 1));
        painter->setBrush(fill);
        if (radio) {
            painter->drawEllipse(box);
            // The dot's radius is a quarter of the side, so it spans half of the ring: 7.5 pixels
            // across for a side of 15.
            if (on) {
                painter->setPen(Qt::NoPen);
                painter->setBrush(mark);
                painter->drawEllipse(box.center(), side * 0.25, side * 0.25);
            }
        } else {
            painter->drawRoundedRect(box, 2, 2);
            // The middle state of a tristate box is a dash two pixels high and half the side wide.
            // It is tested before on, so it wins if both flags are set.
            if (partial) {
                painter->fillRect(QRectF(box.left() + side * 0.25, box.center().y() - 1, side * 0.5, 2),
                                  mark);
            } else if (on) {
                // The tick's corners are fractions of the side, so it scales with the box. For a
                // side of 15 it runs from (3.3, 7.8) through (6.3, 10.8) to (11.7, 4.5), measured
                // from the top left corner.
                QPainterPath tick;
                tick.moveTo(box.left() + side * 0.22, box.top() + side * 0.52);
                tick.lineTo(box.left() + side * 0.42, box.top() + side * 0.72);
                tick.lineTo(box.left() + side * 0.78, box.top() + side * 0.30);
                // The stroke is 14 percent of the side, 2.1 pixels for a side of 15; below a side
                // of about 11.4 the floor of 1.6 keeps it visible.
                painter->setPen(QPen(mark, std::max<qreal>(1.6, side * 0.14), Qt::SolidLine, Qt::RoundCap,
                                     Qt::RoundJoin));
                painter->setBrush(Qt::NoBrush);
                painter->drawPath(tick);
            }
        }
        painter->restore();
    }
};

// Turns a font spec into sheet declarations: 10 points in bold become "font-size: 10pt;
// font-weight: bold;". The family is left out, so it still comes from the application font.
QString font_rule(FontSpec spec) {
    return QStringLiteral("font-size: %1pt; font-weight: %2;")
        .arg(spec.points)
        .arg(spec.bold ? "bold" : "normal");
}

// Builds a selector that matches a widget type and the value of STYLE_PROPERTY. The state goes
// after the closing bracket and must bring its own colon, as in ":hover".
QString sel(const char* kind, const char* name, const char* state = "") {
    return QStringLiteral("%1[%2=\"%3\"]%4").arg(kind, STYLE_PROPERTY, name, state);
}

// The colours, padding and font of one push button look, which button_rules expands into four
// rules.
struct ButtonLook {
    // Null stands for the plain look, whose selector is the bare type and therefore reaches all
    // push buttons.
    const char* name;
    const char* background;
    const char* text;
    const char* border;
    // Horizontal comes first here, but the sheet wants vertical first: 12 and 6 are written as
    // "padding: 6px 12px".
    int pad_h, pad_v;
    FontSpec font;
    const char* hover_background;
    // Also used for the pressed state, so the text does not change back while the button is held
    // down.
    const char* hover_text;  // null: unchanged
    const char* pressed_background;
    const char* disabled_background;
    const char* disabled_text;
    bool align_left;
};

// Writes the base, disabled, hover and pressed rules of one look, in that order. The order matters
// because rules of equal weight are settled by position, the later one winning.
QString button_rules(const ButtonLook& b) {
    const char* kind = "QPushButton";
    QString base = b.name ? sel(kind, b.name) : QString::fromLatin1(kind);
    // Adds the state to the named selector, or straight to the type when there is no name, which
    // gives "QPushButton:disabled".
    auto state = [&](const char* s) { return b.name ? sel(kind, b.name, s) : QString::fromLatin1(kind) + s; };
    QString out;
    // Each arg call fills the lowest markers still open: the first takes %1 to %4, the paddings %5
    // and %6, the last %7 and %8. Moving a call would put its value in another place.
    out += QStringLiteral(
               "%1 { background-color: %2; color: %3; border: 1px solid %4; border-radius: 4px;"
               " padding: %5px %6px; %7 %8 }\n")
               .arg(base, b.background, b.text, b.border)
               .arg(b.pad_v)
               .arg(b.pad_h)
               .arg(font_rule(b.font), b.align_left ? QStringLiteral("text-align: left;") : QString());
    out += QStringLiteral("%1 { background-color: %2; %3 }\n")
               .arg(state(":disabled"), b.disabled_background,
                    b.disabled_text ? QStringLiteral("color: %1;").arg(b.disabled_text) : QString());
    // Requiring :enabled keeps a disabled button from lighting up under the mouse.
    out += QStringLiteral("%1 { background-color: %2; %3 }\n")
               .arg(state(":enabled:hover"), b.hover_background,
                    b.hover_text ? QStringLiteral("color: %1;").arg(b.hover_text) : QString());
    // A button pressed with the mouse is hovered as well, and both rules weigh the same, so this
    // one has to follow the hover rule to show.
    out += QStringLiteral("%1 { background-color: %2; %3 }\n")
               .arg(state(":enabled:pressed"), b.pressed_background,
                    b.hover_text ? QStringLiteral("color: %1;").arg(b.hover_text) : QString());
    return out;
}

}  // namespace

// Builds the sheet from constants alone, so repeated calls give equal text, which install_styles
// relies on for its comparison. Where a block chains several arg calls, the marker numbers follow
// the order of the calls: in the table rules the first call fills %1 to %6, the row height becomes
// %7, and the heading font and focus colour become %8 and %9.
QString application_style_sheet() {
    QString s;
    // Frames: the plain frame has the window colour from the palette.
    for (auto [name, bg] : {std::pair{style::ROOT, UI_BG},
                            {style::SURFACE, UI_SURFACE},
                            {style::SIDEBAR, UI_SIDEBAR},
                            {style::SETTINGS_NAV, UI_BG}}) {
        // The widget type in the selector keeps equal names apart: SETTINGS_NAV is a frame look
        // here and a button look further down.
        s += QStringLiteral("%1 { background-color: %2; }\n").arg(sel("QFrame", name), bg);
    }
    s += QStringLiteral("%1 { background-color: %2; border: 1px solid %3; }\n")
             .arg(sel("QFrame", "SidebarPanel"), UI_SIDEBAR, UI_BORDER);
    s += QStringLiteral("%1 { background-color: %2; border: 1px solid %3; }\n")
             .arg(sel("QFrame", "StatusBar"), UI_SURFACE, UI_BORDER);
    // A dividing line is a frame filled with the border colour; the sheet sets no thickness, so
    // that has to come from the widget's size or layout.
    s += QStringLiteral("%1 { background-color: %2; border: none; }\n").arg(sel("QFrame", "Rule"), UI_BORDER);
    s += QStringLiteral("%1 { background-color: %2; border: 1px solid %3; }\n")
             .arg(sel("QFrame", "ToastPanel"), UI_BG, UI_BORDER);
    // Scrolling pages show the frame behind them.
    s +=
        QStringLiteral("%1, %1 > QWidget#qt_scrollarea_viewport { background: transparent; border: none; }\n")
            .arg(sel("QScrollArea", style::PAGE));

    // Labels take the colour of the frame they sit on.
    s += QStringLiteral("QLabel { color: %1; background: transparent; border: none; }\n").arg(UI_TEXT);
    s += QStringLiteral("%1 { color: %2; %3 }\n")
             .arg(sel("QLabel", style::MUTED), UI_MUTED, font_rule(UI_SMALL_FONT));
    s += QStringLiteral("%1 { color: %2; %3 }\n")
             .arg(sel("QLabel", style::LOGIN_SUPPORT), UI_TEXT, font_rule(LOGIN_SUPPORT_CONTACT_FONT));
    // Plain labels are transparent, but the status looks paint UI_SURFACE themselves. That blends
    // in on a frame of the same colour, such as StatusBar, and shows as a patch elsewhere.
    s += QStringLiteral("%1 { color: %2; background-color: %3; %4 }\n")
             .arg(sel("QLabel", style::STATUS), UI_TEXT, UI_SURFACE, font_rule(UI_FONT));
    s += QStringLiteral("%1 { color: %2; background-color: %3; %4 }\n")
             .arg(sel("QLabel", style::STATUS_OK), UI_SUCCESS, UI_SURFACE, font_rule(UI_FONT));
    s += QStringLiteral("%1 { color: %2; background-color: %3; %4 }\n")
             .arg(sel("QLabel", style::STATUS_DANGER), UI_DANGER, UI_SURFACE, font_rule(UI_FONT));
    s += QStringLiteral("%1 { color: %2; background-color: %3; %4 }\n")
             .arg(sel("QLabel", style::SEPARATOR), UI_BORDER, UI_SURFACE, font_rule(UI_FONT));
    s += QStringLiteral("%1 { color: %2; %3 }\n")
             .arg(sel("QLabel", style::TITLE), UI_TEXT, font_rule(UI_TITLE_FONT));
    s += QStringLiteral("%1 { color: %2; background-color: %3; %4 }\n")
             .arg(sel("QLabel", style::CARD_TITLE), UI_TEXT, UI_SURFACE, font_rule(CARD_TITLE_FONT));
    // Only the colour changes on hover; the font set by the first rule still applies, as the
    // second does not mention it.
    s += QStringLiteral("%1 { color: %2; %3 }\n%4 { color: %5; }\n")
             .arg(sel("QLabel", style::LINK), UI_PRIMARY, font_rule(UI_SMALL_FONT),
                  sel("QLabel", style::LINK, ":hover"), UI_PRIMARY_DARK);

    // Check boxes and radio buttons; the indicator is drawn by the base style.
    s += QStringLiteral(
             "QCheckBox, QRadioButton { color: %1; background: transparent; spacing: 6px; }\n"
             "QCheckBox:disabled, QRadioButton:disabled { color: %2; }\n")
             .arg(UI_TEXT, UI_MUTED);

    // Progress of long work: a slim bar in the primary colour.
    s += QStringLiteral(
             "QProgressBar { background-color: %1; border: 1px solid %2; border-radius: 4px;"
             " min-height: 8px; max-height: 8px; }\n"
             "QProgressBar::chunk { background-color: %3; border-radius: 3px; }\n")
             .arg(UI_SURFACE, UI_BORDER, UI_PRIMARY);

    // Text entries; a disabled one takes the page colour, so that it does not read as a field.
    s += QStringLiteral(
             "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox { background-color: %1; color: "
             "%2;"
             " border: 1px solid %3; border-radius: 3px; padding: 4px 6px;"
             " selection-background-color: %4; selection-color: %2; }\n"
             "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus { border-color: %5; }\n"
             "QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled, QSpinBox:disabled,"
             " QDoubleSpinBox:disabled { background-color: %6; color: %7; }\n")
             .arg(UI_SURFACE, UI_TEXT, UI_BORDER, UI_SELECTED, UI_PRIMARY, UI_BG, UI_MUTED);

    // Comboboxes and their lists.
    s += QStringLiteral(
             "QComboBox { background-color: %1; color: %2; border: 1px solid %3; border-radius: 3px;"
             " padding: 4px 8px; selection-background-color: %1; selection-color: %2; }\n"
             "QComboBox:enabled:hover, QComboBox:on { background-color: %4; }\n"
             "QComboBox:focus { border-color: %5; }\n"
             "QComboBox:disabled { color: %6; background-color: %8; }\n"
             "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right;"
             " width: 20px; border: none; background: transparent; }\n"
             "QComboBox QAbstractItemView { background-color: %1; color: %2; border: 1px solid %3;"
             " selection-background-color: %7; selection-color: %2; outline: 0; }\n")
             .arg(UI_SURFACE, UI_TEXT, UI_BORDER, UI_PRIMARY_SOFT, UI_PRIMARY, UI_MUTED, UI_SELECTED,
                  UI_ROW_ALT);

    // Buttons.
    const ButtonLook buttons[] = {
        {nullptr, UI_SURFACE, UI_TEXT, UI_BORDER, 12, 6, UI_FONT, UI_PRIMARY_SOFT, nullptr, UI_SOFT_PRESSED,
         UI_ROW_ALT, UI_MUTED, false},
        {style::PRIMARY, UI_PRIMARY, UI_WHITE, UI_PRIMARY, 16, 8, UI_FONT, UI_PRIMARY_DARK, nullptr,
         UI_PRIMARY_DARK, UI_PRIMARY_DISABLED, UI_WHITE, false},
        {style::SECONDARY, UI_SURFACE, UI_TEXT, UI_BORDER, 14, 8, UI_FONT, UI_PRIMARY_SOFT, nullptr,
         UI_PRIMARY_SOFT, UI_ROW_ALT, UI_MUTED, false},
        {style::DANGER, UI_SURFACE, UI_DANGER, UI_DANGER, 14, 8, UI_FONT, UI_DANGER_HOVER, nullptr,
         UI_DANGER_HOVER, UI_ROW_ALT, UI_MUTED, false},
        {style::SMALL, UI_SURFACE, UI_TEXT, UI_BORDER, 10, 5, UI_SMALL_FONT, UI_PRIMARY_SOFT, nullptr,
         UI_SOFT_PRESSED, UI_ROW_ALT, UI_MUTED, false},
        {style::SUPPORT, UI_PRIMARY_SOFT, UI_PRIMARY, UI_ACCENT_BORDER, 10, 5, UI_SMALL_FONT, UI_SOFT_PRESSED,
         UI_PRIMARY_DARK, UI_SOFT_PRESSED, UI_ROW_ALT, UI_MUTED, false},
        {style::SETTINGS_NAV, UI_SURFACE, UI_TEXT, UI_BORDER, 14, 9, UI_FONT, UI_PRIMARY_SOFT, UI_PRIMARY,
         UI_PRIMARY_SOFT, UI_ROW_ALT, UI_MUTED, true},
        {style::SETTINGS_NAV_SELECTED, UI_PRIMARY_SOFT, UI_PRIMARY, UI_ACCENT_BORDER, 14, 9, UI_FONT,
         UI_SOFT_PRESSED, UI_PRIMARY, UI_SOFT_PRESSED, UI_ROW_ALT, UI_MUTED, true},
    };
    // The nameless look comes first. Its :disabled rule weighs the same as the base rule of a
    // named look, because an attribute and a state count alike, so the later named rule would hide
    // it. Each named look therefore brings its own disabled rule.
    for (const auto& b : buttons) s += button_rules(b);
    // Sidebar navigation: flat entries, the selected one filled with the accent.
    s += QStringLiteral(
             "%1 { background-color: %2; color: %3; border: none; border-radius: 6px; padding: 12px 18px;"
             " text-align: left; %4 }\n%5 { background-color: %6; color: %7; }\n")
             .arg(sel("QPushButton", style::NAV), UI_SIDEBAR, UI_TEXT, font_rule(NAV_FONT),
                  sel("QPushButton", style::NAV, ":hover"), UI_PRIMARY_SOFT, UI_PRIMARY);
    // Both navigation looks have to stay behind the button rules: their hover rule weighs as much
    // as the plain hover and pressed rules and beats them only by coming later. Here %3 is used
    // twice, so the text stays white on hover.
    s += QStringLiteral(
             "%1 { background-color: %2; color: %3; border: none; border-radius: 6px; padding: 12px 18px;"
             " text-align: left; %4 }\n%5 { background-color: %6; color: %3; }\n")
             .arg(sel("QPushButton", style::NAV_SELECTED), UI_PRIMARY, UI_WHITE, font_rule(NAV_FONT),
                  sel("QPushButton", style::NAV_SELECTED, ":hover"), UI_PRIMARY_DARK);

    // Table views and their headings.
    s += QStringLiteral(
             "QTreeView, QTableView, QListView { background-color: %1; color: %2; border: 1px solid %3;"
             " selection-background-color: %4; selection-color: %2; alternate-background-color: %5;"
             " outline: 0; %6 }\n"
             "QTreeView:focus, QTableView:focus, QListView:focus { border-color: %9; }\n"
             "QTreeView::item { height: %7px; }\n"
             "QTreeView::item:selected, QTableView::item:selected, QListView::item:selected"
             " { background-color: %4; color: %2; }\n"
             "QHeaderView { background-color: %5; border: none; }\n"
             "QHeaderView::section { background-color: %5; color: %2; border: none;"
             " border-right: 1px solid %3; border-bottom: 1px solid %3; padding: 4px 8px; %8 }\n"
             "QTableView QTableCornerButton::section { background-color: %5; border: none; }\n")
             .arg(UI_SURFACE, UI_TEXT, UI_BORDER, UI_SELECTED, UI_ROW_ALT, font_rule(UI_FONT))
             .arg(TABLE_ROW_HEIGHT)
             .arg(font_rule(TABLE_HEADING_FONT), UI_PRIMARY);

    // Group boxes: a labelled frame on the page colour.
    s += QStringLiteral(
             "QGroupBox { background-color: %1; border: 1px solid %2; border-radius: 4px;"
             " margin-top: 12px; padding-top: 6px; %3 }\n"
             "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 10px;"
             " padding: 0 4px; background-color: %1; color: %4; }\n")
             .arg(UI_BG, UI_BORDER, font_rule(CARD_TITLE_FONT), UI_TEXT);
    return s;
}

// Can be called again: the style is installed once, palette and font are set anew, and the sheet
// is replaced only if its text differs. The style goes first because the palette starts from what
// the current style offers.
void install_styles(QApplication& app) {
    // Covers fonts requested by this family name elsewhere, which do not pass through ui_font and
    // its list of families.
    QFont::insertSubstitution(QString::fromUtf8(UI_FONT_FAMILY), QString::fromUtf8(UI_FONT_FALLBACK_FAMILY));
    // The mark sits on the application object, so it lasts exactly as long as the style it stands
    // for.
    if (!app.property("vantora_style").toBool()) {
        // A proxy over a missing base style still works: QProxyStyle falls back to the default style.
        app.setStyle(new VantoraStyle);
        app.setProperty("vantora_style", true);
    }
    // Roles that are not set below keep the values of the style's own palette.
    QPalette palette = app.style()->standardPalette();
    palette.setColor(QPalette::Window, color(UI_BG));
    palette.setColor(QPalette::WindowText, color(UI_TEXT));
    palette.setColor(QPalette::Base, color(UI_SURFACE));
    palette.setColor(QPalette::AlternateBase, color(UI_ROW_ALT));
    palette.setColor(QPalette::Text, color(UI_TEXT));
    palette.setColor(QPalette::Button, color(UI_SURFACE));
    palette.setColor(QPalette::ButtonText, color(UI_TEXT));
    // Selected text keeps the normal text colour, so UI_SELECTED has to stay light or dark enough
    // to contrast with UI_TEXT; the sheet pairs the same two for entries and tables.
    palette.setColor(QPalette::Highlight, color(UI_SELECTED));
    palette.setColor(QPalette::HighlightedText, color(UI_TEXT));
    palette.setColor(QPalette::ToolTipBase, color(UI_SURFACE));
    palette.setColor(QPalette::ToolTipText, color(UI_TEXT));
    palette.setColor(QPalette::Link, color(UI_PRIMARY));
    palette.setColor(QPalette::PlaceholderText, color(UI_MUTED));
    // The calls above name no colour group and so set the disabled colours too. The muted values
    // have to be written after them or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, color(UI_MUTED));
    }
    palette.setColor(QPalette::Disabled, QPalette::Base, color(UI_ROW_ALT));
    palette.setColor(QPalette::Disabled, QPalette::Button, color(UI_ROW_ALT));
    app.setPalette(palette);
    app.setFont(ui_font(UI_FONT));
    const QString sheet = application_style_sheet();
    // Setting a sheet makes Qt restyle the existing widgets, which is costly, so an equal text is
    // skipped.
    if (app.styleSheet() != sheet) app.setStyleSheet(sheet);
}

void set_named_style(QWidget* widget, std::string_view name) {
    if (!widget) return;
    const QString value = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    // An absent property also reads as an empty text, and isValid tells the two apart. An empty
    // name on a widget without the property therefore does not return here but goes on to the
    // repolish.
    if (widget->property(STYLE_PROPERTY).toString() == value && widget->property(STYLE_PROPERTY).isValid())
        return;
    // Setting an invalid QVariant removes a dynamic property, so an empty name takes the widget
    // back to the rules for its plain type.
    widget->setProperty(STYLE_PROPERTY, value.isEmpty() ? QVariant() : QVariant(value));
    // Qt does not match the sheet's attribute selectors again when a property changes. Without
    // this pair of calls the widget would keep its former look.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// Empty for a null widget as well as for one without a named look, so callers cannot tell these
// two apart.
QString named_style(const QWidget* widget) {
    return widget ? widget->property(STYLE_PROPERTY).toString() : QString();
}

void apply_table_look(QAbstractItemView* view) {
    if (!view) return;
    view->setAlternatingRowColors(false);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tables and trees need different settings for the same look; a view of another type, such as
    // a list, gets only the two settings above.
    if (auto* table = qobject_cast<QTableView*>(view)) {
        table->verticalHeader()->setVisible(false);
        // The vertical header rules the row heights even while it is hidden. Fixed mode keeps rows
        // from being resized, and the default size also applies to rows added later.
        table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table->verticalHeader()->setDefaultSectionSize(TABLE_ROW_HEIGHT);
        table->setShowGrid(false);
    } else if (auto* tree = qobject_cast<QTreeView*>(view)) {
        tree->setRootIsDecorated(false);
        // Lets Qt measure one row and use its height for all, which is correct only while rows are
        // equally tall; the sheet's item rule gives them TABLE_ROW_HEIGHT.
        tree->setUniformRowHeights(true);
    }
}

// Has to run before the application object is created, as Qt reads the policy at that point.
// Passing the factor through keeps a screen scale of 150 percent at 1.5 instead of rounding it to
// a whole number.
void prepare_high_dpi() {
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

}  // namespace vantora::ui
