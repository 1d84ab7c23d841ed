#pragma once
// A line of text with a slim bar, shown while long work runs and hidden when it ends: busy
// without a count, or k of n.
#include <QWidget>

class QLabel;
class QProgressBar;

namespace vantora::ui {

class ProgressRow : public QWidget {
  public:
    explicit ProgressRow(QWidget* parent);

    void show_busy(const QString& text);
    // `done` of `total` finished; the text says what is under way.
    void show_count(int done, int total, const QString& text);
    void finish() { hide(); }

    QLabel* text_label() const { return text_; }
    QProgressBar* bar() const { return bar_; }

  private:
    QLabel* text_ = nullptr;
    QProgressBar* bar_ = nullptr;
};

}  // namespace vantora::ui
