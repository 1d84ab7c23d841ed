/*
 * Runs the list of pending invoice requests: builds the widgets, reads rows from the store into
 * the table model, and turns clicks, keys and buttons into checks, edits, approvals and deletions.
 * Approvals are queued in the store directly, while saves and deletions run as jobs whose results
 * come back through handle_request_message, which refreshes the list and then shows the outcome.
 * The focused request is remembered by id in selected_id_, so it survives rows moving; the check
 * marks live in the model. Reloads, refreshes and arrivals end in list_changed, which rewrites the
 * status line, so a more specific text has to be set after them.
 */
#include "ui/review/review_section.h"

#include "invoice_rules/review_payload.h"
#include "platform/diagnostic_log.h"
#include "platform/json_fields.h"
#include "sync/section_jobs.h"
#include "sync/ui_messages.h"
#include "ui/common/column_fit.h"
#include "ui/common/progress_row.h"
#include "ui/common/qt_text.h"
#include "ui/common/style.h"
#include "ui/common/window_helpers.h"
#include "workflows/request_review.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace vantora::ui {

using nlohmann::ordered_json;

// The order of the steps matters. build_heading empties the body layout, so it precedes everything
// that adds to it; connect_actions needs the selection model made in build_table; the final reload
// uses both the model and refused_, which build_lower_part creates.
RequestReviewSection::RequestReviewSection(QWidget* parent, const SectionContext& context)
    : ReviewSection(parent), context_(context) {
    QLabel* status = build_heading();
    build_toolbar();
    build_filter_row();
    QWidget* table_frame = build_table();
    build_lower_part(table_frame, status);
    connect_actions();
    refresh_review_subject_filter_controls();
    reload_request_list();
}

// The base frame's title stays on top, as in every tab; its status line, returned, goes under
// the table.
QLabel* RequestReviewSection::build_heading() {
    // Deleting a QLayoutItem leaves its widget alive, so both labels stay usable after the layout
    // is emptied and can be added again in their new places.
    QLabel* title = findChild<QLabel*>(QStringLiteral("section_title"));
    QLabel* status = findChild<QLabel*>(QStringLiteral("review_status_line"));
    while (QLayoutItem* item = body()->takeAt(0)) delete item;
    body()->setContentsMargins(16, 16, 16, 16);
    body()->setSpacing(0);
    if (title) {
        body()->addWidget(title);
        body()->addSpacing(16);
    }
    // May be null when the base frame has no such label; build_lower_part tests for it.
    return status;
}

void RequestReviewSection::build_toolbar() {
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    counter_ = new QLabel(QStringLiteral("已选择 0 个订单"), this);
    counter_->setObjectName(QStringLiteral("review_counter"));
    top->addWidget(counter_);
    top->addStretch(1);
    refresh_progress_ = new ProgressRow(this);
    refresh_progress_->setObjectName(QStringLiteral("review_refresh_progress"));
    refresh_progress_->bar()->setFixedWidth(120);
    refresh_progress_->setContentsMargins(0, 0, 8, 0);
    top->addWidget(refresh_progress_);
    delete_ = new QPushButton(QStringLiteral("删除选中"), this);
    sync_ = new QPushButton(QStringLiteral("立即同步"), this);
    approve_ = new QPushButton(QStringLiteral("审核通过"), this);
    // 4 pixels on each side of a button leave 8 between neighbours and 4 after the last one.
    for (QPushButton* button : {delete_, sync_, approve_}) {
        top->addSpacing(4);
        top->addWidget(button);
        top->addSpacing(4);
    }
    // Nothing is checked at the start; from then on refresh_review_selection_state sets both
    // buttons by the number of checks.
    delete_->setEnabled(false);
    approve_->setEnabled(false);
    body()->addLayout(top);
    body()->addSpacing(10);
}

// Only an empty container, added now to hold its place above the table;
// refresh_review_subject_filter_controls fills it with the radio buttons and can do so again
// later.
void RequestReviewSection::build_filter_row() {
    filter_row_ = new QWidget(this);
    filter_row_->setObjectName(QStringLiteral("review_subject_filter"));
    body()->addWidget(filter_row_);
    body()->addSpacing(10);
}

// The frame is returned without being added to the body, because build_lower_part has to put the
// refused approvals above it.
QWidget* RequestReviewSection::build_table() {
    auto* table_frame = new QWidget(this);
    table_ = new QTableView(table_frame);
    table_->setObjectName(QStringLiteral("review_requests"));
    model_ = new RequestTableModel(table_);
    // A read that throws is logged and answered like a request that is gone, so no store exception
    // travels through the model into Qt's painting code.
    model_->set_record_reader([this](const std::string& id) -> std::optional<ordered_json> {
        try {
            return context_.store.get_request(id);
        } catch (const std::exception&) {
            platform::diagnostic_caught("ui", "review: listed request unreadable");
            return std::nullopt;
        }
    });
    // Comes before the column widths, which need the model's columns, and before connect_actions:
    // setModel gives the view a new selection model, so a later call would leave that connection
    // on the old one.
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The view's selection marks just the one focused row; picking several requests is done with
    // the model's check marks.
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->setShowGrid(false);
    table_->setCornerButtonEnabled(false);
    table_->verticalHeader()->hide();
    // Fixed row heights keep a reset of thousands of rows from measuring each one.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(TABLE_ROW_HEIGHT);
    QHeaderView* header = table_->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setHighlightSections(false);
    header->setSectionsClickable(true);
    // The index in REVIEW_COLUMNS is the column number. Its first entry is the check column, which
    // eventFilter tests for as column 0.
    for (int i = 0; i < static_cast<int>(REVIEW_COLUMNS.size()); ++i) {
        table_->setColumnWidth(i, REVIEW_COLUMNS[static_cast<size_t>(i)].width);
    }
    attach_tree_scrollbars(table_frame, table_);
    bind_tree_column_width_persistence(context_.store, table_, "review.requests");
    fit_columns_to_view(table_, column_fits(REVIEW_COLUMNS));
    return table_frame;
}

// The refused approvals, the table and the status line under it.
void RequestReviewSection::build_lower_part(QWidget* table_frame, QLabel* status) {
    // The callback reloads the list, and reload_request_list in turn reloads this panel, so the
    // panel's code must allow for being reloaded from inside its own callback.
    refused_ = new RefusedApprovalsPanel(
        context_.store,
        [this] {
            reload_request_list();
            if (context_.sync_and_refresh_async) context_.sync_and_refresh_async();
        },
        this);
    body()->addWidget(refused_);
    // The stretch factor gives the table the spare height of the section.
    body()->addWidget(table_frame, 1);
    body()->addSpacing(8);
    if (status) {
        set_named_style(status, "");
        status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        body()->addWidget(status);
    }
}

void RequestReviewSection::connect_actions() {
    // Page keys and the like move the focus too; the remembered request follows it.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // id_at indexes the rows without a bounds check, so the row is tested here first.
                if (current.isValid() && current.row() < model_->rowCount())
                    selected_id_ = model_->id_at(current.row());
            });
    // Keys reach the table itself, but mouse events reach the viewports of the scroll areas, so
    // the rows and the headings each need their own filter.
    table_->installEventFilter(this);
    table_->viewport()->installEventFilter(this);
    table_->horizontalHeader()->viewport()->installEventFilter(this);

    connect(delete_, &QPushButton::clicked, this, [this] { delete_selected_requests(); });
    connect(approve_, &QPushButton::clicked, this, [this] { queue_selected_approval(); });
    connect(sync_, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, hence the test here and at the other uses of this
        // callback.
        if (context_.sync_and_refresh_async) context_.sync_and_refresh_async();
    });
}

// The editors are opened on window(), not on this section, so they can still be there when it
// goes. Their save handler captures this section, so it is cleared before close() is called.
// Editors already destroyed read as null.
RequestReviewSection::~RequestReviewSection() {
    for (const auto& editor : editors_) {
        if (!editor) continue;
        editor->set_save_handler({});
        editor->close();
    }
}

// Without a hook no box is shown and a question counts as answered yes, so a deletion goes ahead;
// the other kinds return false, which their callers here ignore. A null parent falls back to the
// section's window.
bool RequestReviewSection::show_box(QWidget* parent, MessageKind kind, const QString& title,
                                    const QString& text) {
    const auto& hook = (*context_.services).message_box;
    return hook ? hook(parent ? parent : window(), kind, title, text) : kind == MessageKind::question;
}

// ---------------------------------------------------------------- subject filter

void RequestReviewSection::refresh_review_subject_filter_controls() {
    try {
        // filter_value_ is shared with on_review_subject_filter_changed, which writes it to the
        // store.
        rebuild_subject_filter_radios(filter_row_, context_.store, REVIEW_SUBJECT_FILTER_KEY, filter_value_,
                                      [this] { on_review_subject_filter_changed(); });
    } catch (const std::exception& error) {
        set_status_line(qs(error.what()));
    }
}

void RequestReviewSection::refresh_subject_filter() {
    refresh_review_subject_filter_controls();
    reload_request_list();
}

// An empty result means no filter: apply_request_arrivals then accepts requests of every subject.
std::string RequestReviewSection::review_subject_filter_id() const {
    return subject_filter_query_id(context_.store, REVIEW_SUBJECT_FILTER_KEY);
}

void RequestReviewSection::on_review_subject_filter_changed() {
    try {
        context_.store.set_setting(REVIEW_SUBJECT_FILTER_KEY,
                                   filter_value_.empty() ? SUBJECT_FILTER_ALL : filter_value_);
    } catch (const std::exception& error) {
        set_status_line(qs(error.what()));
    }
    // The checks go before the reload, because load_requests_to_listbox carries over those still
    // listed; otherwise approve or delete could act on requests checked under the previous filter.
    model_->set_all_checked(false);
    reload_request_list();
    if (context_.sync_and_refresh_async) context_.sync_and_refresh_async();
}

// ---------------------------------------------------------------- list

std::optional<std::vector<store::RequestListRow>> RequestReviewSection::read_request_rows() {
    try {
        return context_.store.list_request_rows(review_subject_filter_id());
    } catch (const std::exception& error) {
        // The list keeps what it showed; the reason goes to the status line.
        set_status_line(qs(error.what()));
        // Not the same as an empty vector: that one clears the list, while nullopt makes the
        // callers leave the rows alone and skip list_changed, which would overwrite the reason in
        // the status line.
        return std::nullopt;
    }
}

// Replaces all rows with one model reset; refresh_request_list applies only the differences.
void RequestReviewSection::reload_request_list() {
    refused_->reload();
    if (auto rows = read_request_rows()) load_requests_to_listbox(std::move(*rows));
}

void RequestReviewSection::load_requests_to_listbox(std::vector<store::RequestListRow> rows) {
    // A copy, since checked_ids returns a reference to the model's own set, and set_rows would
    // otherwise read from the set it is changing.
    const std::unordered_set<std::string> checked = model_->checked_ids();
    // Taken before the move, after which the vector's size can no longer be relied on.
    const size_t read = rows.size();
    model_->set_rows(std::move(rows), checked);
    list_changed(read);
}

void RequestReviewSection::refresh_request_list() {
    refused_->reload();  // a pass may have ended an approval the cloud keeps refusing
    auto rows = read_request_rows();
    if (!rows) return;
    const size_t read = rows->size();
    model_->apply_rows(std::move(*rows));
    list_changed(read);
}

// Touches only the rows of the arrived ids. With filter A, a pending request of subject A is
// updated or inserted; one that is now "synced", one of subject B and one no longer in the store
// leave the list.
void RequestReviewSection::apply_request_arrivals(const std::vector<records::InvoiceRequest>& arrived) {
    std::vector<std::string> ids;
    for (const auto& request : arrived) ids.push_back(request.id);
    std::vector<store::RequestListRow> rows;
    std::string filter;
    // Both reads finish before the first row is changed, so a failing store leaves the list as it
    // was.
    try {
        rows = context_.store.get_request_rows(ids);
        filter = review_subject_filter_id();
    } catch (const std::exception& error) {
        set_status_line(qs(error.what()));
        return;
    }
    std::unordered_set<std::string> found;
    for (auto& row : rows) {
        // Has to come before the row is moved into the model, which may take its id along.
        found.insert(row.id);
        const bool shown =
            row.local_status != "synced" && (filter.empty() || row.invoice_subject_id == filter);
        model_->apply_row(std::move(row), shown);
    }
    for (const auto& id : ids) {
        // Only the id counts here: with shown false the request leaves the list, so the other
        // fields stay empty.
        if (!found.count(id)) model_->apply_row(store::RequestListRow{id, {}, {}, 0, {}, {}}, false);
    }
    // The arrivals are just a part of the list, so the total comes from the model.
    list_changed(static_cast<size_t>(model_->rowCount()));
}

// Takes the number of rows for the status line, then restores the focus: to the remembered request
// if it is still listed, otherwise to the first row; an empty list clears the remembered id.
void RequestReviewSection::list_changed(size_t read) {
    set_status_line(
        QStringLiteral("待审核: %1 条   |   网络空闲时等待中...").arg(static_cast<qulonglong>(read)));
    refresh_review_selection_state();
    const int row = model_->row_of(selected_id_);
    if (row >= 0) {
        // focus_row also scrolls, so it is skipped when the view already stands on the right row;
        // a refresh then leaves the user's scroll position alone.
        if (table_->selectionModel()->currentIndex().row() != row) focus_row(row);
    } else if (model_->rowCount() > 0) {
        focus_row(0);
    } else {
        selected_id_.clear();
    }
}

// Nothing here listens to the model for changed checks, so the counter and buttons are current
// only after this has run. The toggles call it directly, list loads through list_changed.
void RequestReviewSection::refresh_review_selection_state() {
    const auto count = static_cast<qulonglong>(model_->checked_ids().size());
    counter_->setText(QStringLiteral("已选择 %1 个订单").arg(count));
    approve_->setEnabled(count > 0);
    delete_->setEnabled(count > 0);
}

void RequestReviewSection::toggle_request_selection(const std::string& id) {
    model_->toggle(id);
    refresh_review_selection_state();
}

void RequestReviewSection::toggle_all_review_selection() {
    // A partly checked list counts as not all checked: with 3 of 5 checked the first call checks
    // all 5 and the next clears them.
    model_->set_all_checked(!model_->all_checked());
    refresh_review_selection_state();
}

void RequestReviewSection::focus_row(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    const QModelIndex index = model_->index(row, 0);
    table_->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table_->scrollTo(index);
    // Setting the current index normally does this through currentRowChanged, but that signal
    // stays silent when the row number is unchanged, even if another request now stands there.
    selected_id_ = model_->id_at(row);
}

// -1 when the remembered request is not listed; callers test for it before using id_at, which does
// not check.
int RequestReviewSection::focused_row() const { return model_->row_of(selected_id_); }

// Returning true consumes the event, so the view's own handling does not run; false passes it on.
bool RequestReviewSection::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == table_->horizontalHeader()->viewport()) {
        // Qt sends the second press of a quick pair as a double click instead of a press, so both
        // types count and each of two fast clicks toggles.
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                // A press on a column border resizes the column; only the heading itself checks all.
                QHeaderView* header = table_->horizontalHeader();
                const int x = mouse->position().toPoint().x();
                const int section = header->logicalIndexAt(x);
                const int margin = header->style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, header);
                if (section >= 0) {
                    // Example with a grip margin of 4 and a column at 54, 210 wide: x = 57 gives
                    // offset 3 and x = 260 gives 206, both on a border and left to the header for
                    // resizing, while x = 60 toggles. The first column has no border on its left,
                    // so its left edge toggles too.
                    const int offset = x - header->sectionViewportPosition(section);
                    if ((offset <= margin && section > 0) || offset >= header->sectionSize(section) - margin)
                        return false;
                }
                toggle_all_review_selection();
                table_->setFocus();
                return true;
            }
        }
        return false;
    }
    if (watched == table_->viewport()) {
        if (type == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) return false;
            table_->setFocus();
            const QModelIndex index = table_->indexAt(mouse->position().toPoint());
            // A press below the last row hits no index and leaves the focused request as it is.
            if (index.isValid()) {
                focus_row(index.row());
                if (index.column() == 0) toggle_request_selection(model_->id_at(index.row()));
            }
            // Consumed off the rows as well, so the view's own press handling cannot change the
            // selection.
            return true;
        }
        if (type == QEvent::MouseButtonDblClick) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) return false;
            const QModelIndex index = table_->indexAt(mouse->position().toPoint());
            // A double click below the rows opens the focused request; with none focused the row
            // is -1 and nothing opens.
            const int row = index.isValid() ? index.row() : focused_row();
            if (row >= 0) open_request_editor(model_->id_at(row));
            return true;
        }
        // Swallows moves with a button held, so dragging over the rows does not carry the
        // selection along.
        if (type == QEvent::MouseMove && static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton)
            return true;
        return false;
    }
    if (watched == table_ && type == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
            case Qt::Key_Space: {
                const int row = focused_row();
                if (row >= 0) toggle_request_selection(model_->id_at(row));
                return true;
            }
            case Qt::Key_Up:
            case Qt::Key_Down: {
                // Tested first because std::clamp is undefined when its upper bound, here -1, lies
                // below the lower one.
                if (model_->rowCount() == 0) return true;
                const int current = std::max(0, focused_row());
                const int next = key->key() == Qt::Key_Up ? current - 1 : current + 1;
                // The ends do not wrap: in a list of 5, Down on row 4 asks for 5 and stays on 4,
                // and Up on row 0 stays on 0.
                focus_row(std::clamp(next, 0, model_->rowCount() - 1));
                return true;
            }
            case Qt::Key_Return:
            case Qt::Key_Enter: {
                const int row = focused_row();
                if (row >= 0) open_request_editor(model_->id_at(row));
                return true;
            }
            default:
                // Page keys and the rest go to the view; selected_id_ follows through the
                // currentRowChanged connection.
                return false;
        }
    }
    return ReviewSection::eventFilter(watched, event);
}

// ---------------------------------------------------------------- approve and delete

std::optional<ordered_json> RequestReviewSection::find_request(const std::string& id) const {
    try {
        // The stored request is preferred because a listed row may have been decoded earlier and
        // hold older content.
        if (auto stored = context_.store.get_request(id)) return stored;
    } catch (const std::exception&) {
        // The listed copy serves when the store cannot be read.
    }
    // Reached after a failed read and also when the store no longer has the request; record_at
    // then gives what the row had decoded, or an empty record with the listed status.
    if (const int row = model_->row_of(id); row >= 0) return model_->record_at(row);
    return std::nullopt;
}

void RequestReviewSection::queue_selected_approval() {
    const std::vector<std::string> ids = model_->checked_in_order();
    if (ids.empty()) {
        show_box(window(), MessageKind::warning, QStringLiteral("请选择申请"),
                 QStringLiteral("请先选择一条或多条待审核订单。"));
        return;
    }
    QString failure;
    for (const auto& id : ids) {
        auto request = find_request(id);
        if (!request) continue;
        // Each request has its own try, so one failure does not stop the rest: if the second of
        // three throws, the first and third are still queued. Only the first error is kept for the
        // box.
        try {
            context_.store.queue_approval(id, invoice_rules::build_review_payload(*request));
        } catch (const std::exception& error) {
            if (failure.isEmpty()) failure = qs(error.what());
        }
    }
    // Cleared before the reload, which would otherwise carry over the checks of requests that stay
    // listed.
    model_->set_all_checked(false);
    reload_request_list();
    if (!failure.isEmpty()) {
        // Set after the reload, since list_changed has just written the waiting count to the
        // status line.
        set_status_line(failure);
        show_box(window(), MessageKind::error, QStringLiteral("审核失败"), failure);
    } else {
        set_status_line(QStringLiteral("已将 %1 个订单加入审核队列，正在同步服务器。").arg(ids.size()));
    }
    if (context_.sync_and_refresh_async) context_.sync_and_refresh_async();
}

void RequestReviewSection::delete_selected_requests() {
    const std::vector<std::string> ids = model_->checked_in_order();
    if (ids.empty()) {
        show_box(window(), MessageKind::warning, QStringLiteral("请选择申请"),
                 QStringLiteral("请先选择一条或多条待审核订单。"));
        return;
    }
    const auto n = static_cast<qulonglong>(ids.size());
    if (!show_box(window(), MessageKind::question, QStringLiteral("确认删除"),
                  QStringLiteral("确定删除选中的 %1 个待审核订单？删除后不会生成开票任务。").arg(n))) {
        return;
    }
    if (!context_.build_api) return;
    set_status_line(QStringLiteral("正在删除 %1 个待审核订单，请稍候。").arg(n));
    // Guards against a second click while the job runs. refresh_review_selection_state sets the
    // button again from the check count, on the next check or list change as well as after the
    // result.
    delete_->setEnabled(false);
    // The job holds its own copies of the ids and a RequestReview, but not this section: it runs
    // on a worker thread and may still be busy when the section is gone.
    const bool started = start_job(
        [ids, review = workflows::RequestReview(context_.store, context_.build_api)](const JobHandle& job) {
            const auto outcome = review.remove(ids, job.stop());
            if (outcome.first_error.empty()) {
                post_result(job, sync::RequestsDeleted{outcome.deleted});
                return;
            }
            // If nothing was deleted the first error stands alone; if, say, 3 of 5 were, the text
            // gives that count followed by the error.
            const std::string message = outcome.deleted == 0
                                            ? outcome.first_error
                                            : "已删除 " + std::to_string(outcome.deleted) +
                                                  " 个订单，部分删除失败：" + outcome.first_error;
            post_result(job, sync::RequestsDeleteFailed{outcome.deleted, message});
        });
    // Going through the normal failure path also refreshes the list, which brings the delete
    // button back.
    if (!started) handle_request_message(sync::RequestsDeleteFailed{0, SERVER_NO_RESPONSE_MESSAGE});
}

// False when there is no job runner, no API factory, or the runner does not accept the job. No
// result message comes from a job that did not start, so callers must report the failure
// themselves.
bool RequestReviewSection::start_job(std::function<void(const JobHandle&)> work) {
    return context_.jobs && context_.build_api && context_.jobs->run(this, std::move(work));
}

// Worker results come back on the interface thread as the message they stand for. The
// request id travels in the message, so `this` is only touched there, while the section lives.
void RequestReviewSection::post_result(const JobHandle& job, sync::RequestResult result) {
    // The handle's receiver is this section: the call runs only while it exists.
    job.post([job, result = std::move(result)] {
        auto* self = static_cast<RequestReviewSection*>(job.receiver());
        self->handle_request_message(result);
        // Emitted after the outcome has been handled, and only for a save with approval; approvals
        // queued from the list do not pass through here.
        if (std::holds_alternative<sync::RequestApproved>(result)) emit self->request_approved();
    });
}

// ---------------------------------------------------------------- editor and saves

RequestEditor* RequestReviewSection::open_request_editor(const std::string& id) {
    auto request = find_request(id);
    if (!request) return nullptr;
    auto* editor = new RequestEditor(context_.store, (*context_.services), *request, {}, window());
    // The editor can be closed and destroyed before its save returns; the QPointer then reads as
    // null instead of dangling.
    QPointer<RequestEditor> guard(editor);
    // The handler keeps its own copy of the id, because the argument can refer to a string inside
    // a model row that a later list change removes.
    editor->set_save_handler([this, id, guard](const ordered_json& payload, bool approve_after_save) {
        // Registered before the worker starts; a newer save of the same request replaces it.
        in_flight_[id] = InFlightSave{guard, approve_after_save};
        save_request_async(id, payload, approve_after_save);
    });
    // Entries of destroyed editors are dropped on each opening, so the list does not grow with
    // every editor ever opened.
    editors_.erase(std::remove_if(editors_.begin(), editors_.end(), [](const auto& e) { return e.isNull(); }),
                   editors_.end());
    editors_.push_back(guard);
    editor->show();
    editor->raise();
    return editor;
}

void RequestReviewSection::save_request_async(const std::string& id, const ordered_json& payload,
                                              bool approve_after_save) {
    const bool started = start_job(
        [id, payload, approve_after_save,
         review = workflows::RequestReview(context_.store, context_.build_api)](const JobHandle& job) {
            const auto outcome = review.save(id, payload, approve_after_save, job.stop());
            if (!outcome) return;  // the login ended meanwhile
            // visit unpacks whichever result the save returned, so that it can be passed on as the
            // RequestResult that post_result takes.
            std::visit([&job](const auto& result) { post_result(job, result); }, *outcome);
        });
    // Like a worker's result, the failure arrives queued: the editor first sees its save start.
    if (!started)
        post_to_interface(this, [this, id] {
            handle_request_message(sync::RequestSaveFailed{id, SERVER_NO_RESPONSE_MESSAGE});
        });
}

void RequestReviewSection::finish_request_editor_save(const std::string& id, bool success,
                                                      const QString& message, bool close_dialog) {
    QPointer<RequestEditor> editor;
    if (auto it = in_flight_.find(id); it != in_flight_.end()) {
        editor = it->second.editor;
        // Erased before a box is shown: a modal box can run its own event loop, and a new save
        // registered during that time must not be removed here.
        in_flight_.erase(it);
    }
    if (editor) {
        editor->set_saving_status(message);
        // After a failure the editor stays open with its buttons enabled again, so the user can
        // retry without retyping.
        if (!success) editor->set_buttons_enabled(true);
    }
    QWidget* owner = editor ? static_cast<QWidget*>(editor.data()) : window();
    if (success) {
        show_box(owner, MessageKind::information, QStringLiteral("保存成功"), message);
        // Tested again because the editor may have been destroyed while the box was open.
        if (close_dialog && editor) editor->close();
    } else {
        show_box(owner, MessageKind::error, QStringLiteral("保存失败"), message);
    }
}

// Counts overlapping refreshes: two starts give 2, the first end leaves 1 and the bar busy, the
// second gives 0 and finishes it. An end without a start stays at 0, so it cannot cancel out the
// next start.
void RequestReviewSection::show_pending_refresh(bool running) {
    // A section built while a refresh ran hears only its end.
    refreshes_running_ = std::max(0, refreshes_running_ + (running ? 1 : -1));
    if (refreshes_running_ > 0)
        refresh_progress_->show_busy(QStringLiteral("正在刷新待审核列表..."));
    else
        refresh_progress_->finish();
}

void RequestReviewSection::handle_request_message(const sync::RequestResult& result) {
    // Comes first because it rewrites the status line, which show_result then replaces with the
    // outcome.
    refresh_request_list();
    // The type of the message picks the show_result overload, so a new alternative in
    // RequestResult needs an overload here to compile.
    std::visit([this](const auto& r) { show_result(r); }, result);
}

void RequestReviewSection::show_save_failure(const std::string& request_id, const QString& shown,
                                             const QString& box_title) {
    set_status_line(shown);
    // A failure that names no request belongs to the first editor waiting for a result.
    const std::string id = request_id.empty() && !in_flight_.empty() ? in_flight_.begin()->first : request_id;
    if (!id.empty()) {
        finish_request_editor_save(id, false, shown, false);
    } else {
        // box_title is used on this path only; with an id the box comes from
        // finish_request_editor_save under its own title.
        show_box(window(), MessageKind::error, box_title, shown);
    }
}

void RequestReviewSection::show_result(const sync::RequestSaved& result) {
    const QString done = QStringLiteral("订单信息成功同步到服务器。");
    set_status_line(done);
    finish_request_editor_save(result.request_id, true, done, true);
}

void RequestReviewSection::show_result(const sync::RequestSaveMismatch& result) {
    const QString mismatch = QStringLiteral("服务器返回的数据与本次保存不一致，本地未修改，请稍后重试。");
    set_status_line(mismatch);
    // Handled as a failure: the editor stays open with what the user entered.
    finish_request_editor_save(result.request_id, false, mismatch, false);
}

void RequestReviewSection::show_result(const sync::RequestSaveFailed& result) {
    show_save_failure(
        result.request_id,
        result.message.empty() ? QString::fromUtf8(SERVER_NO_RESPONSE_MESSAGE) : qs(result.message),
        QStringLiteral("保存失败"));
}

void RequestReviewSection::show_result(const sync::RequestApproved& result) {
    const QString done = QStringLiteral("订单已保存并审核通过。");
    set_status_line(done);
    finish_request_editor_save(result.request_id, true, done, true);
}

void RequestReviewSection::show_result(const sync::RequestApproveFailed& result) {
    show_save_failure(result.request_id,
                      result.message.empty() ? QStringLiteral("审核失败，请稍后重试。") : qs(result.message),
                      QStringLiteral("审核失败"));
}

void RequestReviewSection::show_result(const sync::RequestsDeleted& result) {
    // Success needs no box; the deleted rows have already left the list through the refresh in
    // handle_request_message.
    set_status_line(QStringLiteral("已删除 %1 个待审核订单。").arg(result.count));
}

void RequestReviewSection::show_result(const sync::RequestsDeleteFailed& result) {
    // The count in the result is not shown separately, because the worker has already put it into
    // the message when some deletions succeeded.
    const QString shown =
        result.message.empty() ? QStringLiteral("删除失败，请稍后重试。") : qs(result.message);
    set_status_line(shown);
    show_box(window(), MessageKind::error, QStringLiteral("删除失败"), shown);
}

}  // namespace vantora::ui
