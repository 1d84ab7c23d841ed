#pragma once
#include "startup/startup_feedback.h"

#include <QPointer>

#include <functional>
#include <string>

class QLabel;
class QWidget;

namespace vantora::client {

// The start-up splash. No event loop runs while it exists: it is painted when shown and at
// each status change, never in between.
class QtStartupFeedback final : public startup::StartupFeedback {
  public:
    explicit QtStartupFeedback(bool enabled = true, std::string force_update_support_text = {});
    ~QtStartupFeedback() override;

    void show(const std::string& message = startup::DEFAULT_STARTUP_MESSAGE) override;
    void update(const std::string& message) override;
    bool ask_optional_update(const startup::UpdateDecision& decision) override;
    bool ask_required_update(const startup::UpdateDecision& decision) override;
    void show_error(const std::string& title, const std::string& message) override;
    void close() override;

    static constexpr int WIDTH = 360;
    static constexpr int HEIGHT = 126;

  private:
    bool ask(const char* title, const std::string& text);
    void paint_once();

    bool enabled_;
    std::string force_update_support_text_;
    QPointer<QWidget> window_;
    QPointer<QLabel> status_;
};

}  // namespace vantora::client
