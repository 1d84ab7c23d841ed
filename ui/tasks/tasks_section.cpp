/*
 * Builds the waiting-task screen and drives the work behind it: opening the tax bureau browser,
 * automatic invoicing, PDF retries and task pulls. Long work goes to start_job, and its results
 * return to the interface thread as posted calls, either from the job itself or through RunView,
 * which an InvoicingRun reports to. active_run_ is held from a start until finish_run and, with
 * retrying_, decides which buttons can be used. browser_manager_ carries an opened browser from
 * one operation to the next, and filter_value_ narrows the table, the pulls and the runs to one
 * subject. The widgets must all exist before the first refresh or log line.
 */
#include "ui/tasks/tasks_section.h"
#include "ui/common/caught.h"

#include "sync/section_jobs.h"
#include "ui/common/background_jobs.h"
#include "workflows/browser_choice.h"
#include "workflows/request_review.h"

#include "platform/text.h"
#include "platform/utf8_path.h"
#include "ui/common/nav_tables.h"
#include "ui/common/progress_row.h"
#include "ui/common/qt_text.h"
#include "ui/common/store_views.h"
#include "ui/common/style.h"
#include "ui/common/window_helpers.h"
#include "ui/tasks/tasks_editor.h"
#include "ui/tasks/tasks_table.h"

#include <QButtonGroup>
#include <QDialog>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableView>
#include <QTextDocument>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <set>

namespace vantora::ui {

namespace {

std::string trim(const std::string& text) { return platform::trim_blanks(text); }

// Looks the label up by key in task_toolbar_order, and the key becomes the object name. An unknown
// key falls out of the loop and gives a blank, unstyled button instead of null, so build_toolbar
// can use the result without a check.
QPushButton* toolbar_button(std::string_view key, const char* look, QWidget* parent) {
    for (const auto& item : task_toolbar_order) {
        if (item.key == key) {
            // A string_view need not end in a zero byte, so the length goes along with the
            // pointer.
            auto* button = new QPushButton(
                QString::fromUtf8(item.label.data(), static_cast<qsizetype>(item.label.size())), parent);
            button->setObjectName(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
            set_named_style(button, look);
            return button;
        }
    }
    return new QPushButton(parent);
}

// The old-browser question as its own small modal window.
bool old_browser_dialog(QWidget* parent, const QString& message) {
    // The top-level window is the owner, so that the dialog blocks and is centred over the whole
    // window and not just the section. Without a parent the dialog has no owner and keeps its
    // default place.
    QWidget* owner = parent ? parent->window() : nullptr;
    QDialog dialog(owner);
    dialog.setWindowTitle(QStringLiteral("浏览器版本较老"));
    dialog.setModal(true);
    dialog.setFixedSize(480, 180);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(18, 18, 18, 18);
    auto* label = new QLabel(message, &dialog);
    label->setWordWrap(true);
    label->setMaximumWidth(420);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(label, 1);
    layout->addSpacing(18);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* quit = new QPushButton(QStringLiteral("退出自动开票"), &dialog);
    auto* force = new QPushButton(QStringLiteral("强制尝试"), &dialog);
    set_named_style(force, style::PRIMARY);
    row->addWidget(quit);
    row->addSpacing(10);
    row->addWidget(force);
    layout->addLayout(row);
    // Escape and the window's close button also end in reject, so only the force button can make
    // this function return true.
    QObject::connect(quit, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(force, &QPushButton::clicked, &dialog, &QDialog::accept);
    if (owner) {
        const QRect frame = owner->geometry();
        // Centres on the owner but never starts left of it or above it. An owner at x 100 and 1280
        // wide gives 100 + (1280 - 480) / 2 = 500; one only 400 wide gives a negative offset,
        // which max turns into 0, so x stays 100.
        dialog.move(frame.x() + std::max(0, (frame.width() - 480) / 2),
                    frame.y() + std::max(0, (frame.height() - 180) / 2));
    }
    // exec runs its own event loop: the caller waits here for the answer while timers and posted
    // calls are still handled.
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace

// What a run reports goes back to the interface thread while the section exists; the answers
// of a run (its warnings, the cloud's report) only while its login lasts.
struct TasksTab::RunView : workflows::InvoicingRunObserver {
    // The login's stop token is taken when the view is made, so a view belongs to the login
    // current at that moment. Without a jobs object the token is an empty one, which never reports
    // a stop.
    explicit RunView(TasksTab* tab)
        : guard(tab),
          self(tab),
          ui_thread(tab->thread()),
          login(tab->context_.jobs ? tab->context_.jobs->stop_token() : std::stop_token(), guard) {}

    // Must stay declared above login: members are initialised in declaration order and login's
    // initialiser reads guard. It turns null when the section is destroyed, which is what makes
    // the bare self pointer usable in calls posted with it.
    QPointer<QObject> guard;
    TasksTab* self;
    // Remembered here so that log can compare threads on a worker without reaching through self,
    // which may be gone by then.
    QThread* ui_thread;
    JobHandle login;

    void post(std::function<void()> call) const { login.post(std::move(call)); }
    // On the interface thread the line is added at once, so it stays in order with what the caller
    // logs next. From a worker it is copied into a posted call.
    void log(const std::string& line) override {
        if (QThread::currentThread() == ui_thread)
            self->append_log(qs(line));
        else
            post_to_interface(guard, [self = self, line] { self->append_log(qs(line)); });
    }
    void tasks_changed() override {
        post_to_interface(guard, [self = self] { self->refresh_tasks(); });
    }
    void progress(const tax_site::RunProgress& progress) override {
        // The figures are captured by value, since the call may run after the worker has moved on
        // to another task.
        post_to_interface(guard, [self = self, progress] { self->show_run_progress(progress); });
    }
    void warn(const std::string& title, const std::string& text) override {
        post([self = self, title, text] { self->show_box(MessageKind::warning, qs(title), qs(text)); });
    }
    // A browser the section already holds is kept; only an empty slot is filled. The one stored
    // here is what answer_run_question hands to the resumed run.
    void browser_created(const std::shared_ptr<tax_site::BrowserManager>& manager) override {
        post_to_interface(guard, [self = self, manager] {
            if (!self->browser_manager_) self->browser_manager_ = manager;
        });
    }
    void browser_opened(const std::shared_ptr<tax_site::BrowserManager>& manager) override {
        post([self = self, manager] { self->on_browser_opened(manager); });
    }
    void official_status_changed() override {
        post_to_interface(guard, [self = self] { self->refresh_official_email_status(); });
    }
    void results_to_report() override {
        post([self = self] {
            if (self->context_.trigger_task_result_sync) self->context_.trigger_task_result_sync();
        });
    }
    void official_pdf_queued() override {
        post_to_interface(guard, [self = self] {
            if (self->context_.trigger_official_pdf_upload_sync)
                self->context_.trigger_official_pdf_upload_sync();
            self->refresh_official_email_status();
        });
    }
};

// Each call makes a new run with its own RunView, and so with the login of that moment. Called on
// the interface thread, before the work is handed to a job.
std::shared_ptr<workflows::InvoicingRun> TasksTab::invoicing() {
    workflows::InvoicingSetup setup{options_, context_.store, context_.data_dir, context_.build_api};
    return std::make_shared<workflows::InvoicingRun>(std::move(setup), std::make_shared<RunView>(this));
}

TasksTab::TasksTab(QWidget* parent, const SectionContext& context, TasksTabOptions options)
    : TasksSection(parent), context_(context), options_(std::move(options)) {
    // The builders add to one vertical layout, so their order is the order on screen. The last two
    // calls depend on them: load_subject_filter needs the filter row and, on failure, the log
    // view; refresh_tasks needs the table model, the retry button and the hosted-mail line.
    build_heading();
    build_browser_choice();
    build_toolbar();
    build_status_lines();
    build_run_progress();
    build_task_table();
    build_log();
    load_subject_filter();
    refresh_tasks();
}

void TasksTab::build_heading() {
    // Deleting a layout item does not delete the widget it holds, so emptying the layout below
    // would leave the inherited title visible. It is hidden for that reason, and a title of this
    // section's own takes its place.
    if (auto* title = findChild<QLabel*>(QStringLiteral("section_title"))) title->hide();
    while (QLayoutItem* item = body()->takeAt(0)) delete item;
    // Less above and below than the other tabs: at the default size six rows and eight log lines
    // just fit.
    body()->setContentsMargins(16, 6, 16, 6);
    body()->setSpacing(0);

    auto* title = new QLabel(QStringLiteral("开票任务"), this);
    title->setObjectName(QStringLiteral("tasks_title"));
    set_named_style(title, style::TITLE);
    body()->addWidget(title);
    body()->addSpacing(16);

    filter_row_ = new QWidget(this);
    filter_row_->setObjectName(QStringLiteral("tasks_subject_filter"));
    body()->addWidget(filter_row_);
    body()->addSpacing(10);
}

void TasksTab::build_browser_choice() {
    browser_choice_ = workflows::load_tab_browser_choice(context_.store);
    auto* browser_row = new QHBoxLayout;
    auto* browser_label = new QLabel(QStringLiteral("浏览器："), this);
    set_named_style(browser_label, style::MUTED);
    edge_ = new QRadioButton(QStringLiteral("微软 Edge 浏览器"), this);
    edge_->setObjectName(QStringLiteral("browser_edge"));
    chrome_ = new QRadioButton(QStringLiteral("谷歌浏览器"), this);
    chrome_->setObjectName(QStringLiteral("browser_chrome"));
    // The explicit group makes these two exclude each other, whatever other radio buttons share
    // the same parent.
    auto* browser_group = new QButtonGroup(this);
    browser_group->addButton(edge_);
    browser_group->addButton(chrome_);
    (browser_choice_ == workflows::BROWSER_CHROME ? chrome_ : edge_)->setChecked(true);
    browser_row->addWidget(browser_label);
    browser_row->addWidget(edge_);
    browser_row->addSpacing(8);
    browser_row->addWidget(chrome_);
    browser_row->addStretch(1);
    body()->addLayout(browser_row);
    body()->addSpacing(10);
    // clicked fires on the operator's action but not on setChecked. The code can therefore move
    // the mark, as on_browser_opened does, without coming back into set_browser_choice and
    // dropping the browser.
    connect(edge_, &QRadioButton::clicked, this, [this] { set_browser_choice(workflows::BROWSER_EDGE); });
    connect(chrome_, &QRadioButton::clicked, this, [this] { set_browser_choice(workflows::BROWSER_CHROME); });
}

void TasksTab::build_toolbar() {
    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(0);
    open_ = toolbar_button("open_browser", style::SECONDARY, this);
    start_ = toolbar_button("start_auto_invoice", style::PRIMARY, this);
    stop_ = toolbar_button("stop", style::DANGER, this);
    sync_ = toolbar_button("sync_tasks", style::SMALL, this);
    // Start and stop trade places: start_auto_invoice enables stop and disables start, and
    // finish_run reverses it.
    stop_->setEnabled(false);
    toolbar->addWidget(open_);
    toolbar->addSpacing(8);
    toolbar->addWidget(start_);
    toolbar->addSpacing(8);
    toolbar->addWidget(stop_);
    toolbar->addSpacing(8);
    retry_pdf_ = new QPushButton(QStringLiteral("重新下载PDF"), this);
    retry_pdf_->setObjectName(QStringLiteral("retry_pdf"));
    retry_pdf_->setToolTip(QStringLiteral("只下载所选“已开具，待取PDF”任务的发票PDF，不会再次开票"));
    set_named_style(retry_pdf_, style::SECONDARY);
    retry_pdf_->setEnabled(false);
    toolbar->addWidget(retry_pdf_);
    toolbar->addStretch(1);
    browser_status_ = new QLabel(QStringLiteral("浏览器未打开"), this);
    browser_status_->setObjectName(QStringLiteral("browser_status"));
    set_named_style(browser_status_, style::MUTED);
    toolbar->addWidget(browser_status_);
    toolbar->addSpacing(12);
    toolbar->addWidget(sync_);
    body()->addLayout(toolbar);
    body()->addSpacing(10);
    connect(open_, &QPushButton::clicked, this, [this] { open_browser(); });
    connect(start_, &QPushButton::clicked, this, [this] { start_auto_invoice(); });
    connect(stop_, &QPushButton::clicked, this, [this] { stop_auto_invoice(); });
    connect(sync_, &QPushButton::clicked, this, [this] { sync_tasks(); });
    // The selection is read at the click, and an empty id, for no selected row, is ignored by
    // retry_pdf_download.
    connect(retry_pdf_, &QPushButton::clicked, this, [this] { retry_pdf_download(selected_task_id()); });
}

void TasksTab::build_status_lines() {
    auto* note = new QLabel(
        QStringLiteral(
            "已自动同步：待审核申请、等待开票任务和开票结果；历史订单请到历史页手动同步最近 30 天。"),
        this);
    set_named_style(note, style::MUTED);
    body()->addWidget(note);
    body()->addSpacing(12);
    official_status_ = new QLabel(this);
    official_status_->setObjectName(QStringLiteral("official_email_status"));
    set_named_style(official_status_, style::MUTED);
    // Empty unless hosted mail is chosen; hidden then, with its space.
    official_status_->setContentsMargins(0, 0, 0, 12);
    official_status_->hide();
    body()->addWidget(official_status_);
}

void TasksTab::build_run_progress() {
    run_progress_ = new ProgressRow(this);
    run_progress_->setObjectName(QStringLiteral("run_progress"));
    run_progress_->setContentsMargins(0, 0, 0, 12);
    body()->addWidget(run_progress_);
}

void TasksTab::show_run_progress(const tax_site::RunProgress& progress) {
    // The bar shows the tasks done; the text the one under way.
    run_progress_->show_count(static_cast<int>(progress.number) - 1, static_cast<int>(progress.count),
                              QStringLiteral("第 %1/%2 张  正在开票：%3")
                                  .arg(progress.number)
                                  .arg(progress.count)
                                  .arg(qs(progress.buyer_name)));
}

void TasksTab::build_task_table() {
    auto* tasks_box = new QGroupBox(QStringLiteral("等待自动开票任务"), this);
    auto* tasks_layout = new QVBoxLayout(tasks_box);
    tasks_layout->setContentsMargins(8, 8, 8, 8);
    auto* table_frame = new QWidget(tasks_box);
    table_ = new QTableView(table_frame);
    table_->setObjectName(QStringLiteral("pending_tasks"));
    model_ = new TaskTableModel(table_);
    table_->setModel(model_);
    // setModel creates the selection model, so this connection has to come after it. Setting
    // another model later would bring a new selection model without this connection.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { update_retry_button(); });
    // Whole rows and one at a time: selected_task_id relies on this when it takes the first
    // selected row. In-place editing is off, which leaves the double click to edit_task.
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->setShowGrid(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(TABLE_ROW_HEIGHT);
    table_->horizontalHeader()->setStretchLastSection(false);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    for (size_t c = 0; c < PENDING_TASK_COLUMNS.size(); ++c)
        table_->setColumnWidth(static_cast<int>(c), PENDING_TASK_COLUMNS[c].width);
    attach_tree_scrollbars(table_frame, table_);
    // The columns fit the view, so the bar only shows where the floors do not fit: its height
    // goes to the six rows, which come before the log takes more than its eight lines.
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setMinimumHeight(TABLE_ROW_HEIGHT * TASKS_TABLE_VISIBLE_ROWS +
                             table_->horizontalHeader()->sizeHint().height() + 4);
    bind_tree_column_width_persistence(context_.store, table_, "tasks.pending");
    fit_columns_to_view(table_, column_fits(PENDING_TASK_COLUMNS));
    tasks_layout->addWidget(table_frame, 1);
    body()->addWidget(tasks_box, 1);
    connect(table_, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { edit_task(model_->task_id_at(index.row())); });
}

void TasksTab::build_log() {
    body()->addSpacing(12);
    auto* log_box = new QGroupBox(QStringLiteral("运行日志"), this);
    auto* log_layout = new QVBoxLayout(log_box);
    log_layout->setContentsMargins(8, 8, 8, 8);
    log_view_ = new QPlainTextEdit(log_box);
    log_view_->setObjectName(QStringLiteral("tasks_log"));
    log_view_->setReadOnly(true);
    log_view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_view_->setFrameShape(QFrame::NoFrame);
    // Lines wrap at the view's width, so a bar that came and went would change that width and wrap
    // the text anew.
    log_view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_view_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; }")
                                 .arg(QString::fromLatin1(UI_SURFACE), QString::fromLatin1(UI_TEXT)));
    // Twelve lines where the window allows, never fewer than twice the complete lines a step logs.
    const auto log_height = [this](int lines) {
        // Text lines, the document margin above and below, the widget's own margins and 6 spare
        // pixels. With a line spacing of 16, a document margin of 4 and no widget margins, twelve
        // lines come to 192 + 8 + 6 = 206. Measured once with the font set at this point.
        return static_cast<int>(QFontMetricsF(log_view_->font()).lineSpacing() * lines +
                                2 * log_view_->document()->documentMargin()) +
               log_view_->contentsMargins().top() + log_view_->contentsMargins().bottom() + 6;
    };
    log_view_->setMinimumHeight(log_height(2 * TASKS_LOG_MIN_COMPLETE_LINES));
    log_view_->setMaximumHeight(log_height(TASKS_LOG_VISIBLE_LINES));
    log_layout->addWidget(log_view_);
    body()->addWidget(log_box, 1);
}

void TasksTab::load_subject_filter() {
    try {
        // A failure is logged and the constructor goes on. If the read itself fails, filter_value_
        // stays empty, which subject_filter_id passes on just as it does the choice of all
        // subjects.
        filter_value_ = normalized_subject_filter(context_.store, TASKS_SUBJECT_FILTER_KEY);
        // The callback brings no value: on_subject_filter_changed works from filter_value_, the
        // member handed over here.
        rebuild_subject_filter_radios(filter_row_, context_.store, TASKS_SUBJECT_FILTER_KEY, filter_value_,
                                      [this] { on_subject_filter_changed(); });
    } catch (const std::exception& error) {
        append_log(qs(error.what()));
    }
}

TasksTab::~TasksTab() {
    // Only asks the run to stop and does not wait. The job holds its own shared pointer, so the
    // run can wind down after the section is gone, and what it still posts is dropped by the
    // guard.
    if (active_run_) active_run_->stop();
}

// Narrower than a non-null active_run_, which is also held while the old-browser question is open
// and until finish_run. start_auto_invoice tests the pointer, while the PDF retry tests this.
bool TasksTab::run_active() const { return active_run_ && active_run_->active(); }

void TasksTab::post(std::function<void()> call) {
    post_to_interface(QPointer<QObject>(this), std::move(call));
}

void TasksTab::append_log(const QString& line) {
    // Widgets may be touched only on the interface thread, so a call from a worker posts itself
    // there and the second entry passes this check. The time in the line is therefore that of
    // display, not of the call.
    if (QThread::currentThread() != thread()) {
        post([this, line] { append_log(line); });
        return;
    }
    TasksSection::append_log(line);
    log_view_->appendPlainText(QStringLiteral("[") +
                               QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                               QStringLiteral("] ") + line);
    log_view_->verticalScrollBar()->setValue(log_view_->verticalScrollBar()->maximum());
}

std::string TasksTab::subject_filter_id() const {
    // Maps the stored marker for all subjects to an empty id, the form handed to the store
    // queries, pulls and runs; another value passes unchanged.
    return filter_value_ == SUBJECT_FILTER_ALL ? std::string() : filter_value_;
}

QString TasksTab::browser_status() const { return browser_status_->text(); }
QString TasksTab::official_email_status() const { return official_status_->text(); }

void TasksTab::refresh_subject_filter() {
    try {
        rebuild_subject_filter_radios(filter_row_, context_.store, TASKS_SUBJECT_FILTER_KEY, filter_value_,
                                      [this] { on_subject_filter_changed(); });
    } catch (const std::exception& error) {
        append_log(qs(error.what()));
    }
    // Runs even when the radios could not be rebuilt, so the table still follows the store.
    refresh_tasks();
}

void TasksTab::on_subject_filter_changed() {
    try {
        // An empty choice is saved as the marker for all subjects. A failed save is only logged:
        // the new filter still applies to the refresh and the pull below, but is not remembered.
        context_.store.set_setting(TASKS_SUBJECT_FILTER_KEY,
                                   filter_value_.empty() ? SUBJECT_FILTER_ALL : filter_value_);
    } catch (...) {
        log_caught("tasks: subject filter not saved");
    }
    refresh_tasks();
    sync_tasks();
}

void TasksTab::refresh_tasks() {
    std::vector<store::TaskRecord> waiting;
    try {
        waiting = context_.store.list_tasks_in_statuses(TASKS_TAB_STATUSES, subject_filter_id());
    } catch (const std::exception& error) {
        append_log(qs(error.what()));
    }
    // Counts only the statuses that still wait, which can be fewer than the rows shown. With five
    // rows of which two wait, the count is 2, and poll_waiting_tasks goes on until it reaches 0.
    waiting_rows_ = static_cast<int>(std::count_if(waiting.begin(), waiting.end(), [](const auto& task) {
        return is_waiting_task_status(task.status);
    }));
    model_->set_tasks(waiting);
    // The selected task's status may have changed while the selection did not, so the selection
    // signal alone would not keep this button right.
    update_retry_button();
    refresh_official_email_status();
}

void TasksTab::refresh_official_email_status() {
    QString text;
    try {
        // With another mail provider the text stays empty, and the line is hidden below.
        if (trim(active_email_provider(context_.store)) == store::OFFICIAL_EMAIL_PROVIDER) {
            // An unset figure shows its fallback. With neither setting stored, two uploads waiting
            // and one running, the line reads 剩余 -- 封，待上传 2，上传中 1，待发送 0.
            auto setting_or = [this](const char* key, const char* fallback) {
                std::string value = context_.store.get_setting(key);
                return qs(value.empty() ? fallback : value);
            };
            const UploadCounts counts = official_upload_counts(context_.store);
            text = QStringLiteral("官方代发：剩余 ") + setting_or("official_email_remaining_count", "--") +
                   QStringLiteral(" 封，待上传 ") + QString::number(counts.waiting) +
                   QStringLiteral("，上传中 ") + QString::number(counts.uploading) +
                   QStringLiteral("，待发送 ") + setting_or("official_email_pending_delivery_count", "0");
        }
    } catch (...) {
        log_caught("tasks: hosted-mail figures unreadable");
        text = official_status_->text();  // a busy database leaves the last figures
    }
    official_status_->setText(text);
    official_status_->setVisible(!text.isEmpty());
}

void TasksTab::set_browser_choice(const std::string& choice) {
    // The choice is normalised first, so the saved value and the marked button agree even when the
    // caller is code and not a click. A failed save is logged and the choice still holds for this
    // session.
    browser_choice_ = workflows::tab_browser_choice(choice);
    try {
        workflows::save_tab_browser_choice(context_.store, browser_choice_);
    } catch (const std::exception& error) {
        append_log(qs(error.what()));
    }
    (browser_choice_ == workflows::BROWSER_CHROME ? chrome_ : edge_)->setChecked(true);
    // The held browser belongs to the earlier choice. Letting go of it makes the next run start
    // with browser_choice_, and empties the slot that RunView's browser_created fills.
    browser_manager_.reset();
}

void TasksTab::show_box(MessageKind kind, const QString& title, const QString& text) {
    // With an empty hook no box appears and nothing is reported.
    const auto& hook = (*context_.services).message_box;
    if (hook) hook(window(), kind, title, text);
}

void TasksTab::on_browser_opened(const std::shared_ptr<tax_site::BrowserManager>& manager) {
    const std::string active = manager->active_browser_choice();
    // The browser that really opened wins over the one asked for: with Edge chosen and Chrome
    // active, the choice, the mark and the saved setting all move to Chrome. An empty or unknown
    // name changes nothing. set_browser_choice is not used here because it would drop
    // browser_manager_, the browser just opened.
    if (!active.empty() && active != browser_choice_ &&
        (active == workflows::BROWSER_EDGE || active == workflows::BROWSER_CHROME)) {
        browser_choice_ = active;
        (active == workflows::BROWSER_CHROME ? chrome_ : edge_)->setChecked(true);
        try {
            workflows::save_tab_browser_choice(context_.store, active);
        } catch (...) {
            log_caught("tasks: browser choice not saved");
        }
    }
    if (!manager->last_fallback_message().empty()) {
        append_log(qs(manager->last_fallback_message()));
        show_box(MessageKind::information, QStringLiteral("已自动切换浏览器"),
                 qs(manager->last_fallback_message()));
    }
    append_log(QStringLiteral("税局浏览器已打开，请人工确认税局登录状态"));
    browser_status_->setText(QStringLiteral("税局浏览器已打开，请人工确认登录状态"));
}

void TasksTab::open_browser() {
    std::shared_ptr<tax_site::BrowserManager> manager;
    try {
        // A null result and an exception both end at the warning below; the exception also leaves
        // its text in the log.
        manager = invoicing()->make_browser_manager(browser_choice_, subject_filter_id());
    } catch (const std::exception& error) {
        append_log(QStringLiteral("浏览器启动失败: ") + qs(error.what()));
    }
    if (!manager) {
        show_box(MessageKind::warning, QStringLiteral("未设置"),
                 QStringLiteral("请先在「设置」Tab 中选择省份和税局网址"));
        return;
    }
    // Held before the opening has finished, so a run started meanwhile gets the same browser. The
    // failure path of the job takes it back.
    browser_manager_ = manager;
    start_browser_opening(manager, false);
}

bool TasksTab::ask_old_browser(const std::string& question) {
    return options_.confirm_old_browser ? options_.confirm_old_browser(window(), qs(question))
                                        : old_browser_dialog(this, qs(question));
}

void TasksTab::start_browser_opening(const std::shared_ptr<tax_site::BrowserManager>& manager,
                                     bool old_browser_approved) {
    // The run is made here, on the interface thread, and only then moves into the job. Plain
    // success posts nothing from this job; the status line changes when the run reports through
    // browser_opened.
    const bool started =
        start_job([self = this, manager, run = invoicing(), old_browser_approved](const JobHandle& job) {
            try {
                // The login may have ended while the job was waiting for its turn.
                if (job.stopped()) return;
                const workflows::BrowserOpening opening = run->open_browser(manager, old_browser_approved);
                if (opening.old_browser_question) {
                    // A dialog cannot run on the worker, so the job ends with the question and the
                    // interface thread asks it. Yes starts a second job for the same browser with
                    // the approval set; no tells the run and resets the status line. The question
                    // is copied because opening goes out of scope with the job.
                    job.post([self, manager, run, question = *opening.old_browser_question] {
                        if (self->ask_old_browser(question)) {
                            self->start_browser_opening(manager, true);
                            return;
                        }
                        run->old_browser_declined();
                        self->show_browser_closed(QStringLiteral("浏览器未打开"));
                    });
                } else if (!opening.opened) {
                    job.post([self] { self->show_browser_closed(QStringLiteral("浏览器未打开")); });
                }
            } catch (const std::exception& error) {
                // what() is valid only as long as the exception, and the posted call outlives it.
                const std::string text = error.what();
                job.post([self, manager, text] {
                    self->append_log(QStringLiteral("浏览器启动失败: ") + qs(text));
                    // The operator may have opened another browser or changed the choice in the
                    // meantime; only the browser that failed is dropped.
                    if (self->browser_manager_ == manager) self->browser_manager_.reset();
                    self->show_browser_closed(QStringLiteral("浏览器启动失败"));
                });
            }
        });
    // Without a job nothing will be posted back, so the state is reset on the spot.
    if (!started) {
        browser_manager_.reset();
        show_browser_closed(QStringLiteral("浏览器未打开"));
    }
}

void TasksTab::show_browser_closed(const QString& status) {
    browser_status_->setText(status);
    open_->setText(QStringLiteral("打开浏览器"));
}

bool TasksTab::start_job(std::function<void(const JobHandle&)> work) {
    // False when there is no jobs object or it refuses the work. Callers that changed buttons or
    // flags beforehand must undo that themselves, as the job's closing call will not come.
    return context_.jobs && context_.jobs->run(this, std::move(work));
}

void TasksTab::start_auto_invoice() {
    if (active_run_ || !start_->isEnabled()) return;
    store::EmailConfig config;
    try {
        config = context_.store.load_email_config();
    } catch (const std::exception& error) {
        append_log(qs(error.what()));
    }
    // Only a notice: without an SMTP server the run still goes ahead. The hosted provider needs no
    // server here, so it is exempt.
    if (trim(config.email_provider) != store::OFFICIAL_EMAIL_PROVIDER &&
        trim(config.email_smtp_server).empty())
        append_log(QStringLiteral("邮箱未配置，开票成功后将跳过邮件发送"));
    start_->setEnabled(false);
    stop_->setEnabled(true);
    // Busy without a count until the runner has its list: quota, browser, bank check.
    run_progress_->show_busy(QStringLiteral("正在准备自动开票..."));
    try {
        window()->showMinimized();
        append_log(QStringLiteral("已最小化客户端窗口，避免遮挡税局浏览器页面"));
    } catch (const std::exception& error) {
        append_log(QStringLiteral("最小化客户端窗口失败，将继续自动开票: ") + qs(error.what()));
    }
    // Set before launch_run, which copies this pointer into the job, and kept through a possible
    // second launch after the old-browser question.
    active_run_ = invoicing();
    launch_run({config, browser_manager_, browser_choice_, subject_filter_id()});
}

void TasksTab::launch_run(const workflows::InvoicingRequest& request) {
    const bool started = start_job(
        [run = active_run_, request, guard = QPointer<QObject>(this), self = this](const JobHandle& job) {
            // Blocks the worker until the run ends. A returned question means that it stopped to
            // ask about an old browser; no value means that it is over.
            const std::optional<std::string> question = run->run(request, job.stop());
            // Whatever ended the run, the buttons come back while the section exists.
            post_to_interface(guard, [self, request, question] {
                if (question)
                    self->answer_run_question(request, *question);
                else
                    self->finish_run();
            });
        });
    // The buttons were already switched for a run, and only finish_run switches them back.
    if (!started) finish_run();
}

void TasksTab::answer_run_question(workflows::InvoicingRequest request, const std::string& question) {
    if (!active_run_) return;
    if (!ask_old_browser(question)) {
        active_run_->old_browser_declined();
        finish_run();
        return;
    }
    // The request is a copy, so the approval applies to this relaunch alone. The same run object
    // is started again.
    request.old_browser_approved = true;
    // The ended run made the browser it asked about.
    if (browser_manager_) request.browser = browser_manager_;
    launch_run(request);
}

std::string TasksTab::selected_task_id() const {
    const QModelIndexList rows =
        table_->selectionModel() ? table_->selectionModel()->selectedRows() : QModelIndexList{};
    return rows.isEmpty() ? std::string() : model_->task_id_at(rows.front().row());
}

void TasksTab::update_retry_button() {
    bool issued = false;
    // The status is read from the store and not from the table row, which may be older. No
    // selection, a missing task or a failed read leaves the button disabled.
    const std::string id = selected_task_id();
    try {
        if (!id.empty())
            if (auto task = context_.store.get_task(id))
                issued = task->status == store::ISSUED_PDF_MISSING_STATUS;
    } catch (const std::exception&) {
    }
    retry_pdf_->setEnabled(issued && !run_active() && !retrying_);
}

void TasksTab::retry_pdf_download(const std::string& task_id) {
    // Repeats the button's own conditions, because this method is public and can be called without
    // the button.
    if (task_id.empty() || run_active() || retrying_) return;
    // Set before the job starts, so a second click is refused while the first retry is under way.
    retrying_ = true;
    update_retry_button();
    store::EmailConfig config;
    try {
        config = context_.store.load_email_config();
    } catch (const std::exception& error) {
        append_log(qs(error.what()));
    }
    workflows::InvoicingRequest request{config, browser_manager_, browser_choice_, subject_filter_id()};
    const bool started = start_job([run = invoicing(), request, task_id, guard = QPointer<QObject>(this),
                                    self = this](const JobHandle& job) {
        run->retry_pdf_download(request, task_id, job.stop());
        // Posted with the guard and not through the job handle, so that the flag is cleared even
        // when the login has ended; otherwise the button would stay disabled.
        post_to_interface(guard, [self] {
            self->retrying_ = false;
            self->refresh_tasks();
            self->update_retry_button();
        });
    });
    if (!started) {
        retrying_ = false;
        update_retry_button();
    }
}

TaskPdfImport TasksTab::pdf_import_for(const std::string& task_id) {
    TaskPdfImport pdf;
    pdf.choose_file = (*context_.services).open_file_dialog;
    // Run, browser and subject are fixed when the editor is opened. A later change of filter or
    // browser does not affect an import made from that editor.
    pdf.import = [run = invoicing(), manager = browser_manager_, task_id,
                  subject = subject_filter_id()](const std::string& path) {
        return run->import_invoice_pdf(manager, subject, task_id, platform::path_from_utf8(path));
    };
    return pdf;
}

void TasksTab::finish_run() {
    start_->setEnabled(true);
    stop_->setEnabled(false);
    run_progress_->finish();
    // Released before refresh_tasks, whose button update must no longer see a run. It also lets
    // start_auto_invoice through again.
    active_run_.reset();
    refresh_tasks();
    // The section is the timer's context object, so a shot still pending when it is destroyed
    // never fires.
    QTimer::singleShot(3000, this, [this] { poll_waiting_tasks(); });
}

void TasksTab::poll_waiting_tasks() {
    refresh_tasks();
    // Each round books the next one 3 seconds later, as long as tasks wait. With a run under way
    // the chain ends, and finish_run begins a new one.
    if (waiting_rows_ > 0 && !active_run_) QTimer::singleShot(3000, this, [this] { poll_waiting_tasks(); });
}

void TasksTab::stop_auto_invoice() {
    // Goes on only if the run accepts the stop. The start button stays disabled and active_run_
    // stays set until the worker returns and finish_run is posted, so no second run can begin
    // while the first winds down.
    if (!active_run_ || !active_run_->stop()) return;
    stop_->setEnabled(false);
    append_log(QStringLiteral("⚠ 用户手动停止，开票流程已终止"));
}

void TasksTab::sync_tasks() {
    if (!context_.build_api) return;
    // The worker gets its own copies of the store object, the API builder and the subject, and so
    // does not touch the section's members while pulling.
    start_job([store = context_.store, build_api = context_.build_api,
               subject = subject_filter_id()](const JobHandle& job) {
        const sync::TaskPullOutcome outcome =
            workflows::pull_tasks_now(store, build_api, subject, job.stop());
        // The receiver is the section that start_job passed to the jobs object, which is what
        // makes this cast valid.
        job.post(
            [self = static_cast<TasksTab*>(job.receiver()), outcome] { self->finish_task_pull(outcome); });
    });
}

void TasksTab::finish_task_pull(const sync::TaskPullOutcome& outcome) {
    // Checked first, since a changed password asks for a new login: neither an error line nor a
    // refresh follows. The table is refreshed only after a pull without error.
    if (outcome.password_changed) {
        if (context_.on_remote_password_changed)
            context_.on_remote_password_changed(QStringLiteral("账号密码已修改，请重新登录。"));
        return;
    }
    if (!outcome.error.empty()) {
        append_log(qs("同步任务失败: " + outcome.error));
        return;
    }
    refresh_tasks();
    append_log(qs(outcome.log_line()));
}

void TasksTab::edit_task(const std::string& task_id) {
    if (task_id.empty()) return;
    std::optional<store::TaskRecord> found;
    try {
        // Searches the store under the current filter, not the table, so the editor starts from
        // the stored record. A task that is gone or belongs to another subject is not found, and
        // no editor opens.
        for (auto& task : context_.store.list_all_tasks(subject_filter_id()))
            if (task.task_id == task_id) found = std::move(task);
    } catch (const std::exception& error) {
        append_log(qs(error.what()));
        return;
    }
    if (!found) return;
    TaskEditorDialog editor(
        window(), context_.store, *found, (*context_.services).message_box,
        [this] {
            // Called by the editor while its exec is still running: the results go to the cloud
            // sync and the table behind the dialog is brought up to date.
            if (context_.trigger_task_result_sync) context_.trigger_task_result_sync();
            refresh_tasks();
        },
        pdf_import_for(task_id));
    try {
        editor.exec();
    } catch (const std::exception& error) {
        append_log(qs(error.what()));
    }
}

}  // namespace vantora::ui
