/*
 * Builds the plain form of the shell's sections: a styled frame with a vertical layout that begins
 * with the title, to which each derived constructor adds its own rows and a stretch. Titles come
 * from the shared navigation list, so menu and heading show the same label.
 */
#include "ui/common/sections.h"

#include "ui/common/nav_tables.h"
#include "ui/common/style.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vantora::ui {

namespace {
QString nav_label(std::string_view key) {
    for (const auto& item : client_main_nav_items) {
        if (item.key == key)
            return QString::fromUtf8(item.label.data(), static_cast<qsizetype>(item.label.size()));
    }
    // An unknown key gives an empty title, not an error.
    return {};
}
}  // namespace

Section::Section(std::string key, const QString& title, QWidget* parent)
    : QFrame(parent), key_(std::move(key)) {
    // Reads key_, not the parameter, which has been moved from by now.
    setObjectName(QString::fromStdString("section_" + key_));
    set_named_style(this, style::ROOT);
    body_ = new QVBoxLayout(this);
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(12);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("section_title"));
    set_named_style(heading, style::TITLE);
    body_->addWidget(heading);
}

ManualEntrySection::ManualEntrySection(QWidget* parent) : Section("manual", nav_label("manual"), parent) {
    body()->addStretch(1);
}

ReviewSection::ReviewSection(QWidget* parent) : Section("review", nav_label("review"), parent) {
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("review_status_line"));
    set_named_style(status_, style::MUTED);
    body()->addWidget(status_);
    // The stretch comes last and takes the spare height, keeping title and status line at the top.
    body()->addStretch(1);
}

void ReviewSection::set_status_line(const QString& text) { status_->setText(text); }
QString ReviewSection::status_line() const { return status_->text(); }

// The base ignores the result's content and reloads; the call is virtual, so a derived section's
// reload_requests runs.
void ReviewSection::handle_request_message(const sync::RequestResult&) { reload_requests(); }

TasksSection::TasksSection(QWidget* parent) : Section("tasks", nav_label("tasks"), parent) {
    body()->addStretch(1);
}

// Only stores the line; this base class displays nothing, and log_lines gives the stored lines
// back.
void TasksSection::append_log(const QString& line) { log_.append(line); }

HistorySection::HistorySection(QWidget* parent) : Section("history", nav_label("history"), parent) {
    body()->addStretch(1);
}

SettingsSection::SettingsSection(QWidget* parent) : Section("settings", nav_label("settings"), parent) {
    body()->addStretch(1);
}

}  // namespace vantora::ui
