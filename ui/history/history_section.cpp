/*
 * Shows finished invoice orders page by page, with search, a subject filter, resending by mail, a
 * 30-day pull from the server and a detail dialog. Each change of filter, search or page ends in
 * one reload, which fills the page list, the id map and the table model from the same query, so a
 * clicked row leads back to its task. Pulls and sends can run on background jobs and hand their
 * results back to the interface thread. The tab's widgets must all exist before the first reload,
 * which the constructor starts as its last step.
 */
#include "ui/history/history_section.h"

#include "invoice_rules/line_rules.h"
#include "platform/diagnostic_log.h"
#include "platform/json_fields.h"
#include "sync/section_jobs.h"
#include "ui/common/background_jobs.h"
#include "ui/common/progress_row.h"
#include "ui/common/qt_text.h"
#include "ui/common/standard_dialogs.h"
#include "ui/common/style.h"
#include "ui/common/task_rows.h"
#include "ui/common/window_helpers.h"
#include "workflows/request_review.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace vantora::ui {

using nlohmann::ordered_json;

namespace {

// Gives UTF-8, the counterpart of qs for text that goes to the store and the workflows.
std::string us(const QString& text) { return text.toStdString(); }

// The click filter takes the last entry of HISTORY_COLUMNS for the resend cell, so a column added
// after it would receive the resend clicks instead.
constexpr int OPERATION_COLUMN = static_cast<int>(HISTORY_COLUMNS.size()) - 1;

// Shared by the orders table and the dialog's item table. Column widths stay adjustable by hand
// and the last column is not stretched, so a width is what was set; row heights are fixed.
void set_up_table(QTableView* view) {
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setWordWrap(false);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(TABLE_ROW_HEIGHT);
    view->horizontalHeader()->setStretchLastSection(false);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
}

// Amounts may arrive as text or as JSON numbers: "2.50" is returned as it stands and the number 2
// becomes "2". A missing key, null, a boolean or a nested value gives an empty string.
std::string item_text(const ordered_json& item, const char* key) {
    auto it = item.find(key);
    if (it == item.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return {};
}

// A click on the operation cell resends and must neither select the row nor open the details.
class OperationClickFilter : public QObject {
  public:
    // The view becomes the parent and so deletes the filter, which keeps view_ valid for as long
    // as the filter receives events.
    OperationClickFilter(QTableView* view, std::function<void(int)> click, std::function<void(int)> open)
        : QObject(view), view_(view), click_(std::move(click)), open_(std::move(open)) {}

  protected:
    // Returning true keeps the event from the view, so a press on the resend cell neither selects
    // nor opens anything. Other buttons and event types pass through untouched.
    bool eventFilter(QObject*, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        // The filter sits on the viewport, so the mouse position is already in the coordinates
        // indexAt expects.
        const QModelIndex index = view_->indexAt(mouse->position().toPoint());
        if (index.isValid() && index.column() == OPERATION_COLUMN) {
            // A double click arrives as a press followed by a double-click event. Only the press
            // resends; the second event is swallowed, so double-clicking the cell sends one mail
            // and not two.
            if (type == QEvent::MouseButtonPress) click_(index.row());
            return true;
        }
        if (type == QEvent::MouseButtonDblClick) {
            // A double click on the empty area below the rows opens the current row, if there is
            // one.
            const QModelIndex target = index.isValid() ? index : view_->currentIndex();
            if (target.isValid()) open_(target.row());
            return true;
        }
        return false;
    }

  private:
    QTableView* view_;
    std::function<void(int)> click_;
    std::function<void(int)> open_;
};

}  // namespace

// Maps the text shown in the search combobox to the store's field name. A label that is not in the
// table falls back to the buyer name, so a search always has a field.
std::string history_search_field(std::string_view label) {
    for (const auto& [shown, field] : HISTORY_SEARCH_FIELDS)
        if (shown == label) return std::string(field);
    return "buyer_name";
}

void HistoryOrdersTab::focus_search() {
    keyword_->setFocus(Qt::ShortcutFocusReason);
    // Selecting the old keyword lets the next typed character replace it.
    keyword_->selectAll();
}

// ---- rows ----

HistoryTableModel::HistoryTableModel(QObject* parent)
    : TaskRowsModel(
          {HISTORY_COLUMNS.begin(), HISTORY_COLUMNS.end()},
          [](const store::TaskRecord& task) {
              // Starts from the cell values of task_table_values and then sets the cells
              // particular to this table; the operation cell carries the same text on each row.
              auto values = task_table_values(task);
              values["finished_at"] = values["updated_at"];  // the finish time, else the last update
              values["operation"] = HISTORY_RESEND_CELL;
              return values;
          },
          parent) {}

// ---- the tab ----

HistoryOrdersTab::HistoryOrdersTab(QWidget* parent, const SectionContext& context, HistoryTabOptions options)
    : HistorySection(parent), context_(context), options_(std::move(options)), self_(this) {
    // The base shows a title and a stretch; this tab lays out its own.
    while (QLayoutItem* item = body()->takeAt(0)) {
        // takeAt hands over the layout item but not its widget, which stays a child of the page
        // and would still be drawn, hence the hide before the item is deleted.
        if (item->widget()) item->widget()->hide();
        delete item;
    }
    body()->setContentsMargins(16, 16, 16, 16);
    build_heading();
    filter_row_ = new QWidget(this);
    filter_row_->setObjectName(QStringLiteral("history_subject_filter"));
    body()->addWidget(filter_row_);
    build_search_row();
    build_table();
    // Must stay last: it ends in refresh(true), which reads the search field and keyword and
    // writes to the model and the page status created by the calls above.
    refresh_subject_filter_controls();
}

// The title with the 30-day pull and the settings, and the pull's progress under it.
void HistoryOrdersTab::build_heading() {
    auto* title_row = new QHBoxLayout();
    auto* title = new QLabel(QStringLiteral("历史订单"), this);
    set_named_style(title, style::TITLE);
    title_row->addWidget(title);
    title_row->addStretch(1);
    pull_ = new QPushButton(QStringLiteral("从服务器同步最近30天历史任务"), this);
    auto* settings = new QPushButton(QStringLiteral("设置"), this);
    title_row->addWidget(pull_);
    title_row->addWidget(settings);
    body()->addLayout(title_row);
    pull_progress_ = new ProgressRow(this);
    pull_progress_->setObjectName(QStringLiteral("history_pull_progress"));
    body()->addWidget(pull_progress_);
    connect(pull_, &QPushButton::clicked, this, [this] { sync_recent_history_tasks(); });
    connect(settings, &QPushButton::clicked, this, [this] { open_history_settings(); });
}

// The search, the page status and the page buttons.
void HistoryOrdersTab::build_search_row() {
    auto* search_row = new QHBoxLayout();
    search_row->addWidget(new QLabel(QStringLiteral("搜索"), this));
    field_ = new QComboBox(this);
    // The entries come from the table that history_search_field searches, so the text picked here
    // always maps back to its field.
    for (const auto& [shown, field] : HISTORY_SEARCH_FIELDS) field_->addItem(qs(shown));
    field_->setMinimumContentsLength(10);
    search_row->addWidget(field_);
    keyword_ = new QLineEdit(this);
    keyword_->setObjectName(QStringLiteral("history_keyword"));
    // Thirty characters where the window allows; at its smallest the row must still fit.
    const int digit = QFontMetrics(keyword_->font()).horizontalAdvance(QLatin1Char('0'));
    // With a digit 7 pixels wide the box ranges from 7 * 8 + 12 = 68 to 7 * 30 + 12 = 222 pixels.
    keyword_->setMinimumWidth(digit * 8 + 12);
    keyword_->setMaximumWidth(digit * 30 + 12);
    search_row->addWidget(keyword_, 1);
    auto* search = new QPushButton(QStringLiteral("搜索"), this);
    auto* clear = new QPushButton(QStringLiteral("清空"), this);
    search_row->addWidget(search);
    search_row->addWidget(clear);
    search_row->addStretch(1);
    page_status_ = new QLabel(this);
    page_status_->setObjectName(QStringLiteral("history_page_status"));
    search_row->addWidget(page_status_);
    auto* next = new QPushButton(QStringLiteral("下一页"), this);
    auto* previous = new QPushButton(QStringLiteral("上一页"), this);
    search_row->addWidget(next);
    search_row->addWidget(previous);
    body()->addLayout(search_row);
    // Typing alone does not query. But refresh reads the box whenever it runs, so a change of
    // subject or a finished pull also applies a keyword that was typed and not yet submitted.
    connect(keyword_, &QLineEdit::returnPressed, this, [this] { refresh(true); });
    connect(search, &QPushButton::clicked, this, [this] { refresh(true); });
    connect(clear, &QPushButton::clicked, this, [this] { clear_search(); });
    connect(next, &QPushButton::clicked, this, [this] { next_page(); });
    connect(previous, &QPushButton::clicked, this, [this] { previous_page(); });
}

void HistoryOrdersTab::build_table() {
    auto* table_frame = new QWidget(this);
    table_ = new QTableView(table_frame);
    table_->setObjectName(QStringLiteral("history_orders"));
    model_ = new HistoryTableModel(table_);
    table_->setModel(model_);
    set_up_table(table_);
    // Needs the model set above, because the header has no sections to size until it knows the
    // columns.
    for (size_t c = 0; c < HISTORY_COLUMNS.size(); ++c)
        table_->setColumnWidth(static_cast<int>(c), HISTORY_COLUMNS[c].width);
    attach_tree_scrollbars(table_frame, table_);
    bind_tree_column_width_persistence(context_.store, table_, "history.orders");
    fit_columns_to_view(table_, column_fits(HISTORY_COLUMNS));
    // Mouse events of an item view go to its viewport, so the filter is installed there and not on
    // the table itself.
    table_->viewport()->installEventFilter(new OperationClickFilter(
        table_,
        [this](int row) {
            // Looks the task up by id at the time of the click, so the resend uses the record of
            // the latest reload. A row without a known id does nothing.
            auto it = tasks_by_id_.find(model_->task_id_at(row));
            if (it != tasks_by_id_.end()) resend(it->second, this);
        },
        [this](int row) { open_detail(model_->task_id_at(row)); }));
    body()->addWidget(table_frame, 1);
}

HistoryOrdersTab::~HistoryOrdersTab() = default;

// Does nothing when the context has no tasks log. Call it on the interface thread; code on other
// threads goes through the wrapper made in resend_service.
void HistoryOrdersTab::log(const QString& line) const {
    if (context_.tasks_log) context_.tasks_log(line);
}

// Messages go through the hook in the services, which must be set in the context; without a
// message_box hook nothing is shown. A null parent puts the box over the tab's window.
void HistoryOrdersTab::show_box(QWidget* parent, MessageKind kind, const QString& title,
                                const QString& text) {
    const auto& hook = (*context_.services).message_box;
    if (hook) hook(parent ? parent : window(), kind, title, text);
}

// Turns the stored marker for all subjects into the empty id that the history queries and the pull
// take.
std::string HistoryOrdersTab::subject_filter_id() const {
    return filter_value_ == SUBJECT_FILTER_ALL ? std::string() : filter_value_;
}

// The radios get filter_value_ by reference: a pick writes the new value there and then calls
// on_subject_filter_changed. If the store throws, the error is logged and the list still loads
// with the value held so far.
void HistoryOrdersTab::refresh_subject_filter_controls() {
    try {
        filter_value_ = normalized_subject_filter(context_.store, HISTORY_SUBJECT_FILTER_KEY);
        rebuild_subject_filter_radios(filter_row_, context_.store, HISTORY_SUBJECT_FILTER_KEY, filter_value_,
                                      [this] { on_subject_filter_changed(); });
    } catch (const std::exception& error) {
        log(qs(std::string(error.what())));
    }
    refresh(true);
}

// filter_value_ already holds the new choice here. A failed save is only logged, so the list
// follows the choice even if it is not remembered. An empty value is saved as the marker for all
// subjects.
void HistoryOrdersTab::on_subject_filter_changed() {
    try {
        context_.store.set_setting(HISTORY_SUBJECT_FILTER_KEY,
                                   filter_value_.empty() ? SUBJECT_FILTER_ALL : filter_value_);
    } catch (const std::exception& error) {
        log(qs(std::string(error.what())));
    }
    refresh(true);
}

// Only fills the controls; the list changes at the next refresh. An unknown label leaves the
// chosen field as it was, while the keyword is replaced either way.
void HistoryOrdersTab::set_search(const QString& label, const QString& keyword) {
    const int index = field_->findText(label);
    if (index >= 0) field_->setCurrentIndex(index);
    keyword_->setText(keyword);
}

// The chosen field and the subject filter stay as they are; only the keyword goes.
void HistoryOrdersTab::clear_search() {
    keyword_->clear();
    refresh(true);
}

QString HistoryOrdersTab::page_status() const { return page_status_->text(); }

// Counts first, because the page number has to be brought into range before the page is fetched:
// when a narrower result leaves fewer pages than page_, the last one is shown. With reset the list
// starts again at page 1. If the store throws, the error is logged and the table is emptied.
void HistoryOrdersTab::refresh(bool reset) {
    if (reset) page_ = 1;
    const std::string field = history_search_field(us(field_->currentText()));
    const std::string keyword = us(keyword_->text());
    const std::string subject = subject_filter_id();
    std::int64_t count = 0;
    std::vector<store::TaskRecord> tasks;
    try {
        count = context_.store.count_history_tasks(subject, field, keyword);
        // Rounds up: with 50 per page, 101 tasks give (101 + 49) / 50 = 3 pages and 100 give 2. No
        // tasks still count as one page, which keeps the clamp's range valid.
        const auto pages = std::max<std::int64_t>(1, (count + HISTORY_PAGE_SIZE - 1) / HISTORY_PAGE_SIZE);
        page_ = static_cast<int>(std::clamp<std::int64_t>(page_, 1, pages));
        tasks = context_.store.list_history_tasks_page(subject, field, keyword, page_, HISTORY_PAGE_SIZE);
    } catch (const std::exception& error) {
        log(qs(std::string(error.what())));
    }
    const auto pages = std::max<std::int64_t>(1, (count + HISTORY_PAGE_SIZE - 1) / HISTORY_PAGE_SIZE);
    // The page list, the id map and the model are replaced together. Clicks go from row to id to
    // task, so updating only one of them would open or resend a task other than the one shown.
    page_tasks_ = std::move(tasks);
    tasks_by_id_.clear();
    for (const auto& task : page_tasks_) tasks_by_id_[task.task_id] = task;
    model_->set_tasks(page_tasks_);
    page_status_->setText(QStringLiteral("第 %1/%2 页，共 %3 条，每页 %4 条")
                              .arg(page_)
                              .arg(pages)
                              .arg(count)
                              .arg(HISTORY_PAGE_SIZE));
}

void HistoryOrdersTab::sync_recent_history_tasks() {
    // The disabled button doubles as the mark of a running pull, so a second call returns here
    // until finish_pull enables it again.
    if (!context_.jobs || !context_.build_api || !pull_->isEnabled()) return;
    pull_->setEnabled(false);
    pull_progress_->show_busy(QStringLiteral("正在从服务器同步最近30天历史任务..."));
    // The job gets its own copies of the store, the API factory and the subject, so it does not
    // read the tab from its thread, and changing the filter meanwhile does not alter a running
    // pull.
    const bool started = context_.jobs->run(this, [store = context_.store, build_api = context_.build_api,
                                                   subject = subject_filter_id()](const JobHandle& job) {
        const sync::HistoryPullOutcome outcome =
            workflows::pull_recent_history(store, build_api, subject, job.stop());
        // The receiver is the tab passed to run above, which is why the cast holds. The outcome is
        // posted back because finish_pull touches widgets.
        job.post(
            [self = static_cast<HistoryOrdersTab*>(job.receiver()), outcome] { self->finish_pull(outcome); });
    });
    // No job means no posted result, so the button and the progress row are released here, along
    // with an error message.
    if (!started) finish_pull({0, "无法启动后台任务"});
}

void HistoryOrdersTab::finish_pull(const sync::HistoryPullOutcome& outcome) {
    // Both are reset before the outcome is looked at, so a failed pull can be tried again at once.
    // After an error the list stays as it was; only a success reloads it, from page 1.
    pull_->setEnabled(true);
    pull_progress_->finish();
    if (!outcome.error.empty()) {
        show_box(nullptr, MessageKind::error, QStringLiteral("同步失败"),
                 QStringLiteral("同步最近30天历史任务失败：") + qs(outcome.error));
        return;
    }
    refresh(true);
    const QString text = QStringLiteral("已从服务器同步最近30天历史任务 %1 条").arg(outcome.count);
    log(text);
    show_box(nullptr, MessageKind::information, QStringLiteral("同步完成"), text);
}

// Builds a fresh service for each send from the current context. A spawn given in the options
// takes precedence over the background jobs; with neither, the service receives an empty one.
workflows::InvoiceResend HistoryOrdersTab::resend_service() const {
    // The tasks log lives on the interface thread.
    auto log = [self = this, guard = self_](const std::string& line) {
        post_to_interface(guard, [self, line] { self->log(qs(line)); });
    };
    workflows::ResendSpawn spawn = options_.spawn;
    if (!spawn && context_.jobs) {
        spawn = [jobs = context_.jobs, guard = self_](std::function<void()> send) {
            if (jobs->run(guard.data(), [send](const JobHandle&) { send(); })) return;
            // Without a thread the send runs here, so its result still shows.
            platform::diagnostic_warning("ui", "history: the resend job could not start");
            send();
        };
    }
    return workflows::InvoiceResend(context_.store, context_.data_dir, context_.build_api, std::move(log),
                                    std::move(spawn), options_.send);
}

// A send ends in one of three ways: an exception is shown as a failed send, a refusal shows its
// notice, and a started send reports later through the callback.
void HistoryOrdersTab::resend(const store::TaskRecord& task, QWidget* parent) {
    // The detail dialog deletes itself on close and may be gone before the mail is out. The
    // guarded pointer turns null then, and the result appears over the tab instead.
    QPointer<QWidget> owner(parent);
    workflows::ResendStart start;
    try {
        start = resend_service().to_stored_address(
            task,
            [self = this, guard = self_, owner](bool ok, const std::string& message, const std::string& to) {
                post_to_interface(guard, [self, owner, ok, message, to] {
                    self->show_email_send_result(owner ? owner.data() : self, ok, qs(message), qs(to));
                });
            });
    } catch (const std::exception& error) {
        show_email_send_result(parent, false, qs(std::string(error.what())), {});
        return;
    }
    // A start that is refused never reaches the callback, so its notice is shown here; a refusal
    // without a notice stays silent.
    if (!start.started && start.notice)
        show_box(parent,
                 start.notice->level == workflows::ResendNotice::Level::error ? MessageKind::error
                                                                              : MessageKind::warning,
                 qs(start.notice->title), qs(start.notice->text));
}

void HistoryOrdersTab::show_email_send_result(QWidget* parent, bool ok, const QString& message,
                                              const QString& address) {
    if (ok)
        show_box(parent, MessageKind::information, QStringLiteral("发送完成"),
                 QStringLiteral("发票已发送到：") + address);
    else
        show_box(parent, MessageKind::error, QStringLiteral("发送失败"),
                 QStringLiteral("发票发送失败：") + message);
}

void HistoryOrdersTab::resend_to_changed_address(const std::string& task_id, HistoryDetailDialog* dialog) {
    QPointer<HistoryDetailDialog> owner(dialog);
    // A copy, so the send works on the task as it was when the button was pressed, even if the
    // dialog closes in the meantime.
    const store::TaskRecord task = dialog->task();
    const QString title = QStringLiteral("更改邮箱发送发票");
    const QString prompt = QStringLiteral("请输入新的消费者邮箱地址：");
    std::optional<QString> answer;
    // A prompt supplied in the options replaces the built-in one. Either returns no value when the
    // operator cancels, which ends the call without a message, unlike an address that normalizes
    // to nothing.
    if (options_.ask_text) {
        answer = options_.ask_text(dialog, title, prompt, qs(task.buyer_email));
    } else {
        answer = ask_text(dialog, title, prompt, qs(task.buyer_email));
    }
    if (!answer) return;
    const std::string address = workflows::normalized_resend_address(us(*answer));
    if (address.empty()) {
        show_box(dialog, MessageKind::warning, QStringLiteral("邮箱格式错误"),
                 QStringLiteral("请输入正确的邮箱地址。"));
        return;
    }
    const workflows::InvoiceResend resend = resend_service();
    bool hosted = false;
    try {
        // Asked before sending because the callback needs the answer to decide whether the new
        // address may be stored.
        hosted = resend.hosted();
    } catch (const std::exception& error) {
        show_email_send_result(dialog, false, qs(std::string(error.what())), {});
        return;
    }
    auto done = [self = this, guard = self_, owner, task_id, hosted](bool ok, const std::string& message,
                                                                     const std::string& to) {
        post_to_interface(guard, [self, owner, task_id, hosted, ok, message, to] {
            if (ok && !hosted) {
                // Only a delivered SMTP mail proves the new address; the hosted queue keeps the old one.
                try {
                    self->context_.store.update_task_fields(task_id, ordered_json{{"buyer_email", to}});
                    // Reads the record back so that the map and the table show what the store now
                    // holds, and patches it in place, which keeps the operator on the current
                    // page. If the page has changed meanwhile, the loop finds no match and the
                    // visible rows stay as they are.
                    if (auto stored = self->context_.store.get_task(task_id)) {
                        self->tasks_by_id_[task_id] = *stored;
                        for (auto& visible : self->page_tasks_)
                            if (visible.task_id == task_id) visible = *stored;
                        self->model_->set_tasks(self->page_tasks_);
                    }
                } catch (const std::exception& error) {
                    self->log(qs(std::string(error.what())));
                }
                // Also updates the dialog's own task, which its resend button passes on, so the
                // next plain resend from the open dialog starts from the new address.
                if (owner) owner->set_email(to);
            }
            self->show_email_send_result(owner ? static_cast<QWidget*>(owner.data()) : self, ok, qs(message),
                                         qs(to));
        });
    };
    workflows::ResendStart start;
    try {
        start = resend.to_address(task, address, done);
    } catch (const std::exception& error) {
        show_email_send_result(dialog, false, qs(std::string(error.what())), {});
        return;
    }
    if (!start.started && start.notice)
        show_box(dialog,
                 start.notice->level == workflows::ResendNotice::Level::error ? MessageKind::error
                                                                              : MessageKind::warning,
                 qs(start.notice->title), qs(start.notice->text));
}

// Works only for tasks of the loaded page and returns null for others. open() does not block, so
// the dialog is still showing on return; the pointer is valid until it closes and deletes itself.
HistoryDetailDialog* HistoryOrdersTab::open_detail(const std::string& task_id) {
    auto it = tasks_by_id_.find(task_id);
    if (it == tasks_by_id_.end()) return nullptr;
    auto* dialog = new HistoryDetailDialog(window(), context_.store, it->second);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is the context object, so the connection ends with it. The task is read at the
    // click and not captured, so an address changed in between is used.
    connect(dialog->resend_button(), &QPushButton::clicked, dialog,
            [this, dialog] { resend(dialog->task(), dialog); });
    connect(dialog->change_button(), &QPushButton::clicked, dialog,
            [this, dialog, task_id] { resend_to_changed_address(task_id, dialog); });
    dialog->open();
    return dialog;
}

void HistoryOrdersTab::open_history_settings() {
    const long long current = workflows::pdf_retention_days(context_.store);
    const QString title = QStringLiteral("历史发票文件保留设置");
    const QString prompt = QStringLiteral("自动删除多少天前的历史发票文件？");
    // The setting is wider than the spin value: 3000000000 days is shown as 2147483647 instead of
    // overflowing to a negative number.
    const int shown = static_cast<int>(std::min<long long>(current, std::numeric_limits<int>::max()));
    std::optional<int> days;
    if (options_.ask_days) {
        days = options_.ask_days(this, title, prompt, shown);
    } else {
        days = ask_int(this, title, prompt, shown, 1, std::numeric_limits<int>::max());
    }
    if (!days) return;
    // ask_int already enforces this, but a prompt from the options need not, so zero or a negative
    // number is dropped without saving.
    if (*days < 1) return;  // the dialog's minimum
    try {
        workflows::set_pdf_retention_days(context_.store, *days);
    } catch (const std::exception& error) {
        show_box(this, MessageKind::error, QStringLiteral("保存失败"), qs(std::string(error.what())));
        return;
    }
    show_box(this, MessageKind::information, QStringLiteral("已保存"),
             QStringLiteral("已设置为自动删除 %1 天前的历史发票文件。").arg(*days));
}

// ---- the detail dialog ----

HistoryDetailDialog::HistoryDetailDialog(QWidget* parent, const store::ClientStore& store,
                                         const store::TaskRecord& task)
    : QDialog(parent), task_(task) {
    setWindowTitle(QStringLiteral("历史订单详情"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);

    auto* form = new QFormLayout();
    form->setLabelAlignment(Qt::AlignRight);
    // Each label is both the visible text and the key in fields_. set_email looks up the mail row
    // by its label, so renaming it here means renaming it there too, or the lookup throws.
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"公司名称", task.buyer_name},
        {"税号", task.buyer_tax_id},
        {"邮箱", task.buyer_email},
        {"开票主体", task.invoice_subject_name},
        {"总金额", invoice_rules::format_decimal_display(task.total_amount)},
        {"发票号码", task.invoice_number},
        {"状态", task_status_label(task.status)},
        {"发票文件路径", task.local_pdf_path},
        {"失败原因", task.failure_reason},
        {"创建时间", invoice_rules::format_client_datetime(task.created_at, true)},
        {"更新时间", invoice_rules::format_client_datetime(task.updated_at, true)},
    };
    for (const auto& [label, value] : rows) {
        auto* edit = new QLineEdit(qs(value), this);
        edit->setReadOnly(true);
        // Room for 78 digits: at 7 pixels each that is 7 * 78 + 12 = 558 pixels.
        edit->setMinimumWidth(QFontMetrics(edit->font()).horizontalAdvance(QLatin1Char('0')) * 78 + 12);
        form->addRow(QString::fromUtf8(label), edit);
        fields_[QString::fromUtf8(label)] = edit;
    }
    layout->addLayout(form);

    auto* items_box = new QGroupBox(QStringLiteral("商品明细"), this);
    auto* items_layout = new QVBoxLayout(items_box);
    auto* items_frame = new QWidget(items_box);
    items_ = new QTableView(items_frame);
    items_->setObjectName(QStringLiteral("history_detail_items"));
    auto* model = new QStandardItemModel(0, 4, items_);
    const std::array<std::pair<const char*, const char*>, 4> columns{
        {{"product_name", "商品名称"}, {"quantity", "数量"}, {"unit_price", "单价"}, {"amount", "金额"}}};
    for (int c = 0; c < 4; ++c) {
        model->setHeaderData(c, Qt::Horizontal, QString::fromUtf8(columns[static_cast<size_t>(c)].second));
        // The identifier stored beside the visible title lets saved widths be keyed by it, so a
        // reworded title does not lose them.
        model->setHeaderData(c, Qt::Horizontal, QString::fromUtf8(columns[static_cast<size_t>(c)].first),
                             COLUMN_ID_ROLE);
    }
    // Items that are not a list leave the table empty, and an entry that is not an object is
    // skipped, so one malformed item does not hide the others.
    if (task.items.is_array())
        for (const auto& item : task.items) {
            if (!item.is_object()) continue;
            QList<QStandardItem*> cells = {
                new QStandardItem(qs(item_text(item, "product_name"))),
                new QStandardItem(qs(invoice_rules::format_quantity_display(item_text(item, "quantity")))),
                new QStandardItem(qs(invoice_rules::format_decimal_display(item_text(item, "unit_price")))),
                new QStandardItem(qs(invoice_rules::format_decimal_display(item_text(item, "amount"))))};
            for (auto* cell : cells) cell->setTextAlignment(Qt::AlignCenter);
            model->appendRow(cells);
        }
    items_->setModel(model);
    set_up_table(items_);
    items_->setColumnWidth(0, 160);
    for (int c = 1; c < 4; ++c) items_->setColumnWidth(c, 100);
    // Five rows plus the header, and 4 pixels to spare, stay visible however small the dialog
    // gets; further rows scroll.
    items_->setMinimumHeight(TABLE_ROW_HEIGHT * 5 + items_->horizontalHeader()->sizeHint().height() + 4);
    attach_tree_scrollbars(items_frame, items_);
    bind_tree_column_width_persistence(store, items_, "history.detail_items");
    items_layout->addWidget(items_frame);
    layout->addWidget(items_box, 1);

    auto* buttons = new QHBoxLayout();
    change_ = new QPushButton(QStringLiteral("更改邮箱发送发票"), this);
    set_named_style(change_, style::PRIMARY);
    resend_ = new QPushButton(QStringLiteral("再次邮箱发送发票"), this);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    buttons->addWidget(change_);
    buttons->addStretch(1);
    buttons->addWidget(resend_);
    buttons->addSpacing(8);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // Makes closing the default action, so Enter does not send a mail unless a send button has the
    // focus.
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Must run once the layout is complete: it moves all but the last item into a scroll page, and
    // the last item has to be the button row for the buttons to stay in view.
    scroll_dialog_body(this);

    bind_window_geometry_persistence(this, store, "dialog.history_detail", "900x720", 760, 620);
}

// Changes the task and the visible field together, so what the operator reads is also what task()
// returns to the resend handlers. The store is not touched.
void HistoryDetailDialog::set_email(const std::string& address) {
    task_.buyer_email = address;
    fields_.at(QStringLiteral("邮箱"))->setText(qs(address));
}

// An unknown label gives an empty string, which looks the same as a field without a value.
QString HistoryDetailDialog::field_text(const QString& label) const {
    auto it = fields_.find(label);
    return it == fields_.end() ? QString() : it->second->text();
}

}  // namespace vantora::ui
