#pragma once
// The page "同步与设备": one button that imports the whole configuration from the cloud, for
// example on a new PC. Mailbox passwords never come from the cloud.
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class QPushButton;

namespace vantora::ui {

class SettingsEmailBox;
class SettingsTab;

class SettingsImportPage : public QWidget {
    Q_OBJECT

  public:
    // Lays itself out on `page`, one of the tab's stacked pages.
    SettingsImportPage(SettingsTab* tab, SettingsEmailBox* email, QWidget* page);

    // Every step runs quietly, one after the other as jobs; one failing does not stop the next.
    void sync_all_from_server();
    QPushButton* import_button() const { return import_; }

  private:
    // One step of the import; it calls its argument once it has ended.
    using ImportStep = std::function<void(std::function<void()>)>;
    void run_step(const std::shared_ptr<const std::vector<ImportStep>>& steps, std::size_t at);

    SettingsTab* tab_;
    SettingsEmailBox* email_;
    QPushButton* import_ = nullptr;
};

}  // namespace vantora::ui
