#pragma once
// The client's look: colours, fonts and named widget styles, expressed once.
// A widget takes a named style through the dynamic property "vstyle"
// (set_named_style(button, style::PRIMARY)); the sheet selects on it.
#include <QColor>
#include <QFont>
#include <QString>

#include <string_view>

class QAbstractItemView;
class QApplication;
class QWidget;

namespace vantora::ui {

inline constexpr const char* APP_NAME = "Vantora客户端";
inline constexpr const char* SERVER_NO_RESPONSE_MESSAGE = "服务器未响应,请稍后重试";
inline constexpr int TASKS_TABLE_VISIBLE_ROWS = 6;
inline constexpr int TASKS_LOG_VISIBLE_LINES = 12;
inline constexpr int TASKS_LOG_MIN_COMPLETE_LINES = 4;

inline constexpr const char* UI_BG = "#F5F7FA";
inline constexpr const char* UI_SURFACE = "#FBFCFE";
inline constexpr const char* UI_SIDEBAR = "#F8FAFC";
inline constexpr const char* UI_BORDER = "#E5E7EB";
inline constexpr const char* UI_PRIMARY = "#2563EB";
inline constexpr const char* UI_PRIMARY_DARK = "#1D4ED8";
inline constexpr const char* UI_PRIMARY_SOFT = "#EAF2FF";
inline constexpr const char* UI_SUCCESS = "#16A34A";
inline constexpr const char* UI_DANGER = "#DC2626";
inline constexpr const char* UI_TEXT = "#111827";
inline constexpr const char* UI_MUTED = "#6B7280";
inline constexpr const char* UI_ROW_ALT = "#F8FAFC";
inline constexpr const char* UI_SELECTED = "#DBEAFE";
// Literal accents used by several styles.
inline constexpr const char* UI_WHITE = "#FFFFFF";
inline constexpr const char* UI_ACCENT_BORDER = "#BFDBFE";
inline constexpr const char* UI_SOFT_PRESSED = "#DDEBFF";
inline constexpr const char* UI_PRIMARY_DISABLED = "#93C5FD";
inline constexpr const char* UI_DANGER_HOVER = "#FEF2F2";
// The warning sign of message boxes; the named colours have no amber.
inline constexpr const char* UI_WARNING = "#D97706";

// The Windows family first; on other systems the substitution picks an installed CJK family.
inline constexpr const char* UI_FONT_FAMILY = "Microsoft YaHei UI";
inline constexpr const char* UI_FONT_FALLBACK_FAMILY = "Noto Sans CJK SC";

struct FontSpec {
    int points;
    bool bold;
};
inline constexpr FontSpec UI_FONT{10, false};
inline constexpr FontSpec UI_TITLE_FONT{16, true};
inline constexpr FontSpec UI_SMALL_FONT{9, false};
inline constexpr FontSpec LOGIN_SUPPORT_CONTACT_FONT{UI_SMALL_FONT.points * 2, false};
inline constexpr FontSpec SUPPORT_CONTACT_DIALOG_FONT = LOGIN_SUPPORT_CONTACT_FONT;
inline constexpr FontSpec SUPPORT_CONTACT_DIALOG_NOTE_FONT = LOGIN_SUPPORT_CONTACT_FONT;
inline constexpr FontSpec LOGIN_TITLE_FONT{18, true};
inline constexpr FontSpec NAV_FONT{11, false};
inline constexpr FontSpec CARD_TITLE_FONT{11, true};
inline constexpr FontSpec TABLE_HEADING_FONT{10, true};

inline constexpr int TABLE_ROW_HEIGHT = 32;

// Names of the named widget styles (values of the "vstyle" property).
namespace style {
inline constexpr const char* ROOT = "Root";
inline constexpr const char* SURFACE = "Surface";
inline constexpr const char* SIDEBAR = "Sidebar";
inline constexpr const char* SETTINGS_NAV = "SettingsNav";
inline constexpr const char* SETTINGS_NAV_SELECTED = "SettingsNavSelected";
inline constexpr const char* MUTED = "Muted";
inline constexpr const char* LOGIN_SUPPORT = "LoginSupport";
inline constexpr const char* STATUS = "Status";
inline constexpr const char* TITLE = "Title";
inline constexpr const char* CARD_TITLE = "CardTitle";
inline constexpr const char* PRIMARY = "Primary";
inline constexpr const char* SECONDARY = "Secondary";
inline constexpr const char* DANGER = "Danger";
inline constexpr const char* SMALL = "Small";
inline constexpr const char* SUPPORT = "Support";
// Shell-only looks that the named table leaves to the shell's own description.
inline constexpr const char* NAV = "Nav";
inline constexpr const char* NAV_SELECTED = "NavSelected";
inline constexpr const char* LINK = "Link";
inline constexpr const char* STATUS_OK = "StatusOk";
inline constexpr const char* STATUS_DANGER = "StatusDanger";
inline constexpr const char* SEPARATOR = "Separator";
// A scroll area that carries a whole page or dialog body; it shows what is behind it.
inline constexpr const char* PAGE = "Page";
}  // namespace style

inline constexpr const char* STYLE_PROPERTY = "vstyle";

QColor color(const char* hex);
QFont ui_font(FontSpec spec);

// The complete sheet, generated from the constants above.
QString application_style_sheet();

// Installs the flat base style, palette, default font and sheet. Installing twice changes nothing.
void install_styles(QApplication& app);

// Gives a widget a named style (or clears it with an empty name) and re-polishes it.
void set_named_style(QWidget* widget, std::string_view name);
QString named_style(const QWidget* widget);

// Table views: rows of TABLE_ROW_HEIGHT, headings in the heading font, no row numbers.
void apply_table_look(QAbstractItemView* view);

// Call before the QApplication exists. Scaling follows each monitor's setting as it is (125 % is
// 1.25, not rounded to 1 or 2): rounding would make 150 % either tiny or twice the size, and the
// pages scroll where the scaled window has too little room.
void prepare_high_dpi();

}  // namespace vantora::ui
