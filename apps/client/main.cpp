// vantora-client: the start-up shell with its Qt splash, notices and main window.
#include "apps/client/already_running.h"
#include "apps/client/qt_runtime.h"
#include "apps/client/qt_startup_feedback.h"
#include "apps/client/startup_trace.h"
#include "cloud/base_url.h"
#include "cloud/merchant_client_api.h"
#include "platform/process_path.h"
#include "platform/program_library.h"
#include "startup/app_info.h"
#include "startup/startup_shell.h"
#include "ui/common/qt_text.h"
#include "ui/shell/main_window_entry.h"
#include "update/update_check.h"

#include <QDesktopServices>
#include <QEvent>
#include <QMessageBox>
#include <QUrl>
#include <QWindow>

#include <exception>
#include <iostream>

namespace {

using namespace vantora;

// Exit code of a start-up that failed for a reason other than a running instance.
constexpr int STARTUP_FAILED = 3;

// Marks the first exposed window after the hand-over as the main window shown.
class MainWindowShownTrace final : public QObject {
  protected:
    // Installed on the application, so it sees the events of every object, not just windows.
    // Expose also arrives when a window gets covered or hidden, hence the isExposed() test. After
    // the first hit the filter takes itself out, which keeps the event to one per run. Returning
    // false lets the event travel on to its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window && window->isExposed()) {
                client::trace_startup_event("main_window_shown");
                QCoreApplication::instance()->removeEventFilter(this);
            }
        }
        return false;
    }
};

// The reason goes to stderr before Qt is touched, so it is still reported where no QApplication
// can be created. ensure() may already have run by then and in that case gives back the existing
// application.
void report_startup_failure(client::QtRuntime& runtime, const std::string& reason) {
    std::cerr << "vantora-client: " << reason << "\n";
    runtime.ensure();
    QMessageBox box(QMessageBox::Critical, QStringLiteral("客户端启动失败"),
                    QStringLiteral("客户端启动失败：\n") + ui::qs(reason));
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.exec();
}

}  // namespace

VANTORA_PROGRAM_MAIN(int argc, char** argv) {
    client::trace_startup_event("main_entered");
    client::QtRuntime runtime(argc, argv);
    const std::vector<std::string> args = platform::utf8_arguments(argc, argv);

    startup::ShellOptions options;
    options.already_running_message = [&runtime] {
        runtime.ensure();
        client::show_already_running_message();
    };
    options.feedback_factory = [&runtime]() -> std::unique_ptr<startup::StartupFeedback> {
        runtime.ensure();
        return std::make_unique<client::QtStartupFeedback>(true, update::force_update_support_text());
    };
    options.default_api_base_url = [] { return cloud::default_api_base_url(); };
    // The start-up check must not hold the splash long: five seconds, not the usual thirty.
    // The update information is public: no device identity and no version header.
    options.update_info_fetcher = [](const std::string& base_url) {
        cloud::ClientConfig config;
        config.base_url = base_url;
        config.timeout = update::UPDATE_INFO_TIMEOUT_SECONDS;
        return cloud::MerchantClientApi(config).latest_version();
    };
    options.update_gate = startup::default_startup_update_gate(options.environment);
    options.update_starter = [&runtime, env = options.environment](const startup::UpdateDecision& decision,
                                                                   const std::filesystem::path& data_dir,
                                                                   startup::StartupFeedback& feedback) {
        const auto open_url = [&runtime](const std::string& url) {
            runtime.ensure();
            QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
        };
        return startup::start_update_from_shell(decision, data_dir, feedback, open_url, env);
    };
    options.main_window_loader = [&runtime]() -> startup::MainWindowEntry {
        runtime.ensure();
        return [](const std::vector<std::string>& entry_args,
                  const startup::main_window::EntryArguments& arguments) {
            return startup::main_window::main(
                entry_args, arguments, [](store::ClientStore& store, bool startup_update_checked) {
                    MainWindowShownTrace trace;
                    if (client::startup_trace_enabled())
                        QCoreApplication::instance()->installEventFilter(&trace);
                    const int code = ui::run_main_window(store, startup_update_checked);
                    QCoreApplication::instance()->removeEventFilter(&trace);
                    return code;
                });
        };
    };

    try {
        return startup::main(args, std::move(options));
    } catch (const std::exception& error) {
        report_startup_failure(runtime, error.what());
        return STARTUP_FAILED;
    }
}
