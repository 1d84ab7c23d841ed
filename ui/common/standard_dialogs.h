#pragma once
// The toolkit's standard boxes and prompts with Chinese buttons, whatever translation the
// toolkit found, and the loading of that translation for everything else it shows.
#include "ui/common/services.h"

#include <QString>

#include <optional>

class QApplication;
class QWidget;

namespace vantora::ui {

inline constexpr const char* OK_TEXT = "确定";
inline constexpr const char* CANCEL_TEXT = "取消";
inline constexpr const char* YES_TEXT = "是";
inline constexpr const char* NO_TEXT = "否";

// A modal box over `parent`; true for "是" on a question, true otherwise.
bool show_message_box(QWidget* parent, MessageKind kind, const QString& title, const QString& text);

// A one-line text prompt; nothing when cancelled.
std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& prompt,
                                const QString& initial = {});
// A whole-number prompt within [minimum, maximum]; nothing when cancelled.
std::optional<int> ask_int(QWidget* parent, const QString& title, const QString& prompt, int value,
                           int minimum, int maximum);

// Loads the toolkit's own Chinese texts (qtbase_zh_CN.qm) from "translations" beside the
// program, else from the toolkit's installed translations. False when none was found.
bool install_toolkit_translation(QApplication& app);

}  // namespace vantora::ui
