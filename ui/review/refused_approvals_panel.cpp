/*
 * Lists the approvals the server refused, one row per stored entry, and lets the user resubmit or
 * drop each. The store holds the truth: reload() reads it and rebuilds the rows through add_row(),
 * and a button click goes through act(), which changes the store, reloads and then notifies the
 * owner. Rows are found again by object names built from the request id, so no separate map of
 * widgets is kept.
 */
#include "ui/review/refused_approvals_panel.h"

#include "platform/json_fields.h"
#include "ui/common/style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantora::ui {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The prefix is read as Latin-1 and the id as UTF-8; "refused_row_" with id "42" gives
// "refused_row_42". The lookups at the end rebuild the same names, so a prefix must change in both
// places.
QString object_name(const char* prefix, const std::string& request_id) {
    return QString::fromLatin1(prefix) + qs(request_id);
}

}  // namespace

RefusedApprovalsPanel::RefusedApprovalsPanel(const store::ClientStore& store, std::function<void()> changed,
                                             QWidget* parent)
    : QFrame(parent), store_(store), changed_(std::move(changed)) {
    setObjectName(QStringLiteral("refused_approvals"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(4);
    auto* heading = new QLabel(QStringLiteral("以下审核被服务器拒绝，不会再自动提交："), this);
    set_named_style(heading, style::STATUS);
    layout->addWidget(heading);
    // Rows get their own nested layout so that reload() can empty it without touching the heading.
    rows_ = new QVBoxLayout();
    rows_->setSpacing(4);
    layout->addLayout(rows_);
    // Nothing is loaded here; the panel stays hidden until a reload() finds an entry.
    hide();
}

// Returns false when the store cannot be read. The list is fetched before any row is removed, so a
// failure leaves the old rows and visibility as they were.
bool RefusedApprovalsPanel::reload() {
    std::vector<store::RefusedApproval> refused;
    try {
        refused = store_.list_refused_approvals();
    } catch (const std::exception&) {
        return false;
    }
    while (QLayoutItem* item = rows_->takeAt(0)) {
        // Taking an item out of the layout does not delete its widget. Deletion is deferred
        // because reload() can run inside the click handler of a button in this very row.
        if (QWidget* row = item->widget()) row->deleteLater();
        delete item;
    }
    entries_ = 0;
    for (const auto& entry : refused) add_row(entry);
    setVisible(entries_ > 0);
    return true;
}

void RefusedApprovalsPanel::add_row(const store::RefusedApproval& entry) {
    std::string buyer;
    // The buyer's name is optional: if the request is absent or reading it throws, the row shows
    // the request id instead.
    try {
        if (auto request = store_.get_request(entry.request_id))
            buyer = platform::text_of(platform::object_of(*request, "buyer"), "name");
    } catch (const std::exception&) {
    }
    auto* row = new QFrame(this);
    row->setObjectName(object_name("refused_row_", entry.request_id));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(
        qs("[" + (buyer.empty() ? entry.request_id : buyer) + "] 服务器拒绝：" + entry.last_error), row);
    text->setObjectName(object_name("refused_text_", entry.request_id));
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    auto* retry = new QPushButton(QStringLiteral("重新提交"), row);
    retry->setObjectName(object_name("refused_retry_", entry.request_id));
    set_named_style(retry, style::SMALL);
    auto* drop = new QPushButton(QStringLiteral("放弃审核"), row);
    drop->setObjectName(object_name("refused_drop_", entry.request_id));
    set_named_style(drop, style::SMALL);
    layout->addWidget(retry);
    layout->addWidget(drop);
    // The handlers need their own copy of the id, since entry refers to a list that is gone once
    // reload() returns.
    const std::string id = entry.request_id;
    connect(retry, &QPushButton::clicked, this, [this, id] { act(true, id); });
    connect(drop, &QPushButton::clicked, this, [this, id] { act(false, id); });
    rows_->addWidget(row);
    ++entries_;
}

void RefusedApprovalsPanel::act(bool retry, const std::string& request_id) {
    try {
        if (retry) {
            store_.retry_refused_approval(request_id);
        } else {
            store_.drop_refused_approval(request_id);
        }
    } catch (const std::exception&) {
        // The row stays; the next reload shows the store's state.
    }
    reload();
    // Runs even if the store call or the reload failed; an empty callback is skipped.
    if (changed_) changed_();
}

// Returns an empty string when no row matches the id; the two button lookups return null.
QString RefusedApprovalsPanel::text_for(const std::string& request_id) const {
    auto* label = findChild<QLabel*>(object_name("refused_text_", request_id));
    return label ? label->text() : QString();
}

QPushButton* RefusedApprovalsPanel::retry_button(const std::string& request_id) const {
    return findChild<QPushButton*>(object_name("refused_retry_", request_id));
}

QPushButton* RefusedApprovalsPanel::drop_button(const std::string& request_id) const {
    return findChild<QPushButton*>(object_name("refused_drop_", request_id));
}

}  // namespace vantora::ui
