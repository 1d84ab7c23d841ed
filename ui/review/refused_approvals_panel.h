#pragma once
// Approvals the cloud refused for good: shown above the review list with the cloud's text, each
// with a way to send it again or to give it up.
#include "store/client_store.h"

#include <QFrame>

#include <functional>
#include <string>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vantora::ui {

class RefusedApprovalsPanel : public QFrame {
  public:
    // `changed` runs after a retry or a drop, to reload the list and sync.
    RefusedApprovalsPanel(const store::ClientStore& store, std::function<void()> changed, QWidget* parent);

    // Reads the refused approvals again; hidden when there are none. False on a store failure.
    bool reload();

    int entry_count() const { return entries_; }
    // The text shown for the request, empty when it has no refused approval.
    QString text_for(const std::string& request_id) const;
    QPushButton* retry_button(const std::string& request_id) const;
    QPushButton* drop_button(const std::string& request_id) const;

  private:
    void add_row(const store::RefusedApproval& entry);
    void act(bool retry, const std::string& request_id);

    store::ClientStore store_;
    std::function<void()> changed_;
    QVBoxLayout* rows_ = nullptr;
    int entries_ = 0;
};

}  // namespace vantora::ui
