/*
 * Builds the dialog in which a request's buyer, total, note and invoice lines are edited, and the
 * smaller dialog that edits one line. The table model holds two copies of the lines: edits change
 * the working copy, and the table draws a second copy that catches up when a row is refreshed. The
 * line dialog writes into the editor's model as the user types, then reports back so the row and
 * the total are redrawn. Saving normalizes lines and total, builds a payload from the request and
 * hands it to the save handler. Flags raised around programmatic text changes keep the fields from
 * recalculating each other in a loop.
 */
#include "ui/review/request_editor.h"

#include "invoice_rules/line_rules.h"
#include "invoice_rules/review_payload.h"
#include "invoice_rules/text.h"
#include "platform/json_fields.h"
#include "ui/common/qt_text.h"
#include "ui/common/style.h"
#include "ui/common/window_helpers.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace vantora::ui {

using invoice_rules::InvoiceLine;
using nlohmann::ordered_json;

namespace {

std::string ss(const QString& text) { return text.toStdString(); }

// Width in pixels for about `chars` digits in the widget's font, plus 12 for the frame. If a zero
// is 8 pixels wide, 30 characters give 30 * 8 + 12 = 252.
int chars_wide(const QWidget* widget, int chars) {
    return QFontMetrics(widget->font()).horizontalAdvance(QLatin1Char('0')) * chars + 12;
}

QLineEdit* entry(QWidget* parent, int chars) {
    auto* edit = new QLineEdit(parent);
    edit->setMinimumWidth(chars_wide(edit, chars));
    return edit;
}

// Returns a reference into the line, so the caller can read or assign the field. An id not tested
// here falls through to the amount, so a new column needs its own test.
std::string& line_value(InvoiceLine& line, const std::string& column_id) {
    if (column_id == "product_name") return line.product_name;
    if (column_id == "spec") return line.spec;
    if (column_id == "unit") return line.unit;
    if (column_id == "quantity") return line.quantity;
    if (column_id == "unit_price") return line.unit_price;
    return line.amount;
}

// The case numbers must follow the order of EDITOR_ITEM_COLUMNS: headings and widths come from
// that table by position while the cell text comes from this switch. Reordering one alone would
// put values under the wrong heading.
const std::string& line_value(const InvoiceLine& line, int column) {
    switch (column) {
        case 0:
            return line.product_name;
        case 1:
            return line.spec;
        case 2:
            return line.unit;
        case 3:
            return line.quantity;
        case 4:
            return line.unit_price;
        default:
            return line.amount;
    }
}

// Text that yields no decimal counts as not positive, just like zero or a negative number, so
// callers can pass half-typed input.
bool is_positive(const std::string& text) {
    auto value = invoice_rules::decimal_or_none(text);
    return value && value->sign() > 0;
}

// A new row: unit "项" when empty, then quantity, price and amount made consistent.
InvoiceLine prepared_line(InvoiceLine line) {
    // Trimming is only for the test: a unit of blanks is replaced, while a real unit keeps its
    // text as it came.
    if (invoice_rules::trim_text(line.unit).empty()) line.unit = "项";
    auto r = invoice_rules::recalculate_invoice_line(line.quantity, line.unit_price, line.amount);
    line.quantity = r.quantity;
    line.unit_price = r.unit_price;
    line.amount = r.amount;
    return line;
}

// Copies back only the three numeric texts; name, spec and unit stay as they are.
void apply(InvoiceLine& line, const invoice_rules::RecalculatedLine& r) {
    line.quantity = r.quantity;
    line.unit_price = r.unit_price;
    line.amount = r.amount;
}

}  // namespace

// ---------------------------------------------------------------- lines model

void EditorLinesModel::set_lines(std::vector<InvoiceLine> lines) {
    // The reset brackets both assignments because the row count comes from shown_. Copying lines_
    // after the move leaves the two vectors equal in size, which refresh_row relies on when it
    // checks a row against one and indexes the other.
    beginResetModel();
    lines_ = std::move(lines);
    shown_ = lines_;
    endResetModel();
}

// Publishes one edited line to the table. Until this runs, the view keeps drawing the old values
// from shown_, even though the line itself has changed. A row outside the list is ignored.
void EditorLinesModel::refresh_row(int row) {
    if (row < 0 || row >= static_cast<int>(lines_.size())) return;
    shown_[static_cast<size_t>(row)] = lines_[static_cast<size_t>(row)];
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

int EditorLinesModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a cell is being asked for children; a flat table has to answer 0.
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int EditorLinesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(EDITOR_ITEM_COLUMNS.size());
}

QVariant EditorLinesModel::data(const QModelIndex& index, int role) const {
    // The column is not checked here, since line_value maps every column above 4 to the amount.
    if (!index.isValid() || index.row() >= static_cast<int>(shown_.size())) return {};
    if (role == Qt::DisplayRole)
        return qs(line_value(shown_[static_cast<size_t>(index.row())], index.column()));
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

QVariant EditorLinesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    const auto& column = EDITOR_ITEM_COLUMNS[static_cast<size_t>(section)];
    if (role == Qt::DisplayRole) return QString::fromUtf8(column.heading);
    // Gives code a stable column id, so that it need not depend on the displayed heading.
    if (role == COLUMN_ID_ROLE) return QString::fromUtf8(column.id);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

// ---------------------------------------------------------------- editor

RequestEditor::RequestEditor(const store::ClientStore& store, const UiServices& services,
                             ordered_json request, SaveHandler save, QWidget* parent)
    : QDialog(parent),
      store_(store),
      services_(services),
      request_(std::move(request)),
      on_save_(std::move(save)) {
    // Reads from the member, because the constructor's argument has already been moved from.
    request_id_ = platform::text_of(request_, "id");
    setObjectName(QStringLiteral("request_editor"));
    setWindowTitle(QStringLiteral("订单信息"));
    // Closing destroys the dialog, so a pointer to it must not be kept past close().
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(24);
    const ordered_json account = platform::object_of(request_, "account");
    const ordered_json subject = platform::object_of(request_, "invoice_subject");
    const QString texts[3] = {
        QStringLiteral("账号：") + qs(platform::text_of(account, "username")),
        QStringLiteral("开票主体：") + qs(platform::text_of(subject, "name")),
        QStringLiteral("提交时间：") +
            qs(invoice_rules::format_client_datetime(platform::text_of(request_, "created_at"), true)),
    };
    for (int i = 0; i < 3; ++i) {
        header_[static_cast<size_t>(i)] = new QLabel(texts[i], this);
        header->addWidget(header_[static_cast<size_t>(i)]);
    }
    header->addStretch(1);
    outer->addLayout(header);

    const ordered_json buyer = invoice_rules::request_buyer(request_);
    auto* form = new QGridLayout;
    form->setContentsMargins(12, 0, 12, 8);
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(8);
    auto label = [this](const char* text) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    buyer_name_ = entry(this, 30);
    buyer_tax_id_ = entry(this, 30);
    buyer_email_ = entry(this, 30);
    buyer_phone_ = entry(this, 30);
    total_ = entry(this, 30);
    buyer_name_->setText(qs(platform::text_of(buyer, "name")));
    buyer_tax_id_->setText(qs(platform::text_of(buyer, "tax_id")));
    buyer_email_->setText(qs(platform::text_of(buyer, "email")));
    buyer_phone_->setText(qs(platform::text_of(buyer, "phone")));
    // The textChanged handler is connected further down, after the model exists. Connected before
    // this line, the first fill would reach on_total_changed while items_ is not yet set.
    total_->setText(qs(platform::text_of(request_, "total_amount")));
    form->addWidget(label("公司名称"), 0, 0);
    form->addWidget(buyer_name_, 0, 1);
    form->addWidget(label("税号"), 0, 2);
    form->addWidget(buyer_tax_id_, 0, 3);
    form->addWidget(label("邮箱"), 1, 0);
    form->addWidget(buyer_email_, 1, 1);
    form->addWidget(label("电话"), 1, 2);
    form->addWidget(buyer_phone_, 1, 3);
    form->addWidget(label("开票金额"), 2, 0);
    form->addWidget(total_, 2, 1);
    auto* note_label = label("备注");
    note_label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    form->addWidget(note_label, 3, 0);
    note_ = new QPlainTextEdit(this);
    note_->setPlainText(qs(platform::text_of(request_, "note")));
    const QFontMetrics metrics(note_->font());
    note_->setMinimumWidth(metrics.horizontalAdvance(QLatin1Char('0')) * 72);
    note_->setFixedHeight(metrics.lineSpacing() * 3 + 14);
    form->addWidget(note_, 3, 1, 1, 3);
    form->setColumnStretch(1, 1);
    form->setColumnStretch(3, 1);
    outer->addLayout(form);

    // The lines.
    auto* table_frame = new QWidget(this);
    items_view_ = new QTableView(table_frame);
    items_view_->setObjectName(QStringLiteral("editor_items"));
    items_ = new EditorLinesModel(items_view_);
    std::vector<InvoiceLine> lines;
    for (auto& line : invoice_rules::invoice_lines_of(platform::array_of(request_, "items"))) {
        lines.push_back(prepared_line(std::move(line)));
    }
    // The editor starts with at least one line, so a request without items still has a row to
    // select and fill in.
    if (lines.empty()) lines.push_back(prepared_line(InvoiceLine{}));
    items_->set_lines(std::move(lines));
    // The model has to be attached before the column widths are set below, because the header has
    // no sections to size until then.
    items_view_->setModel(items_);
    items_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    items_view_->setSelectionMode(QAbstractItemView::SingleSelection);
    items_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    items_view_->setShowGrid(false);
    items_view_->verticalHeader()->hide();
    items_view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    items_view_->verticalHeader()->setDefaultSectionSize(TABLE_ROW_HEIGHT);
    items_view_->horizontalHeader()->setStretchLastSection(false);
    items_view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    items_view_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int i = 0; i < static_cast<int>(EDITOR_ITEM_COLUMNS.size()); ++i) {
        items_view_->setColumnWidth(i, EDITOR_ITEM_COLUMNS[static_cast<size_t>(i)].width);
    }
    // Eight visible rows.
    items_view_->setMinimumHeight(TABLE_ROW_HEIGHT * 8 +
                                  items_view_->horizontalHeader()->sizeHint().height() + 4);
    attach_tree_scrollbars(table_frame, items_view_);
    bind_tree_column_width_persistence(store_, items_view_, "review.editor_items");
    // Selecting a row also makes it current, and open_item_dialog goes by the current index. The
    // edit button therefore works without a click in the table first.
    if (items_->rowCount() > 0) items_view_->selectRow(0);
    auto* table_box = new QVBoxLayout;
    table_box->setContentsMargins(12, 0, 12, 0);
    table_box->addWidget(table_frame);
    outer->addLayout(table_box, 1);
    connect(items_view_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) items_view_->selectRow(index.row());
        open_item_dialog();
    });

    // The action bar.
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(12, 12, 12, 12);
    actions->setSpacing(8);
    edit_item_ = new QPushButton(QStringLiteral("修改选中商品"), this);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("editor_saving_status"));
    set_named_style(status_, style::MUTED);
    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    save_approve_ = new QPushButton(QStringLiteral("保存并审核"), this);
    save_ = new QPushButton(QStringLiteral("保存"), this);
    actions->addWidget(edit_item_);
    actions->addWidget(status_, 1);
    actions->addWidget(cancel_);
    actions->addWidget(save_approve_);
    actions->addWidget(save_);
    outer->addLayout(actions);
    // Push buttons in a QDialog are auto-default, so whichever had the focus would take the Enter
    // key. Switching that off leaves Enter to the save button.
    for (QPushButton* button : {edit_item_, cancel_, save_approve_, save_}) button->setAutoDefault(false);
    save_->setDefault(true);

    connect(edit_item_, &QPushButton::clicked, this, [this] { open_item_dialog(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { close(); });
    connect(save_, &QPushButton::clicked, this, [this] { start_save(false); });
    connect(save_approve_, &QPushButton::clicked, this, [this] { start_save(true); });
    connect(total_, &QLineEdit::textChanged, this, [this](const QString& text) { on_total_changed(text); });

    scroll_dialog_body(this);
    bind_window_geometry_persistence(this, store_, "dialog.request_editor", "920x700", 860, 620);
}

QString RequestEditor::header_text(int index) const {
    return index >= 0 && index < 3 ? header_[static_cast<size_t>(index)]->text() : QString();
}

// Writes the total from code without it being taken for typing. setText emits textChanged before
// it returns, so the flag is up exactly while on_total_changed could be called.
void RequestEditor::set_total_text(const QString& text) {
    writing_total_ = true;
    total_->setText(text);
    writing_total_ = false;
}

void RequestEditor::on_total_changed(const QString& text) {
    // A typed total can be carried back to a line only when there is exactly one; with several
    // there is no single line it belongs to.
    if (writing_total_ || items_->lines().size() != 1) return;
    const std::string typed = ss(text);
    if (invoice_rules::trim_text(typed).empty()) return;
    InvoiceLine& line = items_->line(0);
    // The unit price is passed empty so that the old price does not compete with the typed total.
    // With quantity 2, price 30 and a typed total of 100, the call receives "2", "" and "100".
    apply(line, invoice_rules::recalculate_invoice_line(line.quantity, "", typed));
    items_->refresh_row(0);
}

// Not a pure read: the normalized total is also written back into its field, so the user sees the
// figure that is sent. That write goes through set_total_text, otherwise a single line would be
// recalculated after its items were already normalized.
ordered_json RequestEditor::collect_payload() {
    const auto normalized = invoice_rules::normalize_review_edit_items(items_->lines(), ss(total_->text()));
    set_total_text(qs(normalized.total_amount));
    invoice_rules::ReviewEdits edits;
    edits.buyer_name = ss(buyer_name_->text());
    edits.buyer_tax_id = ss(buyer_tax_id_->text());
    edits.buyer_email = ss(buyer_email_->text());
    edits.buyer_phone = ss(buyer_phone_->text());
    edits.total_amount = normalized.total_amount;
    edits.note = ss(note_->toPlainText());
    edits.items = normalized.items;
    return invoice_rules::build_review_payload(request_, edits);
}

// The payload is collected before the status and buttons change, so it holds the fields as they
// were at the click. This method neither closes the dialog nor enables the buttons again; the
// outcome of the save is not known when it returns.
void RequestEditor::start_save(bool approve_after_save) {
    ordered_json payload = collect_payload();
    set_saving_status(QStringLiteral("正在保存到服务器，请稍候。"));
    set_buttons_enabled(false);
    if (on_save_) on_save_(payload, approve_after_save);
}

void RequestEditor::set_saving_status(const QString& text) { status_->setText(text); }

void RequestEditor::set_buttons_enabled(bool enabled) {
    for (QPushButton* button : {save_, save_approve_, cancel_}) button->setEnabled(enabled);
}

// Returns at once, since show() does not wait for the dialog, and gives null when the table has no
// current row. The dialog deletes itself on close, so the returned pointer is good only while it
// is open.
ReviewItemDialog* RequestEditor::open_item_dialog() {
    const QModelIndex current = items_view_->currentIndex();
    if (!current.isValid()) return nullptr;
    auto* dialog = new ReviewItemDialog(store_, this, current.row());
    dialog->show();
    return dialog;
}

// Called by the line dialog when it saves. The row is redrawn in any case, but the total is
// replaced only if at least one line has a name that is not blank; otherwise the total field keeps
// its text.
void RequestEditor::finish_item_edit(int row) {
    items_->refresh_row(row);
    const auto& lines = items_->lines();
    const bool any_named = std::any_of(lines.begin(), lines.end(), [](const InvoiceLine& line) {
        return !invoice_rules::trim_text(line.product_name).empty();
    });
    if (!any_named) return;
    set_total_text(qs(invoice_rules::normalize_task_edit_items(lines).total_amount));
}

// ---------------------------------------------------------------- line dialog

ReviewItemDialog::ReviewItemDialog(const store::ClientStore& store, RequestEditor* editor, int row)
    : QDialog(editor), editor_(editor), row_(row) {
    setObjectName(QStringLiteral("review_item_editor"));
    setWindowTitle(QStringLiteral("修改商品明细"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Blocks the editor underneath while the line is being changed. The dialog remembers only a
    // row number and looks the line up again on each use, so the list must keep its order while it
    // is open.
    setWindowModality(Qt::WindowModal);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    InvoiceLine& line = editor_->items_model()->line(row_);
    int r = 0;
    for (const auto& column : EDITOR_ITEM_COLUMNS) {
        auto* label = new QLabel(QString::fromUtf8(column.heading), this);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* edit = entry(this, 34);
        const std::string id = column.id;
        // Filled before the signal is connected, so that loading the line does not count as an
        // edit and trigger a recalculation.
        edit->setText(qs(line_value(line, id)));
        grid->addWidget(label, r, 0);
        grid->addWidget(edit, r, 1);
        fields_.emplace_back(id, edit);
        connect(edit, &QLineEdit::textChanged, this,
                [this, id](const QString& text) { on_field_edited(id, text); });
        ++r;
    }
    outer->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    auto* by_price = new QPushButton(QStringLiteral("按数量和单价计算金额"), this);
    auto* by_amount = new QPushButton(QStringLiteral("按金额反推单价"), this);
    auto* save = new QPushButton(QStringLiteral("保存"), this);
    for (QPushButton* button : {by_price, by_amount, save}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    outer->addLayout(buttons);
    outer->addStretch(1);
    connect(by_price, &QPushButton::clicked, this, [this] { recalculate(false); });
    connect(by_amount, &QPushButton::clicked, this, [this] { recalculate(true); });
    save->setDefault(true);
    // The explicit this-> is needed: the local button named save hides the method of the same
    // name.
    connect(save, &QPushButton::clicked, this, [this] { this->save(); });
    bind_window_geometry_persistence(this, store, "dialog.review_item_editor", "420x320", 360, 260);
}

// Null for an unknown id. write_back uses the result unchecked, so EDITOR_ITEM_COLUMNS must
// contain quantity, unit_price and amount.
QLineEdit* ReviewItemDialog::field(const std::string& column_id) const {
    for (const auto& [id, edit] : fields_) {
        if (id == column_id) return edit;
    }
    return nullptr;
}

// Stores each keystroke in the line first, then recalculates if a numeric field changed and the
// inputs are usable. Name, spec and unit are only stored. Changes made by write_back are skipped
// through writing_.
void ReviewItemDialog::on_field_edited(const std::string& column_id, const QString& text) {
    if (writing_) return;
    InvoiceLine& line = editor_->items_model()->line(row_);
    line_value(line, column_id) = ss(text);
    if (column_id == "quantity" || column_id == "unit_price") {
        // Both factors must be positive, so a half-finished entry does not disturb the other
        // fields. With quantity 2 and an empty price nothing is calculated; once the price reads
        // 5, the call receives "2" and "5".
        if (is_positive(line.quantity) && is_positive(line.unit_price)) {
            apply(line, invoice_rules::recalculate_invoice_line(line.quantity, line.unit_price, line.amount));
            amount_last_ = false;
            write_back();
        }
    } else if (column_id == "amount") {
        if (is_positive(line.amount)) {
            // The amount leads here: the price is passed empty so that it is derived again instead
            // of holding on to its earlier value. amount_last_ records this direction for save().
            apply(line, invoice_rules::recalculate_invoice_line(line.quantity, "", line.amount, true));
            amount_last_ = true;
            write_back();
        }
    }
}

void ReviewItemDialog::write_back() {
    // The recalculated texts go into the entries without starting another recalculation; the
    // entry being typed in keeps its text when the value is the same number.
    writing_ = true;
    InvoiceLine& line = editor_->items_model()->line(row_);
    for (const char* id : {"quantity", "unit_price", "amount"}) {
        QLineEdit* edit = field(id);
        const std::string value = line_value(line, id);
        if (edit->hasFocus()) {
            auto shown = invoice_rules::decimal_or_none(ss(edit->text()));
            auto wanted = invoice_rules::decimal_or_none(value);
            // With 1.50 typed and 1.5 in the line, both parse to the same number and the entry is
            // left alone. Replacing it would drop the zero and move the cursor while the user is
            // still typing.
            if (shown && wanted && *shown == *wanted) continue;
        }
        // Unchanged entries are not set again, because setText clears the undo history and moves
        // the cursor to the end.
        if (ss(edit->text()) != value) edit->setText(qs(value));
    }
    writing_ = false;
}

// Unlike typing, this runs without checking for positive values first, so empty or zero fields
// reach recalculate_invoice_line as they stand.
void ReviewItemDialog::recalculate(bool prefer_amount) {
    InvoiceLine& line = editor_->items_model()->line(row_);
    if (prefer_amount) {
        apply(line, invoice_rules::recalculate_invoice_line(line.quantity, "", line.amount, true));
    } else {
        apply(line, invoice_rules::recalculate_invoice_line(line.quantity, line.unit_price, line.amount));
    }
    write_back();
}

// Recalculates once more in the direction of the last effective numeric edit, so a typed amount is
// not overwritten by one worked out from the price. The line must be final before
// finish_item_edit, which copies it to the table and derives the total from it.
void ReviewItemDialog::save() {
    recalculate(amount_last_);
    editor_->finish_item_edit(row_);
    close();
}

}  // namespace vantora::ui
