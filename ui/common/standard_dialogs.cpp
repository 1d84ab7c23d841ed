/*
 * Runs the modal boxes and prompts and loads Qt's own Chinese texts. Message boxes get their
 * buttons added one by one with fixed texts, and a text too tall for the screen is moved into a
 * scroll area before the box opens. The prompts fill a QInputDialog, run it and turn a cancel into
 * an empty optional. Neither path depends on install_toolkit_translation.
 */
#include "ui/common/standard_dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTranslator>

#include <algorithm>

namespace vantora::ui {

namespace {

QMessageBox::Icon icon_of(MessageKind kind) {
    switch (kind) {
        case MessageKind::information:
            return QMessageBox::Information;
        case MessageKind::warning:
            return QMessageBox::Warning;
        case MessageKind::error:
            return QMessageBox::Critical;
        case MessageKind::question:
            return QMessageBox::Question;
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // when a new kind is not handled.
    return QMessageBox::NoIcon;
}

// QInputDialog builds its buttons when shown; their texts are set through its own calls.
void chinese_buttons(QInputDialog& dialog) {
    dialog.setOkButtonText(QString::fromUtf8(OK_TEXT));
    dialog.setCancelButtonText(QString::fromUtf8(CANCEL_TEXT));
}

// A text taller than the screen (the release notes of an update question) scrolls inside the
// box, so that the box fits the work area with its buttons in view.
void scroll_long_text(QMessageBox& box, const QWidget* parent) {
    // Qt itself gives the text label this object name and lays the box out in a grid. If either
    // lookup fails, the box stays as it was built.
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (!label || !grid || !screen) return;
    // What the title bar, the margins and the button row leave of the work area.
    const int room = std::max(120, screen->availableGeometry().height() - 200);
    // A work area of 1920 by 1040 gives a width of min(500, 960) = 500 and a room of 1040 - 200 =
    // 840.
    const int width = std::min(500, screen->availableGeometry().width() / 2);
    label->setWordWrap(true);
    if (label->heightForWidth(width) <= room) return;
    auto* area = new QScrollArea(&box);
    area->setObjectName(QStringLiteral("message_box_text"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setMinimumSize(width, room);
    area->setMaximumHeight(room);
    grid->replaceWidget(label, area);
    // The area takes the label over as its child. This follows the grid swap, which has to find
    // the label still in the box's layout.
    area->setWidget(label);
}

}  // namespace

bool show_message_box(QWidget* parent, MessageKind kind, const QString& title, const QString& text) {
    QMessageBox box(icon_of(kind), title, text, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("message_box"));
    scroll_long_text(box, parent);
    if (kind == MessageKind::question) {
        QPushButton* yes = box.addButton(QString::fromUtf8(YES_TEXT), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QString::fromUtf8(NO_TEXT), QMessageBox::NoRole);
        // Enter answers yes, while Escape or closing the window counts as no.
        box.setDefaultButton(yes);
        box.setEscapeButton(no);
        box.exec();
        // With custom buttons the result of exec is no usable answer, so the clicked button is
        // compared instead.
        return box.clickedButton() == yes;
    }
    QPushButton* ok = box.addButton(QString::fromUtf8(OK_TEXT), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
    return true;
}

std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& prompt,
                                const QString& initial) {
    QInputDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("text_prompt"));
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(initial);
    chinese_buttons(dialog);
    // The optional keeps a cancel apart from an empty text that was accepted.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

std::optional<int> ask_int(QWidget* parent, const QString& title, const QString& prompt, int value,
                           int minimum, int maximum) {
    QInputDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("number_prompt"));
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::IntInput);
    // The range goes first because a value is clamped to the range in force: 700 with a range of 1
    // to 500 opens at 500.
    dialog.setIntRange(minimum, maximum);
    dialog.setIntValue(value);
    chinese_buttons(dialog);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.intValue();
}

bool install_toolkit_translation(QApplication& app) {
    // Installing does not hand the translator over to Qt, so the application owns it as parent and
    // keeps it alive; when no folder has a file it is deleted below.
    auto* translator = new QTranslator(&app);
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    const QStringList folders{
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
        QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    for (const QString& folder : folders) {
        if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            return true;
        }
    }
    delete translator;
    return false;
}

}  // namespace vantora::ui
