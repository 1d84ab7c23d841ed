/*
 * Implements what the catalogue pages have in common: the button row with its table, and the
 * fetch, save and delete of records. Each operation hands the tab a job that works on the
 * catalogue and a callback that handles the outcome. The callback reports an error, or redraws
 * from the cache through the derived page's refresh_from_local. The table exists only after
 * build_table_page, so a derived page has to call that before anything reads the table or its
 * focused row.
 */
#include "ui/settings/settings_page.h"

#include "platform/diagnostic_log.h"
#include "ui/common/qt_text.h"
#include "ui/common/style.h"
#include "ui/common/window_helpers.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vantora::ui {

using workflows::CatalogueOutcome;

// The tab receives the frame while it is still being constructed, so the derived page has no
// widgets or table yet when add_page runs.
SettingsPage::SettingsPage(SettingsTab* tab, const std::string& key) : QFrame(tab), tab_(tab), key_(key) {
    tab->add_page(key, this);
}

CataloguePage::CataloguePage(SettingsTab* tab, const std::string& key, workflows::CatalogueKind kind,
                             QString noun)
    : SettingsPage(tab, key), kind_(kind), noun_(std::move(noun)) {}

// The buttons stand in the order sync, add, edit, the `extra` ones, delete. The key also names the
// table and the stored column widths, so changing a page's key detaches it from widths saved
// earlier.
void CataloguePage::build_table_page(const SettingsColumn* columns, int count,
                                     const std::vector<QPushButton*>& extra) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* sync = new QPushButton(QStringLiteral("从服务器同步") + noun_, this);
    auto* add = new QPushButton(QStringLiteral("新增") + noun_, this);
    auto* edit = new QPushButton(QStringLiteral("编辑") + noun_, this);
    auto* remove = new QPushButton(QStringLiteral("删除") + noun_, this);
    std::vector<QPushButton*> buttons{sync, add, edit};
    buttons.insert(buttons.end(), extra.begin(), extra.end());
    buttons.push_back(remove);
    for (QPushButton* button : buttons) {
        // The page takes over the `extra` buttons here, whatever parent they were made with.
        button->setParent(this);
        row->addWidget(button);
    }
    row->addStretch(1);
    layout->addLayout(row);
    layout->addSpacing(8);
    table_ = make_settings_table(this, columns, count);
    table_->setObjectName(qs("settings_" + key()));
    // At least four rows; the table takes the page's remaining height beyond that.
    table_->setMinimumHeight(table_->header()->sizeHint().height() + 4 * TABLE_ROW_HEIGHT + 4);
    layout->addWidget(settings_table_frame(this, table_), 1);
    bind_tree_column_width_persistence(tab_->store(), table_, "settings." + key());
    connect(sync, &QPushButton::clicked, this, [this] { fetch(false); });
    // The click handlers call virtual methods, so the derived page's dialog and delete code run
    // although the wiring is done here.
    connect(add, &QPushButton::clicked, this, [this] { open_record_dialog(false); });
    connect(edit, &QPushButton::clicked, this, [this] { open_record_dialog(true); });
    connect(remove, &QPushButton::clicked, this, [this] { remove_focused(); });
    connect(table_, &QTreeWidget::itemDoubleClicked, this, [this] { open_record_dialog(true); });
}

// The job copies `kind_` and needs nothing else of the page. A failure leaves the table as it is,
// and `then` still runs, which lets the import page chain fetches without checking each result.
void CataloguePage::fetch(bool silent, std::function<void()> then) {
    tab_->catalogue_call(
        tab_, [kind = kind_](const workflows::Catalogue& catalogue) { return catalogue.fetch(kind); },
        [this, silent, then = std::move(then)](const CatalogueOutcome& outcome) {
            if (!outcome.ok()) {
                if (!silent)
                    tab_->show_box(window(), MessageKind::error, QStringLiteral("同步失败"),
                                   qs(outcome.error));
            } else {
                // The redraw comes first, so an override of records_changed finds the new rows in
                // place.
                refresh_from_local();
                records_changed();
                if (!silent) {
                    tab_->show_box(window(), MessageKind::information, QStringLiteral("已同步"),
                                   QStringLiteral("已同步 %1 个").arg(outcome.count) + noun_);
                }
            }
            if (then) then();
        });
}

// The record is built before any job starts. A failed check shows its message over the dialog,
// sends nothing and leaves the dialog open with what was typed. Only SettingsValidationError is
// handled; other exceptions pass to the caller.
void CataloguePage::save_from(QDialog* dialog, const std::function<nlohmann::ordered_json()>& build) {
    nlohmann::ordered_json payload;
    try {
        payload = build();
    } catch (const SettingsValidationError& error) {
        tab_->show_box(dialog, MessageKind::warning, QStringLiteral("必填项"),
                       QString::fromUtf8(error.what()));
        return;
    }
    save_record(dialog, payload);
}

// Called by read_cache, which then shows an empty list. The key in the message tells which page's
// cache failed.
void CataloguePage::report_unreadable(const std::exception& error) const {
    platform::diagnostic_warning("ui", "settings: the " + key() + " cache is unreadable: " + error.what());
}

// The dialog waits for the cloud and closes once it took the record.
void CataloguePage::save_record(QDialog* dialog, const nlohmann::ordered_json& payload) {
    tab_->catalogue_call(
        dialog,
        [kind = kind_, payload](const workflows::Catalogue& catalogue) {
            return catalogue.save(kind, payload);
        },
        [this, dialog](const CatalogueOutcome& outcome) {
            if (!outcome.ok()) {
                tab_->show_box(dialog, MessageKind::error, QStringLiteral("保存失败"), qs(outcome.error));
                return;
            }
            // A count of zero skips the redraw, but the dialog closes in both cases. Only a failed
            // outcome, which returns above, keeps it open for another try.
            if (outcome.count > 0) {
                refresh_from_local();
                records_changed();
            }
            dialog->close();
        });
}

void CataloguePage::remove_record(const std::string& id, std::function<void()> removed) {
    tab_->catalogue_call(
        tab_,
        [kind = kind_, id](const workflows::Catalogue& catalogue) { return catalogue.remove(kind, id); },
        [this, removed = std::move(removed)](const CatalogueOutcome& outcome) {
            if (!outcome.ok())
                tab_->show_box(window(), MessageKind::error, QStringLiteral("删除失败"), qs(outcome.error));
            // The error and `cloud_done` are separate: an outcome can carry an error although the
            // cloud did delete the record. Then the box appears and the table is redrawn as well.
            // Without `cloud_done` the row stays and `removed` does not run.
            if (!outcome.cloud_done) return;
            refresh_from_local();
            if (removed) removed();
        });
}

// The id is read from the user data of the row's first column. An empty string means that no row
// is focused.
std::string CataloguePage::focused_id() const {
    QTreeWidgetItem* item = table_->currentItem();
    return item ? item->data(0, Qt::UserRole).toString().toStdString() : std::string();
}

}  // namespace vantora::ui
