#pragma once
// What the settings pages share: a frame in the tab's page stack, and for the catalogue's pages
// a table of cached records that the cloud lists, a dialog saves and the page deletes.
#include "ui/common/window_helpers.h"
#include "ui/settings/settings_section.h"
#include "workflows/catalogue.h"

#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantora::ui {

class SettingsPage : public QFrame {
  public:
    // Takes its place in the tab's stack under `key`.
    SettingsPage(SettingsTab* tab, const std::string& key);
    SettingsTab* tab() const { return tab_; }
    const std::string& key() const { return key_; }

  protected:
    SettingsTab* tab_;

  private:
    std::string key_;
};

class CataloguePage : public SettingsPage {
  public:
    CataloguePage(SettingsTab* tab, const std::string& key, workflows::CatalogueKind kind, QString noun);

    QTreeWidget* table() const { return table_; }
    // Redraws from the cache.
    virtual void refresh_from_local() = 0;
    // The dialog of a new record, or with `edit` of the focused one; none without a focused row.
    virtual QDialog* open_record_dialog(bool edit) = 0;
    // Deletes the focused record once the operator confirms.
    virtual void remove_focused() = 0;

    // The cloud's list into the cache and the table, as a job the page waits for; `silent` shows
    // no box. `then` runs after, whatever the end.
    void fetch(bool silent, std::function<void()> then = {});
    // The record `build` makes from a dialog's fields to the cloud and the cloud's answer into the
    // cache; the dialog closes once that went through.
    void save_from(QDialog* dialog, const std::function<nlohmann::ordered_json()>& build);

  protected:
    // The sync, add and edit buttons, `extra` ones, and the delete button over the table.
    void build_table_page(const SettingsColumn* columns, int count,
                          const std::vector<QPushButton*>& extra = {});
    void set_table(QTreeWidget* table) { table_ = table; }
    // The cache's records, none when it cannot be read.
    template <class Record>
    std::vector<Record> read_cache(std::vector<Record> (store::ClientStore::*list)() const) const {
        try {
            return (tab_->store().*list)();
        } catch (const std::exception& error) {
            // An unreadable cache shows as empty; the next redraw tries again.
            report_unreadable(error);
            return {};
        }
    }
    void report_unreadable(const std::exception& error) const;
    // Deleted in the cloud, then from the cache; `removed` runs unless the cloud refused.
    void remove_record(const std::string& id, std::function<void()> removed = {});
    std::string focused_id() const;
    // The cache took records from the cloud.
    virtual void records_changed() {}

  private:
    void save_record(QDialog* dialog, const nlohmann::ordered_json& payload);

    workflows::CatalogueKind kind_;
    QString noun_;  // what the page lists, in the operator's words
    QTreeWidget* table_ = nullptr;
};

// The form of one catalogue record of `Page`, new or `existing`.
template <class Page, class Record>
class RecordDialog : public QDialog {
  public:
    QLineEdit* field(const std::string& key) const { return value_or_null(fields_, key); }
    // Sends the form once its checks pass; closes when the cloud took it.
    void save() {
        page_->save_from(this, [this] { return payload(); });
    }

  protected:
    RecordDialog(Page* page, std::optional<Record> existing, QWidget* parent, const char* name,
                 const QString& noun)
        : QDialog(parent), page_(page), existing_(std::move(existing)) {
        set_up_record_dialog(this, name,
                             (existing_ ? QStringLiteral("编辑") : QStringLiteral("新增")) + noun);
        grid_ = form_grid(this, 16);
    }
    // The record the form describes; a failed check throws SettingsValidationError.
    virtual nlohmann::ordered_json payload() const = 0;
    // The save button under the fields, and the window's stored size.
    void finish_form(const char* geometry_key, const char* size, int min_width, int min_height) {
        QPushButton* save_button = add_dialog_save_row(this, grid_, row_++, 1);
        grid_->setRowStretch(row_, 1);
        grid_->setColumnStretch(1, 1);
        connect(save_button, &QPushButton::clicked, this, [this] { save(); });
        bind_window_geometry_persistence(this, page_->tab()->store(), geometry_key, size, min_width,
                                         min_height);
    }
    // The form's text values by field.
    SettingsValues values() const {
        SettingsValues out;
        for (const auto& [key, edit] : fields_) out[key] = edit->text().toStdString();
        return out;
    }

    Page* page_;
    std::optional<Record> existing_;
    std::map<std::string, QLineEdit*> fields_;
    QGridLayout* grid_ = nullptr;
    int row_ = 0;
};

// A catalogue page of one kind of record, each row keeping its record, edited in `Dialog`.
template <class Record, class Dialog>
class RecordPage : public CataloguePage {
  public:
    using CataloguePage::CataloguePage;

    void refresh_from_local() override {
        table()->clear();
        records_ = read_cache(list_);
        for (const Record& record : records_) add_row(record);
    }
    QDialog* open_record_dialog(bool edit) override { return open_dialog(edit); }
    Dialog* open_dialog(bool edit) {
        if (!ready_to_open()) return nullptr;
        std::optional<Record> existing;
        if (edit && !(existing = focused())) return nullptr;
        Dialog* dialog = make_dialog(std::move(existing));
        dialog->show();
        return dialog;
    }

  protected:
    void set_cache(std::vector<Record> (store::ClientStore::*list)() const) { list_ = list; }
    // One table row of the record.
    virtual void add_row(const Record& record) = 0;
    virtual Dialog* make_dialog(std::optional<Record> existing) = 0;
    // False after telling the operator why no dialog opens.
    virtual bool ready_to_open() { return true; }
    std::optional<Record> focused() const {
        const std::string id = focused_id();
        for (const Record& record : records_)
            if (record.id == id) return record;
        return std::nullopt;
    }
    const std::vector<Record>& records() const { return records_; }

  private:
    std::vector<Record> (store::ClientStore::*list_)() const = nullptr;
    std::vector<Record> records_;
};

}  // namespace vantora::ui
