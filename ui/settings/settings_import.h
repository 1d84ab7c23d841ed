#pragma once
// The page "同步与设备": one button that imports the whole configuration from the cloud, for
// example on a new PC. Mailbox passwords never come from the cloud.
#include <QWidget>

class QPushButton;

namespace vantora::ui {

class SettingsEmailBox;
class SettingsTab;

class SettingsImportPage : public QWidget {
    Q_OBJECT

  public:
    // Lays itself out on `page`, one of the tab's stacked pages.
    SettingsImportPage(SettingsTab* tab, SettingsEmailBox* email, QWidget* page);

    // Every step runs quietly; one failing does not stop the next.
    void sync_all_from_server();
    QPushButton* import_button() const { return import_; }

  private:
    SettingsTab* tab_;
    SettingsEmailBox* email_;
    QPushButton* import_ = nullptr;
};

}  // namespace vantora::ui
