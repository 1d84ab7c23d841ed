/*
 * Edits one invoice task in two dialogs: the task with its table of lines, and a second dialog for
 * a single line. The task editor holds its own copies of the task and its lines, and nothing
 * reaches the store until save() normalizes them and writes them back. The line editor works on a
 * reference into those lines, recalculating price or amount as the user types, and its save
 * callback refreshes the row and the total. An edited total flows the other way, into the line,
 * when the task has exactly one. Importing a PDF is a separate way to finish, through the hooks
 * passed in.
 */
#include "ui/tasks/tasks_editor.h"

#include "invoice_rules/line_rules.h"
#include "ui/common/qt_text.h"
#include "ui/common/style.h"
#include "ui/common/window_helpers.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <array>

namespace vantora::ui {

using invoice_rules::InvoiceLine;
using nlohmann::ordered_json;

namespace {

std::string trimmed(const QLineEdit* edit) { return edit->text().trimmed().toStdString(); }

struct FieldSpec {
    const char* key;
    const char* label;
};
// The order sets the place in the two-column grid, and the key serves as object name, widget
// lookup and stored field name. A key added here also needs an entry in the constructor's
// `values`, where at() throws for a missing one.
constexpr std::array<FieldSpec, 6> TASK_FIELDS = {{{"buyer_name", "购方名称"},
                                                   {"buyer_tax_id", "购方税号"},
                                                   {"buyer_email", "购方邮箱"},
                                                   {"total_amount", "金额"},
                                                   {"note", "备注"},
                                                   {"invoice_subject_name", "开票主体"}}};
// The order gives both the table columns and the rows of the line editor. Each key must be known
// to line_value.
constexpr std::array<FieldSpec, 6> LINE_FIELDS = {{{"product_name", "品名"},
                                                   {"spec", "规格"},
                                                   {"unit", "单位"},
                                                   {"quantity", "数量"},
                                                   {"unit_price", "单价"},
                                                   {"amount", "总金额"}}};

// Returns a reference, so the same lookup serves for reading into widgets and writing back from
// them. A key that matches no test ends up at `amount`, so a new field needs its own test here.
std::string& line_value(InvoiceLine& line, std::string_view key) {
    if (key == "product_name") return line.product_name;
    if (key == "spec") return line.spec;
    if (key == "unit") return line.unit;
    if (key == "quantity") return line.quantity;
    if (key == "unit_price") return line.unit_price;
    return line.amount;
}

// Accepts items that store figures as text or as JSON numbers: "2.5" and 2.5 both give 2.5 as
// text. A missing key, null, boolean or nested value gives an empty string.
std::string json_text(const ordered_json& item, const char* key) {
    auto it = item.find(key);
    if (it == item.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return {};
}

// Takes over only the three calculated figures; name, spec, unit and the other fields of the line
// stay as they are.
void apply(InvoiceLine& line, const invoice_rules::RecalculatedLine& result) {
    line.quantity = result.quantity;
    line.unit_price = result.unit_price;
    line.amount = result.amount;
}

// Text that is no decimal counts as not positive, as do zero and negative values. This keeps empty
// or half-typed input from starting a recalculation.
bool positive(const std::string& text) {
    auto value = invoice_rules::decimal_or_none(text);
    return value && *value > invoice_rules::Decimal();
}

// Each logical column takes two grid columns, caption then entry: column 1 uses grid columns 2 and
// 3. The widgets belong to `owner`, so the returned pointer lives as long as the dialog does.
QLineEdit* labelled_entry(QGridLayout* grid, int row, int column, const char* label, int chars,
                          QWidget* owner) {
    auto* caption = new QLabel(qs(label), owner);
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    caption->setContentsMargins(8, 5, 8, 5);
    auto* edit = new QLineEdit(owner);
    edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * chars);
    grid->addWidget(caption, row, column * 2);
    grid->addWidget(edit, row, column * 2 + 1);
    return edit;
}

}  // namespace

TaskEditorDialog::TaskEditorDialog(QWidget* parent, store::ClientStore store, store::TaskRecord task,
                                   MessageBoxHook message_box, std::function<void()> on_saved,
                                   TaskPdfImport pdf_import)
    : QDialog(parent),
      store_(std::move(store)),
      task_(std::move(task)),
      message_box_(std::move(message_box)),
      on_saved_(std::move(on_saved)),
      pdf_import_(std::move(pdf_import)) {
    setObjectName(QStringLiteral("task_editor"));
    setWindowTitle(QStringLiteral("编辑任务"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);

    auto* grid = new QGridLayout;
    const std::map<std::string, std::string> values = {{"buyer_name", task_.buyer_name},
                                                       {"buyer_tax_id", task_.buyer_tax_id},
                                                       {"buyer_email", task_.buyer_email},
                                                       {"total_amount", task_.total_amount},
                                                       {"note", task_.note},
                                                       {"invoice_subject_name", task_.invoice_subject_name}};
    // Fills the grid row by row: index 3, the amount, lands in row 1, logical column 1. Six fields
    // take rows 0 to 2, which is why the status goes in row 3.
    for (size_t i = 0; i < TASK_FIELDS.size(); ++i) {
        QLineEdit* edit = labelled_entry(grid, static_cast<int>(i / 2), static_cast<int>(i % 2),
                                         TASK_FIELDS[i].label, 32, this);
        edit->setObjectName(QString::fromLatin1(TASK_FIELDS[i].key));
        edit->setText(qs(values.at(TASK_FIELDS[i].key)));
        fields_[TASK_FIELDS[i].key] = edit;
    }
    auto* status_caption = new QLabel(QStringLiteral("任务状态"), this);
    status_caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status_caption->setContentsMargins(8, 5, 8, 5);
    grid->addWidget(status_caption, 3, 0);
    auto* status_row = new QHBoxLayout;
    pending_ = new QRadioButton(QStringLiteral("等待开票"), this);
    success_ = new QRadioButton(QStringLiteral("开票成功"), this);
    auto* group = new QButtonGroup(this);
    group->addButton(pending_);
    group->addButton(success_);
    (task_.status == "success" ? success_ : pending_)->setChecked(true);
    status_row->addWidget(pending_);
    status_row->addWidget(success_);
    status_row->addStretch(1);
    grid->addLayout(status_row, 3, 1, 1, 3);
    layout->addLayout(grid);

    auto* box = new QGroupBox(QStringLiteral("商品明细"), this);
    auto* box_layout = new QVBoxLayout(box);
    box_layout->setContentsMargins(6, 6, 6, 6);
    auto* table_frame = new QWidget(box);
    items_view_ = new QTableView(table_frame);
    items_view_->setObjectName(QStringLiteral("task_editor_items"));
    // The model is a child of the view and is freed with it. It starts without rows; they are
    // added in step with lines_ further down.
    items_ = new QStandardItemModel(0, static_cast<int>(LINE_FIELDS.size()), items_view_);
    for (size_t c = 0; c < LINE_FIELDS.size(); ++c) {
        auto* header = new QStandardItem(qs(LINE_FIELDS[c].label));
        header->setData(QString::fromLatin1(LINE_FIELDS[c].key), COLUMN_ID_ROLE);
        items_->setHorizontalHeaderItem(static_cast<int>(c), header);
    }
    items_view_->setModel(items_);
    items_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    items_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    items_view_->setSelectionMode(QAbstractItemView::SingleSelection);
    items_view_->verticalHeader()->hide();
    items_view_->horizontalHeader()->setStretchLastSection(false);
    for (size_t c = 0; c < LINE_FIELDS.size(); ++c)
        items_view_->setColumnWidth(static_cast<int>(c), c == 0 ? 170 : 90);
    // Leaves room for eight rows below the header before the table has to scroll.
    items_view_->setMinimumHeight(items_view_->verticalHeader()->defaultSectionSize() * 8 +
                                  items_view_->horizontalHeader()->sizeHint().height() + 4);
    attach_tree_scrollbars(table_frame, items_view_);
    bind_tree_column_width_persistence(store_, items_view_, "tasks.editor_items");
    box_layout->addWidget(table_frame, 1);
    auto* edit_line = new QPushButton(QStringLiteral("修改选中商品"), box);
    box_layout->addWidget(edit_line, 0, Qt::AlignLeft);
    layout->addSpacing(12);
    layout->addWidget(box, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 14, 0, 14);
    // For an invoice issued on the site whose PDF no page shows any more.
    import_pdf_button_ = new QPushButton(QStringLiteral("导入发票PDF"), this);
    import_pdf_button_->setObjectName(QStringLiteral("task_editor_import_pdf"));
    import_pdf_button_->setToolTip(QStringLiteral("导入从税局网站下载的本任务发票PDF，核对后归档并完成任务"));
    set_named_style(import_pdf_button_, style::SECONDARY);
    // Needs an import hook and a task that is neither finished nor running. The state is set once
    // from the loaded status, so choosing another status in the dialog doesn't change it.
    import_pdf_button_->setEnabled(pdf_import_.import && task_.status != "success" &&
                                   task_.status != "running");
    buttons->addWidget(import_pdf_button_);
    buttons->addStretch(1);
    auto* save_button = new QPushButton(QStringLiteral("保存"), this);
    save_button->setObjectName(QStringLiteral("task_editor_save"));
    set_named_style(save_button, style::PRIMARY);
    save_button->setDefault(true);
    buttons->addWidget(save_button);
    layout->addLayout(buttons);
    // On a small or scaled screen the fields and lines scroll; "保存" stays in view.
    scroll_dialog_body(this);

    // Stored items may have any JSON shape: a value that is no array gives no lines, and array
    // entries that are no objects are skipped.
    if (task_.items.is_array()) {
        for (const auto& item : task_.items) {
            if (!item.is_object()) continue;
            InvoiceLine line;
            line.product_id = json_text(item, "product_id");
            line.product_name = json_text(item, "product_name");
            line.search_keyword = json_text(item, "search_keyword");
            line.spec = json_text(item, "spec");
            line.unit = json_text(item, "unit");
            line.quantity = json_text(item, "quantity");
            line.unit_price = json_text(item, "unit_price");
            line.amount = json_text(item, "amount");
            lines_.push_back(std::move(line));
        }
    }
    // Keeps at least one line, so the table has a row to edit even for a task stored without
    // items.
    if (lines_.empty()) lines_.emplace_back();
    // Each line gets a default unit if it has none, and its figures are recalculated before they
    // are shown. This changes only the copies in the dialog, not the stored task.
    for (auto& line : lines_) {
        if (line.unit.empty()) line.unit = "项";
        apply(line, invoice_rules::recalculate_invoice_line(line.quantity, line.unit_price, line.amount));
        // The empty row must exist before refresh_row fills it. Adding one per line keeps the
        // table row number equal to the index in lines_, on which the other methods rely.
        items_->appendRow(QList<QStandardItem*>());
        refresh_row(items_->rowCount() - 1);
    }

    // Connected only after the fields and lines are filled, so that showing the stored total
    // doesn't recalculate the line.
    connect(fields_["total_amount"], &QLineEdit::textChanged, this, &TaskEditorDialog::on_total_edited);
    // With no current row, row() is -1, which open_line_editor ignores.
    connect(edit_line, &QPushButton::clicked, this,
            [this] { open_line_editor(items_view_->currentIndex().row()); });
    connect(items_view_, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { open_line_editor(index.row()); });
    connect(save_button, &QPushButton::clicked, this, [this] { save(); });
    connect(import_pdf_button_, &QPushButton::clicked, this, [this] { import_pdf(); });
    bind_window_geometry_persistence(this, store_, "dialog.task_edit", "880x680", 760, 600);
}

// find() leaves the map unchanged for an unknown key and the caller gets null, whereas operator[]
// would insert an empty entry.
QLineEdit* TaskEditorDialog::field(const std::string& key) const {
    auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : it->second;
}

// Does nothing unless both hooks are set, and a cancelled file choice ends it quietly. A non-empty
// answer is the reason for refusal: it is shown and the dialog stays open for another try. On
// success the saved callback runs and the dialog closes without going through save().
void TaskEditorDialog::import_pdf() {
    if (!pdf_import_.import || !pdf_import_.choose_file) return;
    const QString path = pdf_import_.choose_file(this, QStringLiteral("导入发票PDF"), QString(),
                                                 QStringLiteral("PDF 文件 (*.pdf)"));
    if (path.isEmpty()) return;
    const std::string refusal = pdf_import_.import(path.toStdString());
    if (!refusal.empty()) {
        if (message_box_)
            message_box_(this, MessageKind::warning, QStringLiteral("无法导入发票PDF"), qs(refusal));
        return;
    }
    if (message_box_)
        message_box_(this, MessageKind::information, QStringLiteral("已导入发票PDF"),
                     QStringLiteral("发票PDF已归档，任务已完成。"));
    if (on_saved_) on_saved_();
    accept();
}

// Rebuilds the cells of one row from lines_, the data that save() uses. The model owns the new
// items and deletes the ones they replace. A row out of range is ignored.
void TaskEditorDialog::refresh_row(int row) {
    if (row < 0 || row >= static_cast<int>(lines_.size())) return;
    InvoiceLine& line = lines_[static_cast<size_t>(row)];
    for (size_t c = 0; c < LINE_FIELDS.size(); ++c) {
        auto* cell = new QStandardItem(qs(line_value(line, LINE_FIELDS[c].key)));
        cell->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        items_->setItem(row, static_cast<int>(c), cell);
    }
}

// Replaces a line as given and redraws it; neither its figures nor the task total is recalculated.
void TaskEditorDialog::set_line(int row, const InvoiceLine& line) {
    if (row < 0 || row >= static_cast<int>(lines_.size())) return;
    lines_[static_cast<size_t>(row)] = line;
    refresh_row(row);
}

// Acts only on a single-line task, since with several lines a total doesn't say which one should
// change. The price is passed as empty so that it is worked out from the amount: quantity 2 and
// total 100 go in as "2", "" and "100". An emptied field leaves the line alone, and syncing_total_
// stops the method from entering itself.
void TaskEditorDialog::on_total_edited(const QString& text) {
    if (syncing_total_ || lines_.size() != 1) return;
    const std::string amount = text.trimmed().toStdString();
    if (amount.empty()) return;
    syncing_total_ = true;
    InvoiceLine& line = lines_.front();
    line.amount = amount;
    apply(line, invoice_rules::recalculate_invoice_line(line.quantity, "", line.amount, true));
    refresh_row(0);
    syncing_total_ = false;
}

// The line editor holds a reference to the element of lines_, so the vector must not grow, shrink
// or be reassigned until exec() returns. The callback captures the row number and runs when the
// line editor saves, while that dialog is still open.
void TaskEditorDialog::open_line_editor(int row) {
    if (row < 0 || row >= static_cast<int>(lines_.size())) return;
    TaskLineEditorDialog editor(this, store_, lines_[static_cast<size_t>(row)], [this, row] {
        refresh_row(row);
        const auto normalized = invoice_rules::normalize_task_edit_items(lines_);
        // An empty result leaves the total as it was. If the text does change and there is just
        // one line, this fires on_total_edited, which works that line out again from the new
        // total.
        if (!normalized.items.empty()) fields_["total_amount"]->setText(qs(normalized.total_amount));
    });
    editor.exec();
}

// Normalizes the lines together with the typed total, then writes the fields, the status if
// needed, and calls the saved callback before closing. If no line survives normalizing, nothing is
// written and false is returned, so the user can go on editing.
bool TaskEditorDialog::save() {
    const auto normalized =
        invoice_rules::normalize_task_edit_items(lines_, trimmed(fields_["total_amount"]), true);
    if (normalized.items.empty()) {
        if (message_box_)
            message_box_(this, MessageKind::warning, QStringLiteral("商品明细为空"),
                         QStringLiteral("请至少保留一条商品明细。"));
        return false;
    }
    ordered_json items = ordered_json::array();
    for (const auto& line : normalized.items) items.push_back(line);
    ordered_json fields = ordered_json::object();
    for (const auto& spec : TASK_FIELDS) fields[spec.key] = trimmed(fields_[spec.key]);
    // Must follow the loop, which has just put in the total as typed; the normalized total
    // replaces it and so agrees with the items saved beside it.
    fields["total_amount"] = normalized.total_amount;
    fields["items_json"] = items.dump();
    store_.update_task_fields(task_.task_id, fields, true);
    const std::string chosen = success_->isChecked() ? "success" : "pending";
    // The status has its own store call, made only if the choice differs from the status loaded
    // with the task.
    if (chosen != task_.status) store_.update_task_status(task_.task_id, chosen);
    if (on_saved_) on_saved_();
    accept();
    return true;
}

// Keeps a reference to the caller's line, which must outlive the dialog. The entries are loaded
// before their signals are connected, so opening the dialog recalculates nothing.
TaskLineEditorDialog::TaskLineEditorDialog(QWidget* parent, const store::ClientStore& store,
                                           InvoiceLine& line, std::function<void()> on_saved)
    : QDialog(parent), line_(line), on_saved_(std::move(on_saved)) {
    setObjectName(QStringLiteral("task_item_editor"));
    setWindowTitle(QStringLiteral("修改商品明细"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    for (size_t i = 0; i < LINE_FIELDS.size(); ++i) {
        QLineEdit* edit = labelled_entry(grid, static_cast<int>(i), 0, LINE_FIELDS[i].label, 34, this);
        edit->setObjectName(QString::fromLatin1(LINE_FIELDS[i].key));
        fields_[LINE_FIELDS[i].key] = edit;
    }
    layout->addLayout(grid);
    load();
    for (const auto& spec : LINE_FIELDS) {
        // The lambda keeps its own copy of the key, so one handler can tell which entry was
        // changed.
        const std::string key = spec.key;
        connect(fields_[key], &QLineEdit::textChanged, this, [this, key] { on_changed(key); });
    }
    auto* buttons = new QHBoxLayout;
    auto* by_price = new QPushButton(QStringLiteral("按数量和单价计算金额"), this);
    auto* by_amount = new QPushButton(QStringLiteral("按金额反推单价"), this);
    auto* save_button = new QPushButton(QStringLiteral("保存"), this);
    set_named_style(save_button, style::PRIMARY);
    buttons->addWidget(by_price);
    buttons->addWidget(by_amount);
    buttons->addStretch(1);
    buttons->addWidget(save_button);
    save_button->setDefault(true);
    layout->addLayout(buttons);
    connect(by_price, &QPushButton::clicked, this, [this] { calculate_from_price(); });
    connect(by_amount, &QPushButton::clicked, this, [this] { calculate_from_amount(); });
    connect(save_button, &QPushButton::clicked, this, [this] { save(); });
    bind_window_geometry_persistence(this, store, "dialog.task_item_editor", "420x340", 380, 300);
}

QLineEdit* TaskLineEditorDialog::field(const std::string& key) const {
    auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : it->second;
}

// Each setText that changes an entry fires on_changed, and updating_ stops that from starting
// another calculation. Without it, showing a result would set off the next calculation while the
// remaining entries still held old text.
void TaskLineEditorDialog::load() {
    updating_ = true;
    for (const auto& spec : LINE_FIELDS) fields_[spec.key]->setText(qs(line_value(line_, spec.key)));
    updating_ = false;
}

void TaskLineEditorDialog::on_changed(const std::string& key) {
    // Typing changes the row at once; closing without saving keeps what was typed.
    line_value(line_, key) = fields_[key]->text().toStdString();
    if (updating_) return;
    // The edited field decides the direction: quantity 3 with price 20 calculates the amount,
    // while typing 100 as the amount calculates the price. Both factors must be positive for the
    // first, only the amount for the second. Name, spec and unit are just stored.
    if ((key == "quantity" || key == "unit_price") && positive(line_.quantity) &&
        positive(line_.unit_price)) {
        calculate_from_price();
    } else if (key == "amount" && positive(line_.amount)) {
        calculate_from_amount();
    }
}

// Recalculates from quantity and price, then reloads the entries so they show the figures as
// returned. last_source_ records the direction for save().
void TaskLineEditorDialog::calculate_from_price() {
    apply(line_, invoice_rules::recalculate_invoice_line(line_.quantity, line_.unit_price, line_.amount));
    last_source_ = "price";
    load();
}

// The empty price makes the amount the starting point: quantity 4 and amount 100 go in as "4", ""
// and "100", whatever price was shown before.
void TaskLineEditorDialog::calculate_from_amount() {
    apply(line_, invoice_rules::recalculate_invoice_line(line_.quantity, "", line_.amount, true));
    last_source_ = "amount";
    load();
}

// Repeats the last calculation in the same direction, so an amount the user typed still leads and
// isn't replaced by quantity times price. With no calculation made so far, it goes by price. The
// callback comes after this, so it sees the final figures.
void TaskLineEditorDialog::save() {
    if (last_source_ == "amount")
        calculate_from_amount();
    else
        calculate_from_price();
    if (on_saved_) on_saved_();
    accept();
}

}  // namespace vantora::ui
