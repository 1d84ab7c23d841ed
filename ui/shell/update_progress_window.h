#pragma once
// The small window over the main window while an update is prepared: the step, and the bytes
// of the updater files it downloads. Only the flow closes it.
#include <QWidget>

#include <cstdint>

class QLabel;

namespace vantora::ui {

class ProgressRow;

class UpdateProgressWindow final : public QWidget {
  public:
    UpdateProgressWindow(QWidget* owner, const QString& title, const QString& text);

    void set_text(const QString& text);
    // -1 for a total no document gives.
    void set_bytes(std::int64_t received, std::int64_t total);
    void bring_forward();
    void finish();

    QLabel* message() const { return message_; }
    ProgressRow* bytes() const { return bytes_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QLabel* message_ = nullptr;
    ProgressRow* bytes_ = nullptr;
    bool finished_ = false;
};

}  // namespace vantora::ui
