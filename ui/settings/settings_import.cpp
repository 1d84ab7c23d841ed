/*
 * Builds the sync page and, when its button is clicked, pulls the cloud's configuration into the
 * local store through the other settings sections. The click makes a list of steps, one for each
 * kind of data, and run_step walks it by index: each step gets a callback that starts the next.
 * The last callback ends the chain with one closing box. A step that never calls its callback
 * would stop the chain there.
 */
#include "ui/settings/settings_import.h"

#include "platform/diagnostic_log.h"
#include "ui/common/style.h"
#include "ui/settings/settings_email.h"
#include "ui/settings/settings_products.h"
#include "ui/settings/settings_qrcodes.h"
#include "ui/settings/settings_section.h"
#include "ui/settings/settings_subjects.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace vantora::ui {

// `page` gets an outer layout that holds this widget, with a stretch below it so the content stays
// at the top.
SettingsImportPage::SettingsImportPage(SettingsTab* tab, SettingsEmailBox* email, QWidget* page)
    : QWidget(page), tab_(tab), email_(email) {
    setObjectName(QStringLiteral("settings_import"));
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(this);
    outer->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(settings_heading(this, QStringLiteral("同步与设备")));
    layout->addSpacing(10);

    import_ = new QPushButton(QStringLiteral("一键从服务器导入配置"), this);
    auto* row = new QHBoxLayout;
    row->addWidget(import_);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addSpacing(10);

    auto* note = new QLabel(QStringLiteral("会导入开票主体、默认主体、商品、二维码、省份/"
                                           "税局配置和邮箱服务商参数。邮箱授权码需要在新设备重新输入。"),
                            this);
    note->setWordWrap(true);
    set_named_style(note, style::MUTED);
    layout->addWidget(note);

    connect(import_, &QPushButton::clicked, this, [this] { sync_all_from_server(); });
}

void SettingsImportPage::sync_all_from_server() {
    using Next = std::function<void()>;
    // The list is shared because each callback copies the pointer and may run after this function
    // has returned.
    auto steps = std::make_shared<const std::vector<ImportStep>>(std::vector<ImportStep>{
        [this](Next next) { tab_->subjects()->fetch_regions(std::move(next)); },
        [this](Next next) { tab_->subjects()->fetch(true, std::move(next)); },
        [this](Next next) { tab_->products()->fetch(true, std::move(next)); },
        [this](Next next) { tab_->qrcodes()->fetch(true, std::move(next)); },
        [this](Next next) { email_->fetch_email_config(true, std::move(next)); },
    });
    run_step(steps, 0);
}

// Each step starts when the one before has ended.
void SettingsImportPage::run_step(const std::shared_ptr<const std::vector<ImportStep>>& steps,
                                  std::size_t at) {
    // With five steps the indexes 0 to 4 run, and index 5 lands here.
    if (at == steps->size()) {
        tab_->show_box(window(), MessageKind::information, QStringLiteral("已导入"),
                       QStringLiteral("服务器配置已导入本地。邮箱授权码请在基础设置中重新输入。"));
        return;
    }
    // This catches what a step throws. A catalogue fetch that merely fails does not throw: it runs
    // its callback all the same.
    try {
        (*steps)[at]([this, steps, at] { run_step(steps, at + 1); });
    } catch (const std::exception& error) {
        // Quiet: what failed keeps its local data and the next step runs.
        platform::diagnostic_warning("ui", std::string("settings: import step failed: ") + error.what());
        run_step(steps, at + 1);
    }
}

}  // namespace vantora::ui
