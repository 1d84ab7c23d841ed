#pragma once
// The update wizard's one window: six steps with a progress bar, a status line and a detail
// line, and a retry after a failure. The run itself happens on a worker thread.
#include "apps/updater/wizard_run.h"

#include <QWidget>

#include <array>
#include <thread>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vantora::ui {

class UpdateWizard : public QWidget {
    Q_OBJECT
  public:
    explicit UpdateWizard(update::wizard::WizardOptions options, update::wizard::WizardHooks hooks = {},
                          QWidget* parent = nullptr);
    ~UpdateWizard() override;

    // Ignored while a run is active.
    void start_update();
    bool running() const { return running_; }

    QLabel* status_label() const { return status_; }
    QLabel* detail_label() const { return detail_; }
    QLabel* version_label() const { return version_; }
    QLabel* step_label(std::size_t index) const { return steps_.at(index); }
    QProgressBar* progress_bar() const { return progress_; }
    QPushButton* retry_button() const { return retry_; }
    QPushButton* close_button() const { return close_; }
    QScrollArea* body() const { return body_; }

    // Where the status and detail lines wrap.
    static constexpr int LINE_WIDTH = 500;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    static constexpr int WIDTH = 560;
    static constexpr int HEIGHT = 360;
    static constexpr int BUTTON_GAP = 18;

    void fit_height();
    void apply_event(const update::wizard::WizardEvent& event);

    update::wizard::WizardOptions options_;
    update::wizard::WizardHooks hooks_;
    bool running_ = false;
    std::jthread worker_;
    QVBoxLayout* frame_layout_ = nullptr;
    QScrollArea* body_ = nullptr;
    QLabel* version_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    std::array<QLabel*, update::wizard::STEP_NAMES.size()> steps_{};
    QLabel* detail_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* close_ = nullptr;
};

// The program: parses the arguments after the program name, shows the window, gives the exit code.
int run_update_wizard(int argc, char** argv);

}  // namespace vantora::ui
