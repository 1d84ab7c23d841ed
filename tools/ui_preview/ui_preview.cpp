// Shows the client's windows against a running devcloud, for looking at them and for the
// screenshots of tools/screenshots.sh.
//   ui_preview --scene SCENE --data-dir DIR --base-url URL [--size WxH]
// SCENE: login, register, reset, shell, support, toast, or a tab: manual, review, tasks,
// history, settings. Prints "ready X Y W H" (the window's place and size in screen pixels) once
// the scene is on screen and stays until closed.
#include "cloud/merchant_client_api.h"
#include "platform/json_fields.h"
#include "store/client_store.h"
#include "ui/common/standard_dialogs.h"
#include "ui/common/style.h"
#include "ui/shell/default_services.h"
#include "ui/shell/main_window.h"
#include "ui/shell/support_contact_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTimer>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

using namespace vantora;

namespace {

cloud::MerchantClientApi client(const store::ClientStore& store, const std::string& base_url) {
    const auto session = store.load_session();
    cloud::ClientConfig config;
    config.base_url = base_url;
    config.device_id = session.device_id;
    config.device_token = session.device_token;
    return cloud::MerchantClientApi(config);
}

// What the background steps would have cached by now: the contact with its QR image and
// the announcements.
void prime_reference_caches(const store::ClientStore& store, const std::string& base_url) {
    const auto api = client(store, base_url);
    store.save_support_contact(api.fetch_support_contact());
    const auto contact = store.get_support_contact();
    if (ui::download_support_contact_qr(contact, store.data_dir())) {
        store.set_setting(ui::SUPPORT_QR_CACHE_URL_KEY, contact.wechat_qr_url);
        store.set_setting(ui::SUPPORT_QR_CACHE_VERSION_KEY, contact.config_version);
    }
    if (store.load_session().logged_in()) {
        store.sync_sidebar_announcements(api.fetch_sidebar_announcements());
    }
}

}  // namespace

int main(int argc, char** argv) {
    ui::prepare_high_dpi();
    QApplication app(argc, argv);
    CLI::App cli{"Vantora interface preview"};
    std::string scene = "login", data_dir, base_url, size;
    cli.add_option("--scene", scene)
        ->check(CLI::IsMember({"login", "register", "reset", "shell", "support", "toast", "manual", "review",
                               "tasks", "history", "settings"}));
    cli.add_option("--size", size, "window size, e.g. 1000x680 (default: the remembered or default size)");
    cli.add_option("--data-dir", data_dir)->required();
    cli.add_option("--base-url", base_url)->required();
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return cli.exit(error);
    }
    ui::install_styles(app);
    ui::install_toolkit_translation(app);
    store::ClientStore store(std::filesystem::path(data_dir) / "client.db");
    store.set_setting("base_url", base_url);
    try {
        prime_reference_caches(store, base_url);
    } catch (const std::exception& error) {
        std::cerr << "ui_preview: " << error.what() << "\n";
    }

    if (!size.empty()) store.set_setting("ui.window.main.geometry", size);
    ui::MerchantClientApp window(store, ui::default_ui_services(), ui::default_section_factory(), true);
    window.show();
    const bool logged_out_scene = scene == "login" || scene == "register" || scene == "reset";
    if (!logged_out_scene && window.login_screen()) {
        // Log in as the operator would.
        window.login_screen()->username_edit()->setText("demo");
        window.login_screen()->password_edit()->setText("demo1234");
        window.login();
        prime_reference_caches(store, base_url);
        if (window.main_shell()) window.main_shell()->render_sidebar_announcements();
    }
    // In the screen's own pixels, which differ from Qt's when the display is scaled.
    auto ready = [&window] {
        const qreal ratio = window.devicePixelRatioF();
        const QPoint at = window.mapToGlobal(QPoint(0, 0));
        std::cout << "ready " << qRound(at.x() * ratio) << " " << qRound(at.y() * ratio) << " "
                  << qRound(window.width() * ratio) << " " << qRound(window.height() * ratio) << std::endl;
    };
    const bool tab_scene = scene == "manual" || scene == "review" || scene == "tasks" || scene == "history" ||
                           scene == "settings";
    if ((scene == "register" || scene == "reset") && window.login_screen()) {
        QTimer::singleShot(300, &window, [&] {
            QTimer::singleShot(700, ready);
            if (scene == "register") {
                window.open_register_dialog();
            } else {
                window.login_screen()->username_edit()->setText("demo@vantora-invoice.com");
                window.open_password_reset_page();
            }
        });
    } else if (scene == "support" && window.main_shell()) {
        QTimer::singleShot(300, &window, [&] {
            QTimer::singleShot(700, ready);
            window.main_shell()->show_support_contact_dialog();
        });
    } else if (scene == "toast" && window.main_shell()) {
        QTimer::singleShot(300, &window, [&] {
            const auto pending = client(store, base_url).pending_requests();
            window.main_shell()->show_toast(pending.empty() ? records::InvoiceRequest{} : pending.front());
            QTimer::singleShot(700, ready);
        });
    } else if (tab_scene && window.main_shell()) {
        // The workers' first pass fills the lists before the picture.
        QTimer::singleShot(2500, &window, [&] {
            window.main_shell()->show_section(scene);
            // The new-request notice of the first pass would cover the tab.
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->objectName() == QStringLiteral("request_toast")) widget->close();
            }
            QTimer::singleShot(1000, ready);
        });
    } else {
        QTimer::singleShot(1000, ready);
    }
    return QApplication::exec();
}
