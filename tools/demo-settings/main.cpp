// demo-settings: writes what an operator would set in the settings section into a data
// directory, for the local dry run (scripts/run.sh) and its test: the tax-site address, the
// browser, and an SMTP mailbox. Never shipped.
//   demo-settings --data-dir D --tax-url URL --smtp-server H --smtp-port P
//                 --smtp-address A --smtp-password X [--starttls] [--province P]
#include "store/client_store.h"
#include "tax_site/browser_manager.h"
#include "tax_site/tax_config.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
    CLI::App app{"Writes the dry run's operator settings into a client data directory"};
    std::string data_dir, tax_url, province = "安徽", server, port, address, password;
    bool starttls = false;
    app.add_option("--data-dir", data_dir, "the client's data directory")->required();
    app.add_option("--tax-url", tax_url, "address of the tax site the browser opens")->required();
    app.add_option("--province", province, "province of that tax site");
    app.add_option("--smtp-server", server, "SMTP host")->required();
    app.add_option("--smtp-port", port, "SMTP port")->required();
    app.add_option("--smtp-address", address, "mailbox address, also the login")->required();
    app.add_option("--smtp-password", password, "mailbox password (stored encrypted)")->required();
    app.add_flag("--starttls", starttls, "plain connection upgraded by STARTTLS instead of implicit TLS");
    CLI11_PARSE(app, argc, argv);
    try {
        const vantora::store::ClientStore store(std::filesystem::path(data_dir) / "client.db");
        vantora::tax_site::ClientStoreTaxConfig(store).save_tax_config(province, tax_url);
        vantora::tax_site::save_browser_choice(store, vantora::tax_site::BROWSER_CHROME);
        // The custom provider of the settings section; the sync pass uploads it like a typed one.
        store.save_email_config("自定义", address, password, server, port, !starttls);
        std::cout << "settings written to " << data_dir << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "demo-settings: " << error.what() << "\n";
        return 1;
    }
}
