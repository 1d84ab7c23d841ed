#pragma once
// The pop-up notice for a new invoice request: bottom right, always on top, gone after 10 s.
#include "records/invoice_request.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace vantora::ui {

inline constexpr int TOAST_SECONDS = 10;

class RequestToast : public QWidget {
  public:
    // `on_view` runs after the notice closed itself for "查看".
    RequestToast(const records::InvoiceRequest& request, std::function<void()> on_view);
    QPushButton* view_button() const { return view_; }
    QString buyer_text() const;
    QString amount_text() const;

  private:
    QLabel* buyer_ = nullptr;
    QLabel* amount_ = nullptr;
    QPushButton* view_ = nullptr;
};

// Shows a notice for `request` and returns it (it deletes itself when closed).
RequestToast* show_request_toast(const records::InvoiceRequest& request, std::function<void()> on_view);

}  // namespace vantora::ui
