/*
 * Builds the frame a logged-in user works in and keeps its sidebar and status bar in step with the
 * store and the cloud. A navigation click or shortcut goes through show_section() and
 * section_for() to built(), which asks the factory for a tab the first time it is wanted and puts
 * it on the stack; afterwards the slot pointer is reused. Tabs reach the window and each other
 * through the shared SectionContext, filled from ShellCallbacks. The status labels hold no state
 * of their own: the sync, mail and cloud methods write them.
 */
#include "ui/shell/main_shell.h"
#include "platform/diagnostic_log.h"

#include "platform/text.h"
#include "ui/common/focus_order.h"
#include "ui/common/nav_tables.h"
#include "ui/common/qt_text.h"
#include "ui/common/store_views.h"
#include "ui/common/style.h"
#include "ui/common/toast.h"
#include "ui/common/window_helpers.h"
#include "ui/shell/support_contact_view.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vantora::ui {

namespace {

constexpr int SIDEBAR_WIDTH = 220;
constexpr int STATUS_BAR_HEIGHT = 52;
constexpr int ANNOUNCEMENT_WRAP = 172;

// An announcement title that opens its address on a left click.
class LinkLabel : public QLabel {
  public:
    LinkLabel(const QString& text, std::function<void()> on_click, QWidget* parent)
        : QLabel(text, parent), on_click_(std::move(on_click)) {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acts on release, and only with the pointer still inside, so a press can be abandoned by
        // dragging off the label before letting go. An empty callback makes the click do nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && on_click_) {
            on_click_();
        }
        QLabel::mouseReleaseEvent(event);
    }

  private:
    std::function<void()> on_click_;
};

QLabel* status_label(const QString& text, const char* style_name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    set_named_style(label, style_name);
    return label;
}

}  // namespace

// Returns an empty string unless the provider setting, blanks trimmed, is exactly "official"; the
// status bar hides its label on that. With a blank remaining count, 3 waiting, 1 uploading and a
// blank pending count, the figures read --, 3, 1 and 0.
QString official_email_status_text(const store::ClientStore& store) {
    if (platform::trim_blanks(active_email_provider(store)) != "official") return {};
    auto setting_or = [&store](const char* key, const char* fallback) {
        std::string value = platform::trim_blanks(store.get_setting(key));
        return QString::fromStdString(value.empty() ? fallback : value);
    };
    const UploadCounts counts = official_upload_counts(store);
    return QStringLiteral("官方代发：剩余 %1，待上传 %2，上传中 %3，待发送 %4")
        .arg(setting_or("official_email_remaining_count", "--"))
        .arg(counts.waiting)
        .arg(counts.uploading)
        .arg(setting_or("official_email_pending_delivery_count", "0"));
}

// The order matters. build_sidebar() and build_content() create announcements_, official_email_
// and stack_, which the later calls use without a check. The section context must be complete
// before show_section(), because a section receives it when it is built. services is kept by
// reference and has to outlive the shell, while the factory is copied and the callbacks are moved
// in.
MainShell::MainShell(const store::ClientStore& store, const store::SessionRecord& session,
                     const UiServices& services, const SectionFactory& sections, ShellCallbacks callbacks,
                     QWidget* parent)
    : QFrame(parent),
      store_(store),
      services_(services),
      callbacks_(std::move(callbacks)),
      factory_(sections),
      context_(store, services) {
    setObjectName(QStringLiteral("main_shell"));
    set_named_style(this, style::ROOT);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(build_sidebar());
    layout->addLayout(build_content(session), 1);
    wire_section_context();
    render_sidebar_announcements();
    refresh_official_email_status_bar();
    show_section("tasks");
    add_shortcuts();
}

// The status bar over the stack of sections.
QVBoxLayout* MainShell::build_content(const store::SessionRecord& session) {
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(build_status_bar(session));
    auto* body = new QFrame(this);
    set_named_style(body, style::ROOT);
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(20, 18, 20, 18);
    stack_ = new QStackedWidget(body);
    body_layout->addWidget(stack_);
    column->addWidget(body, 1);
    return column;
}

// What the sections get from the shell and the window.
void MainShell::wire_section_context() {
    context_.build_api = callbacks_.build_api;
    context_.data_dir = store_.data_dir();
    context_.on_manual_entry_task_created = [this] { on_manual_entry_task_created(); };
    context_.trigger_task_result_sync = callbacks_.trigger_task_result_sync;
    context_.trigger_official_pdf_upload_sync = callbacks_.trigger_official_pdf_upload_sync;
    context_.sync_and_refresh_async = callbacks_.sync_and_refresh_async;
    context_.on_subjects_changed = [this] { refresh_subject_filter_controls(); };
    context_.on_password_changed = callbacks_.password_changed;
    context_.on_remote_password_changed = callbacks_.remote_password_changed;
    context_.jobs = callbacks_.jobs;
    context_.tasks_log = [this](const QString& line) { tasks()->append_log(line); };
}

// The digit follows the position in client_main_nav_items: number starts at 1 and rises after use,
// so the first item gets Key_0 + 1 and the second Key_0 + 2. This holds for nine items at most, as
// Key_9 is the last digit key. Moving an item in the table also changes its shortcut.
void MainShell::add_shortcuts() {
    // Ctrl+1 … Ctrl+5 in the order of the navigation; the tab's table (or first control) takes the keys.
    int number = 1;
    for (const auto& item : client_main_nav_items) {
        const std::string key(item.key);
        auto* shortcut =
            new QShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + number++)), this);
        connect(shortcut, &QShortcut::activated, this, [this, key] {
            show_section(key);
            if (Section* section = section_for(key)) focus_first_control(section);
        });
    }
    auto* search = new QShortcut(QKeySequence::Find, this);
    connect(search, &QShortcut::activated, this, [this] {
        show_section("history");
        if (HistorySection* section = history()) section->focus_search();
    });
}

// Creates a tab on first use and returns the stored pointer from then on. The slot is a reference
// to the member and is assigned before add_section(), which compares its argument with review_;
// swapping the two would lose the waiting status line. With no maker in the factory the slot stays
// null, so callers have to check the result.
template <class S>
S* MainShell::built(S*& slot, const std::function<S*(QWidget*, const SectionContext&)>& make) {
    if (!slot && make) {
        slot = make(stack_, context_);
        add_section(slot);
    }
    return slot;
}

ManualEntrySection* MainShell::manual_entry() { return built(manual_, factory_.manual_entry); }
ReviewSection* MainShell::review() {
    // Read before built() fills the slot, so the signal is connected in the one call that creates
    // the tab. Connecting on each call would make one approval refresh the task list several
    // times.
    const bool first = !review_;
    ReviewSection* section = built(review_, factory_.review);
    if (first && section) {
        // An approved request is a new task for the tasks tab.
        connect(section, &ReviewSection::request_approved, this, [this] {
            if (TasksSection* section = tasks()) section->refresh_tasks();
        });
    }
    return section;
}
TasksSection* MainShell::tasks() { return built(tasks_, factory_.tasks); }
HistorySection* MainShell::history() { return built(history_, factory_.history); }
SettingsSection* MainShell::settings() { return built(settings_, factory_.settings); }

// An unknown key gives null, which show_section() ignores. Asking for a known key builds that tab
// as a side effect.
Section* MainShell::section_for(const std::string& key) {
    if (key == "manual") return manual_entry();
    if (key == "review") return review();
    if (key == "tasks") return tasks();
    if (key == "history") return history();
    if (key == "settings") return settings();
    return nullptr;
}

void MainShell::add_section(Section* section) {
    if (!section) return;
    // A page scrolls where the window is smaller than the tab's content (a small or scaled screen).
    stack_->addWidget(scroll_page(section, stack_));
    // Hands over the text that arrived before the tab existed. Of several early texts only the
    // last was kept; later ones go straight to the tab.
    if (section == review_ && !review_status_.isEmpty()) review_->set_status_line(review_status_);
}

void MainShell::set_review_status_line(const QString& text) {
    if (review_)
        review_->set_status_line(text);
    else
        review_status_ = text;
}

QWidget* MainShell::build_sidebar() {
    auto* sidebar = new QFrame(this);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    set_named_style(sidebar, "SidebarPanel");
    sidebar->setFixedWidth(SIDEBAR_WIDTH);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* brand = new QHBoxLayout;
    brand->setContentsMargins(16, 24, 16, 28);
    auto* logo = new QLabel(sidebar);
    logo->setObjectName(QStringLiteral("brand_logo"));
    // The logo is requested for this screen's pixel ratio. Without a usable image the product name
    // is drawn as text and has_logo_ stays false.
    if (auto photo = load_brand_logo_photo(services_.resource_root, 168, 54, devicePixelRatioF())) {
        logo->setPixmap(*photo);
        has_logo_ = true;
    } else {
        logo->setText(QStringLiteral("Vantora"));
        logo->setFont(ui_font(UI_TITLE_FONT));
    }
    brand->addWidget(logo);
    brand->addStretch(1);
    layout->addLayout(brand);

    auto* nav = new QVBoxLayout;
    nav->setContentsMargins(12, 0, 12, 0);
    nav->setSpacing(6);
    for (const auto& item : client_main_nav_items) {
        auto* button = new QPushButton(qs(item.icon) + QStringLiteral("  ") + qs(item.label), sidebar);
        button->setObjectName(QStringLiteral("nav_") + qs(item.key));
        button->setCursor(Qt::PointingHandCursor);
        // Focus by the Tab key only: a mouse click switches the section without moving the
        // keyboard focus onto the button.
        button->setFocusPolicy(Qt::TabFocus);
        set_named_style(button, style::NAV);
        const std::string key(item.key);
        connect(button, &QPushButton::clicked, this, [this, key] { show_section(key); });
        nav_[key] = button;
        nav->addWidget(button);
    }
    layout->addLayout(nav);

    auto* block = new QVBoxLayout;
    block->setContentsMargins(12, 18, 12, 8);
    block->setSpacing(0);
    auto* caption = new QLabel(QStringLiteral("公告"), sidebar);
    set_named_style(caption, style::MUTED);
    block->addWidget(caption);
    // Left empty here. render_sidebar_announcements() empties and refills this layout in place,
    // and it must already hang in the sidebar's layout by then, as the new labels take their
    // parent from it.
    announcements_ = new QVBoxLayout;
    announcements_->setContentsMargins(0, 4, 0, 0);
    announcements_->setSpacing(0);
    block->addLayout(announcements_);
    layout->addLayout(block);
    layout->addStretch(1);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 18, 16, 18);
    auto* version =
        new QLabel(QStringLiteral("版本：") + QString::fromStdString(services_.client_version), sidebar);
    set_named_style(version, style::MUTED);
    footer->addWidget(version);
    footer->addStretch(1);
    support_ = new QPushButton(QStringLiteral("联系客服"), sidebar);
    support_->setObjectName(QStringLiteral("support_button"));
    set_named_style(support_, style::SUPPORT);
    connect(support_, &QPushButton::clicked, this, [this] { show_support_contact_dialog(); });
    footer->addWidget(support_);
    layout->addLayout(footer);
    return sidebar;
}

QWidget* MainShell::build_status_bar(const store::SessionRecord& session) {
    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("status_bar"));
    set_named_style(bar, "StatusBar");
    bar->setFixedHeight(STATUS_BAR_HEIGHT);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(24, 0, 18, 0);
    layout->setSpacing(10);
    server_status_ = status_label(QStringLiteral("● 服务器正常"), style::STATUS_OK, bar);
    server_status_->setObjectName(QStringLiteral("server_status"));
    layout->addWidget(server_status_);
    layout->addWidget(status_label(QStringLiteral("|"), style::SEPARATOR, bar));
    startup_sync_ = status_label(QStringLiteral("○ 启动自动同步中"), style::STATUS_OK, bar);
    layout->addWidget(startup_sync_);
    layout->addWidget(status_label(QStringLiteral("|"), style::SEPARATOR, bar));
    last_sync_ = status_label(QStringLiteral("最后同步 --:--"), style::STATUS, bar);
    layout->addWidget(last_sync_);
    official_email_ = status_label(QString(), style::STATUS, bar);
    layout->addWidget(official_email_);
    layout->addStretch(1);
    // The first name that is not empty wins: the account name, then the login name, then a generic
    // word. A session with an empty account_name and the username ann shows ann.
    std::string name = !session.account_name.empty() ? session.account_name
                       : !session.username.empty()   ? session.username
                                                     : std::string("账号");
    account_ = status_label(QStringLiteral("当前账号：") + QString::fromStdString(name), style::STATUS, bar);
    layout->addWidget(account_);
    relogin_ = new QPushButton(QStringLiteral("重新登录"), bar);
    relogin_->setObjectName(QStringLiteral("relogin_button"));
    set_named_style(relogin_, style::PRIMARY);
    // Stays hidden until show_session_lost(). It runs the same callback as the logout button,
    // because logging in again starts with leaving the dead session.
    relogin_->hide();
    connect(relogin_, &QPushButton::clicked, this, [this] {
        if (callbacks_.logout) callbacks_.logout();
    });
    layout->addWidget(relogin_);
    logout_ = new QPushButton(QStringLiteral("退出登录"), bar);
    logout_->setObjectName(QStringLiteral("logout_button"));
    set_named_style(logout_, style::SMALL);
    connect(logout_, &QPushButton::clicked, this, [this] {
        if (callbacks_.logout) callbacks_.logout();
    });
    layout->addWidget(logout_);
    return bar;
}

// Builds the tab if needed, raises its page, marks its button and lets it refresh, in that order.
// The Tab chain is sorted last, when on_shown() may have changed the contents and the layout has
// run. A key without a section returns early and leaves the current tab and current_ as they were.
void MainShell::show_section(const std::string& key) {
    Section* section = section_for(key);
    if (!section) return;
    current_ = key;
    // The stack holds the page that scroll_page() made, not necessarily the section itself.
    // Climbing the parents finds the ancestor that sits directly in stack_, however many wrappers
    // lie between.
    for (QWidget* w = section; w; w = w->parentWidget()) {
        if (w->parentWidget() == stack_) stack_->setCurrentWidget(w);
    }
    for (auto& [nav_key, button] : nav_)
        set_named_style(button, nav_key == key ? style::NAV_SELECTED : style::NAV);
    section->on_shown();
    // Positions are known once the shown page is laid out.
    if (section->layout()) section->layout()->activate();
    order_tab_chain_by_position(section);
}

QPushButton* MainShell::nav_button(const std::string& key) const {
    auto it = nav_.find(key);
    return it == nav_.end() ? nullptr : it->second;
}

// Tests the raw pointers instead of calling tasks() or history(), which would build the tabs just
// to refresh them. The casts give the three types the common base that the list needs, and a null
// pointer stays null through them.
void MainShell::refresh_subject_filter_controls() {
    if (manual_) manual_->reload_reference_data();
    for (Section* section :
         {static_cast<Section*>(review_), static_cast<Section*>(tasks_), static_cast<Section*>(history_)}) {
        if (section) section->refresh_subject_filter();
        // The rebuilt radio rows take their place in the Tab order.
        if (section) order_tab_chain_by_position(section);
    }
}

// Uses tasks_ and not tasks(), so a new entry does not build the tab. The status bar is also
// stamped as synced with the current time.
void MainShell::on_manual_entry_task_created() {
    if (tasks_) tasks_->refresh_tasks();
    mark_sync_activity(true);
}

// With done false only the mail figures are read again and the sync texts stay. The clock service,
// when set, replaces the system time; five past nine is shown as 09:05.
void MainShell::mark_sync_activity(bool done) {
    if (done) {
        startup_sync_->setText(QStringLiteral("✓ 启动已自动同步"));
        const QDateTime now = services_.clock ? services_.clock() : QDateTime::currentDateTime();
        last_sync_->setText(QStringLiteral("最后同步 ") + now.toString(QStringLiteral("HH:mm")));
    }
    refresh_official_email_status_bar();
}

void MainShell::refresh_official_email_status_bar() {
    try {
        official_email_->setText(official_email_status_text(store_));
    } catch (...) {
        platform::diagnostic_caught("ui", "hosted-mail status bar figures unreadable");
        // A busy database leaves the previous figures.
    }
    // Decided from the label and not from the read: figures kept after a failure stay visible,
    // while an empty text, meaning another provider is in use, hides the label.
    official_email_->setVisible(!official_email_->text().isEmpty());
}

void MainShell::render_sidebar_announcements() {
    // Deleting a layout item does not delete its widget, so the label goes separately.
    // deleteLater() lets a label finish a click handler it may be running in.
    while (QLayoutItem* item = announcements_->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    std::vector<AnnouncementView> items;
    try {
        // A failed read leaves the list empty and so ends in the same placeholder as a store with
        // no announcements.
        items = cached_announcements(store_);
    } catch (...) {
        platform::diagnostic_caught("ui", "sidebar announcements unreadable");
    }
    QWidget* owner = announcements_->parentWidget();
    if (items.empty()) {
        auto* none = new QLabel(QStringLiteral("暂无公告"), owner);
        set_named_style(none, style::MUTED);
        none->setContentsMargins(6, 3, 6, 5);
        announcements_->addWidget(none);
        return;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string title = platform::trim_blanks(items[i].title);
        const std::string url = platform::trim_blanks(items[i].url);
        if (!title.empty() && !url.empty()) {
            auto open = [this, url] {
                if (services_.open_url) services_.open_url(QUrl(QString::fromStdString(url)));
            };
            auto* link = new LinkLabel(QString::fromStdString(title), open, owner);
            link->setObjectName(QStringLiteral("announcement"));
            set_named_style(link, style::LINK);
            link->setWordWrap(true);
            // The margins take 6 on each side, so a width of 172 + 12 = 184 leaves 172 for the
            // text. That fits the sidebar, where 220 less two margins of 12 leaves 196.
            link->setFixedWidth(ANNOUNCEMENT_WRAP + 12);
            link->setContentsMargins(6, 3, 6, 5);
            link->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            announcements_->addWidget(link);
        }
        if (i + 1 < items.size()) {
            auto* rule = new QFrame(owner);
            set_named_style(rule, "Rule");
            rule->setFixedHeight(1);
            announcements_->addWidget(rule);
        }
    }
}

QStringList MainShell::announcement_titles() const {
    QStringList out;
    for (int i = 0; i < announcements_->count(); ++i) {
        if (auto* label = qobject_cast<QLabel*>(announcements_->itemAt(i)->widget())) {
            // The object name tells links from the placeholder, which is a QLabel too; the rules
            // between entries already fail the cast. An empty result therefore means that no link
            // is shown.
            if (label->objectName() == QStringLiteral("announcement")) out << label->text();
        }
    }
    return out;
}

void MainShell::show_support_contact_dialog() {
    records::SupportContact contact;
    try {
        contact = current_support_contact(store_);
    } catch (...) {
        platform::diagnostic_caught("ui", "support contact unreadable");
        // The dialog still opens when the store cannot be read, with whatever the normalizer makes
        // of an empty object.
        contact = records::normalize_support_contact(nlohmann::ordered_json::object());
    }
    SupportContactDialog dialog(contact, store_.data_dir(), window());
    dialog.raise();
    dialog.exec();
}

RequestToast* MainShell::show_toast(const records::InvoiceRequest& request) {
    // The notice may outlive this shell (a logout while it is open).
    QPointer<MainShell> self(this);
    // self turns null when the shell is destroyed, and the click then does nothing. Otherwise the
    // window comes forward, the review tab opens, and the sync is started last so that it does not
    // hold up the tab.
    return show_request_toast(request, [self] {
        if (!self) return;
        if (self->callbacks_.bring_main_window_forward) self->callbacks_.bring_main_window_forward();
        self->show_section("review");
        if (self->callbacks_.sync_and_refresh_async) self->callbacks_.sync_and_refresh_async();
    });
}

// Nothing in the shell lowers session_lost_ again; a new login builds a new shell with the flag
// clear.
void MainShell::show_session_lost(const QString& message) {
    session_lost_ = true;
    server_status_->setText(QStringLiteral("● 登录已失效"));
    server_status_->setToolTip(message);
    set_named_style(server_status_, style::STATUS_DANGER);
    relogin_->show();
}

// Returns true only on the step from reachable to unreachable: two calls in a row give true, then
// false. cloud_down_ is updated before the check for a lost session, so changes are still reported
// correctly while the label stays on the lost login.
bool MainShell::show_cloud_unreachable(const QDateTime& last_answer, const QString& reason) {
    const bool change = !cloud_down_;
    cloud_down_ = true;
    if (session_lost_) return change;
    QString since = QStringLiteral("尚未连接成功");
    if (last_answer.isValid()) {
        const QDateTime now = services_.clock ? services_.clock() : QDateTime::currentDateTime();
        // Converted first, so that the date compared is a local one. A last answer at 23:50 seen
        // at 00:10 falls on the day before and is shown with month and day; one at 00:05 shows
        // only the time.
        const QDateTime local = last_answer.toLocalTime();
        // An outage that began on another day says which day.
        since = QStringLiteral("最后成功 ") + local.toString(local.date() == now.date()
                                                                 ? QStringLiteral("HH:mm")
                                                                 : QStringLiteral("MM-dd HH:mm"));
    }
    server_status_->setText(QStringLiteral("● 服务器连接失败（%1）").arg(since));
    server_status_->setToolTip(reason);
    set_named_style(server_status_, style::STATUS_DANGER);
    return change;
}

// True only when an outage was on record, so repeated reports of a working cloud return false.
bool MainShell::show_cloud_reachable() {
    const bool change = cloud_down_;
    cloud_down_ = false;
    if (session_lost_) return change;
    server_status_->setText(QStringLiteral("● 服务器正常"));
    server_status_->setToolTip(QString());
    set_named_style(server_status_, style::STATUS_OK);
    return change;
}

QString MainShell::server_status_text() const { return server_status_->text(); }
QString MainShell::startup_sync_text() const { return startup_sync_->text(); }
QString MainShell::last_sync_text() const { return last_sync_->text(); }
QString MainShell::official_email_text() const { return official_email_->text(); }
QString MainShell::account_text() const { return account_->text(); }

}  // namespace vantora::ui
