/*
 * Builds the manual entry form and turns what is typed, looked up or recognised by AI into one
 * invoicing task. Reference data comes first from the local store and then from a bootstrap call;
 * both go through set_reference_lists, which refills the choices and, when there are no lines yet,
 * starts one from the default product. lines_ is the state behind the table, so code changes it
 * and then calls redraw_lines. Service calls run in workers started by launch_worker, and their
 * results return to the tab through job.post. A successful save clears the form before the
 * task-created callback runs.
 */
#include "ui/manual_entry/manual_entry_section.h"

#include "ui/common/background_jobs.h"

#include "invoice_rules/text.h"
#include "platform/json_fields.h"
#include "platform/text.h"
#include "store/store_error.h"
#include "ui/common/qt_text.h"
#include "ui/common/style.h"
#include "ui/common/window_helpers.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

namespace vantora::ui {

namespace {

// Converts to UTF-8 and trims by the invoice rules; form text goes through here before it is
// checked, searched or put into a payload.
std::string trimmed(const QString& text) { return std::string(invoice_rules::trim_text(text.toStdString())); }

struct Column {
    const char* id;
    const char* heading;
    int width;
};
// The order here is the column order of the table. redraw_lines fills its cells by position, so a
// column added or moved here needs the same change in its list of values.
constexpr Column ITEM_COLUMNS[] = {
    {"product_name", "商品", 260}, {"spec", "规格型号", 150},   {"unit", "单位", 90},
    {"quantity", "数量", 90},      {"unit_price", "单价", 120}, {"amount", "金额", 130},
};
// Minimum width of a form field, counted in widths of the digit 0 in the current font.
constexpr int FIELD_CHARACTERS = 42;
constexpr int ITEM_ROWS = 10;

// Replaces a combobox's choices without touching what is typed in it.
void set_choices(QComboBox* combo, const QStringList& choices) {
    // Clearing and refilling would otherwise send out the combobox's change signals for a state
    // that is only halfway done.
    const QSignalBlocker block(combo);
    const QString typed = combo->currentText();
    const int cursor = combo->lineEdit() ? combo->lineEdit()->cursorPosition() : 0;
    combo->clear();
    combo->addItems(choices);
    // Adding items to an emptied combobox selects the first one, so the index is reset. A combobox
    // that is not editable therefore ends up with no choice, and the caller has to select one
    // again, as refresh_select_options does.
    combo->setCurrentIndex(-1);
    if (combo->isEditable()) {
        combo->setEditText(typed);
        combo->lineEdit()->setCursorPosition(cursor);
    }
}

// Selects the entry that matches exactly; findText gives -1 for a text that is not offered, which
// leaves the combobox without a choice. The blocker keeps this from looking like a change to
// listeners.
void select_text(QComboBox* combo, const QString& text) {
    const QSignalBlocker block(combo);
    combo->setCurrentIndex(combo->findText(text));
}

// Height that shows the given number of lines without scrolling: the lines, the document margin
// above and below, the widget's margins and 2 spare pixels. With a line spacing of 16, a document
// margin of 4 and widget margins of 1, three lines give 48 + 8 + 2 + 2 = 60.
int text_box_height(const QPlainTextEdit* edit, int lines) {
    const auto margins = edit->contentsMargins();
    return edit->fontMetrics().lineSpacing() * lines +
           static_cast<int>(2 * edit->document()->documentMargin()) + margins.top() + margins.bottom() + 2;
}

// Asks for ten rows; on a small screen the table may shrink below that.
class ItemsView : public QTreeView {
  public:
    using QTreeView::QTreeView;
    QSize sizeHint() const override {
        QSize hint = QTreeView::sizeHint();
        // Header, ten rows and the frame on both sides. This is only the preferred height; the
        // hard lower limit is the three rows set in build_items_box.
        hint.setHeight(header()->sizeHint().height() + ITEM_ROWS * TABLE_ROW_HEIGHT + 2 * frameWidth());
        return hint;
    }
};

// Gives a cached record the same keys that are read from the bootstrap answer, so the rest of the
// section handles both sources alike. A braced list made up of pairs that start with a string
// becomes a JSON object.
ordered_json subject_json(const store::SubjectRecord& subject) {
    return {{"id", subject.id}, {"name", subject.name}, {"is_default", subject.is_default}};
}
ordered_json product_json(const store::ProductRecord& product) {
    return {{"id", product.id},
            {"name", product.name},
            {"search_keyword", product.search_keyword},
            {"spec", product.spec},
            {"unit", product.unit},
            {"default_quantity", product.default_quantity},
            {"default_unit_price", product.default_unit_price}};
}
ordered_json qrcode_json(const store::QrCodeRecord& qrcode) {
    return {{"id", qrcode.id},
            {"name", qrcode.name},
            {"invoice_subject_id", qrcode.invoice_subject_id},
            {"default_product_id", qrcode.default_product_id}};
}

// A missing key counts as false.
bool truthy_flag(const ordered_json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && store::truthy(*it);
}

}  // namespace

// Builds the widgets, fills them from the local store and then asks for newer reference data, so
// the form has its cached choices before any answer arrives.
ManualEntryTab::ManualEntryTab(QWidget* parent, const SectionContext& context, ManualEntryAiPolling polling)
    : ManualEntrySection(parent), context_(context), polling_(polling) {
    setObjectName(QStringLiteral("manual_entry_section"));
    build_heading();
    auto* top = new QHBoxLayout;
    top->setSpacing(20);
    top->addWidget(build_form_box(), 3);
    top->addWidget(build_ai_box(), 2);
    body()->addLayout(top);
    body()->addWidget(build_items_box(), 1);

    // Must come after all the boxes are built: it fills the comboboxes, redraws the line table and
    // its total, and reports a read error in the AI status label.
    refresh_local_reference_data();
    start_bootstrap();
}

// The shared frame gives a title and a stretch; this section lays out its own title row.
void ManualEntryTab::build_heading() {
    // Look the label up before the layout is emptied. Deleting a layout item does not delete its
    // widget, so the title survives and can be placed in the new row below.
    auto* heading = findChild<QLabel*>(QStringLiteral("section_title"));
    while (QLayoutItem* item = body()->takeAt(0)) delete item;
    body()->setContentsMargins(16, 16, 16, 16);
    body()->setSpacing(8);
    auto* title_row = new QHBoxLayout;
    title_row->setSpacing(16);
    if (heading) title_row->addWidget(heading);
    auto* hint = new QLabel(QStringLiteral("保存后直接进入待开票任务，邮箱可留空。"), this);
    hint->setObjectName(QStringLiteral("manual_entry_hint"));
    set_named_style(hint, style::MUTED);
    title_row->addWidget(hint, 0, Qt::AlignVCenter);
    title_row->addStretch(1);
    body()->addLayout(title_row);
}

ManualEntryTab::~ManualEntryTab() {
    // The editor's parent is the window, not this tab, so it would otherwise stay open after the
    // tab is gone.
    if (editor_) delete editor_.data();
}

// Returns false when there is no job runner or it does not take the job. Nothing is posted back in
// that case, so a caller that has disabled a button must undo that itself. The worker bodies in
// this section touch the tab only inside closures given to job.post.
bool ManualEntryTab::launch_worker(std::function<void(const JobHandle&)> body) {
    return context_.jobs && context_.jobs->run(this, std::move(body));
}

QWidget* ManualEntryTab::build_form_box() {
    auto* box = new QGroupBox(QStringLiteral("开票信息"), this);
    box->setObjectName(QStringLiteral("manual_entry_form"));
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(10);
    // Six rows and the line table must fit the window's smallest height.
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(1, 1);
    const int field_width = fontMetrics().horizontalAdvance(QLatin1Char('0')) * FIELD_CHARACTERS;
    int row = 0;
    // Places a caption and its field in the next grid row and advances the shared row counter, so
    // the order of the calls is the order on screen.
    auto add_row = [&](const QString& caption, QWidget* field,
                       Qt::Alignment label_alignment = Qt::AlignVCenter) {
        auto* label = new QLabel(caption, box);
        grid->addWidget(label, row, 0, label_alignment | Qt::AlignLeft);
        field->setMinimumWidth(field_width);
        grid->addWidget(field, row, 1);
        ++row;
    };
    auto combo = [box](const char* name, bool editable) {
        auto* c = new QComboBox(box);
        c->setObjectName(QString::fromLatin1(name));
        c->setEditable(editable);
        // Without this, pressing Enter in an editable combobox would add the typed text to its
        // choices.
        c->setInsertPolicy(QComboBox::NoInsert);
        // Long names must not widen the form.
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        // Keeps the combobox's own wish small; the real minimum is the field width set by add_row.
        c->setMinimumContentsLength(1);
        return c;
    };

    subject_ = combo("manual_entry_subject", false);
    add_row(QStringLiteral("开票主体 *"), subject_);
    product_ = combo("manual_entry_product", false);
    add_row(QStringLiteral("默认商品 *"), product_);
    buyer_name_ = combo("manual_entry_buyer_name", true);
    add_row(QStringLiteral("购方名称 *"), buyer_name_);
    tax_id_ = new QLineEdit(box);
    tax_id_->setObjectName(QStringLiteral("manual_entry_tax_id"));
    add_row(QStringLiteral("纳税人识别号 *"), tax_id_);
    email_ = combo("manual_entry_email", true);
    add_row(QStringLiteral("邮箱"), email_);
    note_ = new QPlainTextEdit(box);
    note_->setObjectName(QStringLiteral("manual_entry_note"));
    note_->setFixedHeight(text_box_height(note_, 3));
    add_row(QStringLiteral("备注"), note_, Qt::AlignTop);
    // After the six fields in rows 0 to 5, row is 6, an empty row that takes the spare height and
    // keeps the fields together at the top.
    grid->setRowStretch(row, 1);

    // textActivated fires only when the user picks an entry, so selections made by code do not run
    // these handlers.
    connect(subject_, &QComboBox::textActivated, this,
            [this](const QString& name) { on_subject_selected(name); });
    connect(product_, &QComboBox::textActivated, this,
            [this](const QString& label) { on_default_product_selected(label); });
    // Edits of the name, typed or committed by an input method, start a search.
    connect(buyer_name_->lineEdit(), &QLineEdit::textEdited, this, [this] { on_buyer_name_edited(); });
    connect(buyer_name_, &QComboBox::textActivated, this,
            [this](const QString& name) { on_buyer_picked(name); });
    return box;
}

QWidget* ManualEntryTab::build_ai_box() {
    auto* box = new QGroupBox(QStringLiteral("AI识别添加"), this);
    box->setObjectName(QStringLiteral("manual_entry_ai"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    // The starting text stays until a bootstrap answer or a running recognition delivers a quota
    // policy.
    ai_quota_ = new QLabel(QString::fromUtf8(MANUAL_ENTRY_AI_QUOTA_INITIAL), box);
    ai_quota_->setObjectName(QStringLiteral("manual_entry_ai_quota"));
    ai_quota_->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(UI_PRIMARY)));
    layout->addWidget(ai_quota_);
    ai_text_ = new QPlainTextEdit(box);
    ai_text_->setObjectName(QStringLiteral("manual_entry_ai_text"));
    ai_text_->setFixedHeight(text_box_height(ai_text_, 7));
    layout->addWidget(ai_text_);
    ai_button_ = new QPushButton(QStringLiteral("AI识别添加"), box);
    ai_button_->setObjectName(QStringLiteral("manual_entry_ai_button"));
    layout->addWidget(ai_button_);
    ai_status_ = new QLabel(box);
    ai_status_->setObjectName(QStringLiteral("manual_entry_ai_status"));
    set_named_style(ai_status_, style::MUTED);
    // Status texts can be long error messages; wrapping within a maximum width keeps them from
    // widening the box.
    ai_status_->setWordWrap(true);
    ai_status_->setMaximumWidth(360);
    layout->addWidget(ai_status_);
    layout->addStretch(1);
    connect(ai_button_, &QPushButton::clicked, this, [this] { start_ai_recognition(); });
    return box;
}

QWidget* ManualEntryTab::build_items_box() {
    auto* box = new QGroupBox(QStringLiteral("商品明细"), this);
    box->setObjectName(QStringLiteral("manual_entry_items"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);

    items_model_ = new QStandardItemModel(0, static_cast<int>(std::size(ITEM_COLUMNS)), box);
    for (int column = 0; column < static_cast<int>(std::size(ITEM_COLUMNS)); ++column) {
        const Column& c = ITEM_COLUMNS[column];
        items_model_->setHeaderData(column, Qt::Horizontal, QString::fromUtf8(c.heading), Qt::DisplayRole);
        items_model_->setHeaderData(column, Qt::Horizontal, QString::fromLatin1(c.id), COLUMN_ID_ROLE);
        items_model_->setHeaderData(column, Qt::Horizontal, int(Qt::AlignCenter), Qt::TextAlignmentRole);
    }
    items_view_ = new ItemsView(box);
    items_view_->setObjectName(QStringLiteral("manual_entry_items_view"));
    items_view_->setModel(items_model_);
    apply_table_look(items_view_);
    items_view_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are a copy of lines_, and an edit made in place would not reach it. Changes go through
    // the item editor instead.
    items_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView* header = items_view_->header();
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignCenter);
    for (int column = 0; column < static_cast<int>(std::size(ITEM_COLUMNS)); ++column) {
        header->resizeSection(column, ITEM_COLUMNS[column].width);
    }
    // The product name takes the width left over by the other columns, so its figure in
    // ITEM_COLUMNS is just a starting value.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    items_view_->setMinimumHeight(TABLE_ROW_HEIGHT * 3);
    auto* table_area = new QWidget(box);
    attach_tree_scrollbars(table_area, items_view_);
    bind_tree_column_width_persistence(context_.store, items_view_, MANUAL_ENTRY_ITEMS_TABLE_KEY);
    layout->addWidget(table_area, 1);
    connect(items_view_, &QTreeView::doubleClicked, this, [this] { edit_selected_line(); });

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    add_line_ = new QPushButton(QStringLiteral("添加商品行"), box);
    edit_line_ = new QPushButton(QStringLiteral("修改选中行"), box);
    delete_line_ = new QPushButton(QStringLiteral("删除选中行"), box);
    buttons->addWidget(add_line_);
    buttons->addWidget(edit_line_);
    buttons->addWidget(delete_line_);
    buttons->addStretch(1);
    buttons->addWidget(new QLabel(QStringLiteral("合计金额："), box));
    total_ = new QLabel(QStringLiteral("0.00"), box);
    total_->setObjectName(QStringLiteral("manual_entry_total"));
    total_->setStyleSheet(
        QStringLiteral("color: %1; font-family: \"%2\"; font-size: 11pt; font-weight: bold;")
            .arg(QString::fromLatin1(UI_PRIMARY), QString::fromUtf8(UI_FONT_FAMILY)));
    buttons->addWidget(total_);
    buttons->addSpacing(8);
    clear_ = new QPushButton(QStringLiteral("清空"), box);
    save_ = new QPushButton(QStringLiteral("保存并审核"), box);
    set_named_style(save_, style::PRIMARY);
    buttons->addWidget(clear_);
    buttons->addWidget(save_);
    layout->addLayout(buttons);

    connect(add_line_, &QPushButton::clicked, this, [this] { add_line(); });
    connect(edit_line_, &QPushButton::clicked, this, [this] { edit_selected_line(); });
    connect(delete_line_, &QPushButton::clicked, this, [this] { delete_selected_line(); });
    connect(clear_, &QPushButton::clicked, this, [this] { clear_form(); });
    connect(save_, &QPushButton::clicked, this, [this] { save_and_approve(); });
    return box;
}

// ---------------------------------------------------------------- reference data

void ManualEntryTab::refresh_local_reference_data() {
    // The lists are collected in locals and handed over only when all three reads have succeeded.
    // If the products fail after the subjects were read, the old subjects stay too, and the lists
    // in use still belong together.
    ordered_json subjects = ordered_json::array();
    ordered_json products = ordered_json::array();
    ordered_json qrcodes = ordered_json::array();
    try {
        for (const auto& subject : context_.store.list_cached_subjects())
            subjects.push_back(subject_json(subject));
        for (const auto& product : context_.store.list_cached_products())
            products.push_back(product_json(product));
        for (const auto& qrcode : context_.store.list_cached_qrcodes())
            qrcodes.push_back(qrcode_json(qrcode));
    } catch (const std::exception& error) {
        // An unreadable cache leaves the choices as they were.
        ai_status_->setText(QStringLiteral("基础资料读取失败：") + qs(error.what()));
        return;
    }
    set_reference_lists(std::move(subjects), std::move(products), std::move(qrcodes));
}

// Replaces the three lists together, because the default product of a subject is worked out from
// the products and the QR codes at once.
void ManualEntryTab::set_reference_lists(ordered_json subjects, ordered_json products, ordered_json qrcodes) {
    subjects_ = std::move(subjects);
    products_ = std::move(products);
    qrcodes_ = std::move(qrcodes);
    refresh_select_options();
}

// Rebuilds the choices, keeps the current selections where they are still offered, and otherwise
// falls back to defaults. The subject is settled before the product, since the default product
// depends on it.
void ManualEntryTab::refresh_select_options() {
    named_subjects_ = ordered_json::array();
    labelled_products_ = ordered_json::array();
    QStringList subject_names;
    QStringList product_labels;
    for (const auto& subject : subjects_) {
        const QString name = qs(platform::trim_blanks(platform::text_of(subject, "name")));
        // Records are found again by their shown name, so each name may appear only once and the
        // first record wins. Of two subjects called A with ids 1 and 2, only the one with id 1 is
        // offered.
        if (name.isEmpty() || subject_names.contains(name)) continue;
        subject_names << name;
        named_subjects_.push_back(subject);
    }
    for (const auto& product : products_) {
        const QString label = qs(manual_entry_product_label(product));
        // Same rule as for subjects: a product without a label or with a label already taken is
        // not offered, and product_by_id does not find it either.
        if (label.isEmpty() || product_labels.contains(label)) continue;
        product_labels << label;
        labelled_products_.push_back(product);
    }
    // Must be read before set_choices, which leaves these two comboboxes without a selection.
    const QString chosen_subject_name = subject_->currentText();
    const QString chosen_product_label = product_->currentText();
    set_choices(subject_, subject_names);
    set_choices(product_, product_labels);
    select_text(subject_, chosen_subject_name);
    select_text(product_, chosen_product_label);

    // A name that is no longer offered counts as no choice.
    if (!chosen_subject() && !named_subjects_.empty()) {
        // The first subject marked as default is chosen; with none marked, the first in the list.
        const ordered_json* pick = &named_subjects_.front();
        for (const auto& subject : named_subjects_) {
            if (truthy_flag(subject, "is_default")) {
                pick = &subject;
                break;
            }
        }
        select_text(subject_, qs(platform::trim_blanks(platform::text_of(*pick, "name"))));
    }
    if (!chosen_product() && !labelled_products_.empty()) {
        const ordered_json* subject = chosen_subject();
        const std::string subject_id = subject ? manual_entry_subject_id(*subject) : std::string();
        // The lookup gives null when the subject has no default product or that product is not
        // offered; the first offered product is used then.
        const ordered_json* product =
            product_by_id(manual_entry_default_product_for_subject(subject_id, products_, qrcodes_));
        if (!product) product = &labelled_products_.front();
        select_text(product_, qs(manual_entry_product_label(*product)));
    }
    // Existing lines are kept when newer reference data arrives, so a bootstrap answer does not
    // undo what was entered. Only an empty list gets a starting line.
    if (lines_.empty()) lines_ = lines_from_chosen_product();
    redraw_lines();
}

// Finds the record by the combobox text, trimmed the same way as when the choices were made. The
// pointer leads into named_subjects_ and is valid only until refresh_select_options rebuilds that
// list; null means no choice.
const ordered_json* ManualEntryTab::chosen_subject() const {
    const std::string name = subject_->currentText().toStdString();
    if (name.empty()) return nullptr;
    for (const auto& subject : named_subjects_) {
        if (platform::trim_blanks(platform::text_of(subject, "name")) == name) return &subject;
    }
    return nullptr;
}

// Works like chosen_subject. The pointer leads into labelled_products_, so use it before the lists
// are replaced and do not keep it.
const ordered_json* ManualEntryTab::chosen_product() const {
    const std::string label = product_->currentText().toStdString();
    if (label.empty()) return nullptr;
    for (const auto& product : labelled_products_) {
        if (manual_entry_product_label(product) == label) return &product;
    }
    return nullptr;
}

// Searches the offered products only. An empty id is turned away first, so it cannot match a
// record that has no id.
const ordered_json* ManualEntryTab::product_by_id(const std::string& id) const {
    if (id.empty()) return nullptr;
    for (const auto& product : labelled_products_) {
        if (manual_entry_product_id(product) == id) return &product;
    }
    return nullptr;
}

// Gives one line for the chosen product, or none when no product is chosen.
std::vector<InvoiceLine> ManualEntryTab::lines_from_chosen_product() const {
    const ordered_json* product = chosen_product();
    if (!product) return {};
    return {manual_entry_line_from_product(*product)};
}

void ManualEntryTab::on_subject_selected(const QString& name) {
    // For a pick by the user the text is already selected; this makes a direct call of the method
    // behave the same way.
    select_text(subject_, name);
    const ordered_json* subject = chosen_subject();
    if (!subject) return;
    const std::string product_id =
        manual_entry_default_product_for_subject(manual_entry_subject_id(*subject), products_, qrcodes_);
    // An id that is not among the products keeps the current default product.
    if (const ordered_json* product = product_by_id(product_id)) {
        select_text(product_, qs(manual_entry_product_label(*product)));
    }
    // A new subject restarts the lines with a single one for its default product, however many
    // there were before.
    lines_ = lines_from_chosen_product();
    redraw_lines();
}

void ManualEntryTab::on_default_product_selected(const QString& label) {
    select_text(product_, label);
    // With no line or one line, the new default replaces it. With two or more the table is left
    // alone, and the new default only serves later additions, the AI result and the payload.
    if (lines_.size() <= 1) {
        lines_ = lines_from_chosen_product();
        redraw_lines();
    }
}

// ---------------------------------------------------------------- lines

void ManualEntryTab::redraw_lines() {
    // Rows are rebuilt from scratch in the order of lines_, so a row number in the view is also an
    // index into lines_. The selection is lost with the old rows.
    items_model_->removeRows(0, items_model_->rowCount());
    for (const auto& line : lines_) {
        QList<QStandardItem*> row;
        // These values must follow the order of ITEM_COLUMNS.
        for (const std::string* value :
             {&line.product_name, &line.spec, &line.unit, &line.quantity, &line.unit_price, &line.amount}) {
            auto* item = new QStandardItem(qs(*value));
            item->setTextAlignment(Qt::AlignCenter);
            item->setEditable(false);
            row << item;
        }
        items_model_->appendRow(row);
    }
    total_->setText(qs(manual_entry_total_text(lines_)));
}

// Index into lines_ of the selected row, or -1 without a selection. The range check protects
// callers, which use the result as an index straight away.
int ManualEntryTab::selected_row() const {
    const QModelIndexList rows = items_view_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return -1;
    const int row = rows.front().row();
    return row >= 0 && row < static_cast<int>(lines_.size()) ? row : -1;
}

void ManualEntryTab::add_line() {
    const ordered_json* product = chosen_product();
    if (!product) {
        show_box(MessageKind::warning, QStringLiteral("缺少商品"), QStringLiteral("请先选择默认商品。"));
        return;
    }
    lines_.push_back(manual_entry_line_from_product(*product));
    redraw_lines();
}

void ManualEntryTab::delete_selected_line() {
    const int row = selected_row();
    if (row < 0) {
        show_box(MessageKind::information, QStringLiteral("请选择商品行"),
                 QStringLiteral("请先选择要删除的商品明细。"));
        return;
    }
    lines_.erase(lines_.begin() + row);
    redraw_lines();
}

ManualEntryItemEditor* ManualEntryTab::edit_selected_line() {
    const int row = selected_row();
    if (row < 0) {
        show_box(MessageKind::information, QStringLiteral("请选择商品行"),
                 QStringLiteral("请先选择要修改的商品明细。"));
        return nullptr;
    }
    // One editor at a time: opening another discards the earlier one together with its unsaved
    // input.
    if (editor_) delete editor_.data();
    QPointer<ManualEntryTab> self(this);
    // A copy, since lines_ can be changed or replaced while the editor is open. The save callback
    // compares it with the current line to see whether the row still holds what was being edited.
    const InvoiceLine original = lines_[static_cast<size_t>(row)];
    editor_ = new ManualEntryItemEditor(
        window(), context_.store, context_.services ? context_.services->message_box : MessageBoxHook{},
        labelled_products_, original, [self, row, original](const InvoiceLine& line) {
            if (!self) return;
            // The lines may have been replaced meanwhile (an AI result).
            if (row >= static_cast<int>(self->lines_.size()) ||
                self->lines_[static_cast<size_t>(row)] != original) {
                // The saved line is added rather than written over a line it did not come from. If
                // row 2 of three lines is being edited and an AI result leaves two lines, 2 >= 2
                // holds and the edit becomes the third line.
                self->lines_.push_back(line);
            } else {
                self->lines_[static_cast<size_t>(row)] = line;
            }
            self->redraw_lines();
        });
    // The editor destroys itself when closed, which also clears the guarded pointer, so the next
    // call does not delete it a second time.
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    editor_->show();
    editor_->raise();
    return editor_;
}

QString ManualEntryTab::total_text() const { return total_->text(); }
QString ManualEntryTab::ai_quota_text() const { return ai_quota_->text(); }
QString ManualEntryTab::ai_status_text() const { return ai_status_->text(); }

// ---------------------------------------------------------------- buyer suggestions

void ManualEntryTab::on_buyer_name_edited() {
    const QString name = QString::fromStdString(trimmed(buyer_name_->currentText()));
    // Counts characters, not UTF-16 units: a rare Chinese character stored as a surrogate pair has
    // size 2 in a QString but counts as 1 here. Searches start from two characters.
    if (name.toUcs4().size() < 2) return;
    // Remembered before the worker starts, so that an answer to an earlier query can be told apart
    // when it arrives late.
    latest_buyer_search_ = name.toStdString();
    auto calls = entry();
    if (!calls) return;
    // The launch result is not needed: a search that does not start, like one without a result,
    // just leaves the suggestions as they are.
    launch_worker(
        [self = this, query = latest_buyer_search_, calls = std::move(*calls)](const JobHandle& job) {
            if (auto buyers = calls.search_buyers(query, job.stop()))
                job.post([self, query, buyers = std::move(*buyers)] {
                    self->apply_buyer_suggestions(query, buyers);
                });
        });
}

void ManualEntryTab::apply_buyer_suggestions(const std::string& query, const ordered_json& buyers) {
    // Answers can arrive in a different order from the queries; only the one for the latest query
    // is used.
    if (query != latest_buyer_search_) return;
    // The text can change without a new search. After typing ab and deleting the b, the latest
    // query is still ab, but the text a no longer starts with it, so the answer is dropped.
    if (trimmed(buyer_name_->currentText()).rfind(query, 0) != 0) return;
    buyer_suggestions_ = ordered_json::array();
    QStringList names;
    if (buyers.is_array()) {
        for (const auto& buyer : buyers) {
            if (!buyer.is_object()) continue;
            buyer_suggestions_.push_back(buyer);
            const QString name = qs(platform::text_of(buyer, "name"));
            // The dropdown shows each name once, while buyer_suggestions_ keeps every record;
            // on_buyer_picked uses the first one with the chosen name.
            if (!name.isEmpty() && !names.contains(name)) names << name;
        }
    }
    set_choices(buyer_name_, names);
    if (!names.isEmpty()) post_combobox_dropdown(buyer_name_);
}

void ManualEntryTab::on_buyer_picked(const QString& name) {
    const std::string wanted = name.toStdString();
    for (const auto& buyer : buyer_suggestions_) {
        if (platform::text_of(buyer, "name") != wanted) continue;
        tax_id_->setText(qs(platform::text_of(buyer, "tax_id")));
        QStringList emails;
        for (const auto& email : platform::array_of(buyer, "emails")) {
            const std::string address =
                email.is_string() ? platform::trim_blanks(email.get<std::string>()) : "";
            if (!address.empty()) emails << qs(address);
        }
        set_choices(email_, emails);
        // set_choices keeps the typed address, so it is replaced here by the buyer's first one.
        // For a buyer without addresses the typed one stays.
        if (!emails.isEmpty()) email_->setEditText(emails.front());
        return;
    }
}

// ---------------------------------------------------------------- AI recognition

void ManualEntryTab::start_ai_recognition() {
    const std::string text = trimmed(ai_text_->toPlainText());
    if (text.empty()) {
        show_box(MessageKind::warning, QStringLiteral("请输入开票信息"),
                 QStringLiteral("请先粘贴需要AI识别的开票信息。"));
        return;
    }
    // The chosen product is handed to the conversion of the recognised lines, so it is required
    // before a recognition is started.
    if (!chosen_product()) {
        show_box(MessageKind::warning, QStringLiteral("缺少默认商品"), QStringLiteral("请先选择默认商品。"));
        return;
    }
    auto calls = entry();
    if (!calls) {
        fail_ai_recognition({});
        return;
    }
    // Prevents a second recognition while one is running. Both apply_ai_result and
    // fail_ai_recognition enable the button again.
    ai_button_->setEnabled(false);
    ai_status_->setText(QStringLiteral("AI识别中..."));
    const bool launched = launch_worker(
        [self = this, text, calls = std::move(*calls), polling = polling_](const JobHandle& job) {
            const workflows::ManualEntryOutcome read = calls.recognise(
                text, polling,
                [&job, self](const ordered_json& policy) {
                    // The policy is copied into the closure, because the reference is only lent
                    // for the duration of this callback.
                    job.post(
                        [self, policy] { self->ai_quota_->setText(qs(manual_entry_ai_quota_text(policy))); });
                },
                job.stop());
            if (read.cancelled) return;
            // An empty answer without an error text is a failure as well; fail_ai_recognition then
            // shows its general message.
            if (!read.error.empty() || read.answer.empty()) {
                job.post([self, message = read.error] { self->fail_ai_recognition(message); });
                return;
            }
            job.post([self, job_id = platform::text_of(read.answer, "job_id"),
                      result = platform::object_of(read.answer, "result")] {
                self->apply_ai_result(job_id, result);
            });
        });
    // No worker means no posted result, so the button and the status are reset here.
    if (!launched) fail_ai_recognition({});
}

void ManualEntryTab::fail_ai_recognition(const std::string& message) {
    ai_button_->setEnabled(true);
    ai_status_->setText(message.empty() ? QStringLiteral("AI识别失败") : qs(message));
    show_box(MessageKind::error, QStringLiteral("AI识别失败"),
             message.empty() ? QStringLiteral("AI识别失败，请稍后再试。") : qs(message));
}

void ManualEntryTab::apply_ai_result(const std::string& job_id, const ordered_json& result) {
    const ordered_json flat = flatten_manual_entry_ai_result(result);
    // Marks the form as filled by AI: until clear_form, build_task_payload reports the AI source
    // and sends this id along. An empty id leaves the entry counted as manual.
    ai_job_id_ = job_id;
    ai_button_->setEnabled(true);
    ai_status_->setText(QStringLiteral("AI识别已填入左侧，请确认后保存。"));
    const ManualEntryAiBuyer buyer = manual_entry_ai_buyer(flat);
    // Only values that were recognised overwrite the form; an empty one keeps what the user typed.
    // Setting the name this way does not emit textEdited, so no buyer search starts.
    if (!buyer.name.empty()) buyer_name_->setEditText(qs(buyer.name));
    if (!buyer.tax_id.empty()) tax_id_->setText(qs(buyer.tax_id));
    if (!buyer.email.empty()) email_->setEditText(qs(buyer.email));
    if (!buyer.note.empty()) note_->setPlainText(qs(buyer.note));
    const ordered_json* product = chosen_product();
    // Unlike the buyer fields, the lines are replaced as a whole, including those entered by hand.
    lines_ = manual_entry_items_from_ai_result(flat, product ? *product : ordered_json::object());
    redraw_lines();
}

// ---------------------------------------------------------------- saving

ordered_json ManualEntryTab::build_task_payload() const {
    const ordered_json* subject = chosen_subject();
    if (!subject) throw ManualEntryInputError("请选择开票主体。");
    const ordered_json* product = chosen_product();
    if (!product) throw ManualEntryInputError("请选择默认商品。");
    const std::string buyer_name = trimmed(buyer_name_->currentText());
    if (buyer_name.empty()) throw ManualEntryInputError("请填写购方名称。");
    const std::string tax_id = trimmed(tax_id_->text());
    if (tax_id.empty()) throw ManualEntryInputError("请填写纳税人识别号。");
    // Items and total both come from the normalised lines, not from the text of the total label.
    const ManualEntryItems items = normalize_manual_entry_items(lines_);

    const bool from_ai = !ai_job_id_.empty();
    ordered_json payload = ordered_json::object();
    payload["invoice_subject_id"] = manual_entry_subject_id(*subject);
    payload["default_product_id"] = manual_entry_product_id(*product);
    payload["buyer_name"] = buyer_name;
    payload["buyer_tax_id"] = tax_id;
    payload["buyer_email"] = trimmed(email_->currentText());
    payload["total_amount"] = items.total_amount;
    payload["items"] = items.items;
    payload["source"] = from_ai ? MANUAL_ENTRY_SOURCE_AI : MANUAL_ENTRY_SOURCE_MANUAL;
    payload["note"] = trimmed(note_->toPlainText());
    if (from_ai) payload["ai_log_id"] = ai_job_id_;
    return payload;
}

void ManualEntryTab::save_and_approve() {
    // A second click while the cloud is still creating the task would create a second task.
    if (saves_in_flight_ > 0) return;
    ordered_json payload;
    try {
        payload = build_task_payload();
    } catch (const ManualEntryInputError& error) {
        show_box(MessageKind::warning, QStringLiteral("资料不完整"), qs(error.what()));
        return;
    }
    auto calls = entry();
    // The counter has not been raised yet on this path; finish_save allows for that.
    if (!calls) {
        finish_save(false, SERVER_NO_RESPONSE_MESSAGE);
        return;
    }
    ++saves_in_flight_;
    save_->setEnabled(false);
    const bool launched = launch_worker(
        [self = this, payload = std::move(payload), calls = std::move(*calls)](const JobHandle& job) {
            const workflows::ManualEntryOutcome created = calls.create_task(payload, job.stop());
            // A cancelled run without an error ends silently, while one that also carries an error
            // is still posted as a failed save.
            if (created.error.empty() && created.cancelled) return;
            job.post([self, ok = created.error.empty(), message = created.error] {
                self->finish_save(ok, message);
            });
        });
    if (!launched) finish_save(false, SERVER_NO_RESPONSE_MESSAGE);
}

void ManualEntryTab::finish_save(bool ok, const std::string& message) {
    // Failures before the counter was raised arrive here with 0, and the check keeps it from
    // dropping to -1. After a started save it goes from 1 to 0 and the button is enabled again.
    if (saves_in_flight_ > 0) --saves_in_flight_;
    save_->setEnabled(saves_in_flight_ == 0);
    // On failure the form keeps its contents, so the user can correct them or save again.
    if (!ok) {
        show_box(MessageKind::error, QStringLiteral("保存失败"), qs(message));
        return;
    }
    show_box(MessageKind::information, QStringLiteral("已添加开票任务"),
             QStringLiteral("任务已成功添加并进入待开票队列。"));
    clear_form();
    if (context_.on_manual_entry_task_created) context_.on_manual_entry_task_created();
}

// Empties the buyer, the note and the AI text but keeps the subject and the default product, so
// the next entry begins with one line for that product.
void ManualEntryTab::clear_form() {
    // This also turns away a buyer search still under way, because an empty text does not start
    // with its query.
    buyer_name_->setEditText({});
    tax_id_->clear();
    set_choices(email_, {});
    // Needed after set_choices, which restores the typed address once the choices are gone.
    email_->setEditText({});
    note_->clear();
    ai_text_->clear();
    ai_status_->clear();
    // Without this the next entry, typed by hand, would be saved as an AI one under the old id.
    ai_job_id_.clear();
    lines_ = lines_from_chosen_product();
    redraw_lines();
}

// ---------------------------------------------------------------- bootstrap and workers

std::optional<workflows::ManualEntry> ManualEntryTab::entry() const {
    if (!context_.build_api) return std::nullopt;
    return workflows::ManualEntry(context_.store, context_.build_api);
}

void ManualEntryTab::start_bootstrap() {
    auto calls = entry();
    if (!calls) return;
    launch_worker([self = this, calls = std::move(*calls)](const JobHandle& job) {
        const workflows::ManualEntryOutcome loaded = calls.bootstrap(job.stop());
        if (loaded.cancelled) return;
        // Errors are posted too, since an answer and an error are handled independently in
        // apply_bootstrap.
        job.post([self, loaded] { self->apply_bootstrap(loaded.answer, loaded.error); });
    });
}

void ManualEntryTab::apply_bootstrap(const ordered_json& answer, const std::string& error) {
    // Set on failure as well: it tells that the attempt has ended, not that it succeeded.
    bootstrap_done_ = true;
    if (answer.is_object()) {
        // Falls back list by list to the data already loaded. If the answer has subjects but its
        // product list is empty, the new subjects are used with the present products.
        auto list_or = [&answer](const char* key, const ordered_json& cached) {
            ordered_json list = platform::array_of(answer, key);
            return list.empty() ? cached : list;
        };
        set_reference_lists(list_or("subjects", subjects_), list_or("products", products_),
                            list_or("qrcodes", qrcodes_));
        ai_quota_->setText(qs(manual_entry_ai_quota_text(platform::object_of(answer, "ai_policy"))));
    }
    if (!error.empty()) ai_status_->setText(QStringLiteral("基础资料同步失败：") + qs(error));
}

// Without a message box hook the message is dropped, and the calling code carries on as if it had
// been shown.
void ManualEntryTab::show_box(MessageKind kind, const QString& title, const QString& text) {
    if (context_.services && context_.services->message_box)
        context_.services->message_box(window(), kind, title, text);
}

}  // namespace vantora::ui
