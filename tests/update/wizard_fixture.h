#pragma once
// A small release on an in-process update host and an install folder that holds the previous
// one, for running the wizard end to end.
#include "apps/updater/wizard_run.h"
#include "release_server.h"
#include "temp_tree.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vantora::update::testing {

// A clock that moves only when the wait sleeps, so a 90-second wait takes no time.
inline Timing instant_timing() {
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
    return {[clock] { return *clock; },
            [clock](std::chrono::steady_clock::duration span) { *clock += span; }};
}

struct WizardFixture {
    ReleaseServer server;
    TempTree install;
    TempTree staging;

    WizardFixture() {
        install.write("vantora-client", "client 1");
        install.write("resources/readme.txt", "same");
        install.write("old.txt", "dropped later");
    }

    // A new client, an unchanged readme and a new help file; served unless held back.
    ordered_json publish_manifest(bool serve_files = true) {
        std::vector<ReleaseFile> files;
        for (const auto& [path, bytes] : {std::pair<std::string, std::string>{"vantora-client", "client 2"},
                                          {"resources/readme.txt", "same"},
                                          {"docs/帮助.txt", "help"}}) {
            files.push_back(serve_files
                                ? server.put_file(path, bytes)
                                : entry_for(path, bytes, server.url("/files/" + quote_key_path(path))));
        }
        return manifest_to_dict("0.2.76", files, {"https://example.invalid/full.zip", "", 0});
    }
    void serve_held_back_files() {
        server.put_file("vantora-client", "client 2");
        server.put_file("docs/帮助.txt", "help");
    }

    wizard::WizardOptions options(const std::string& manifest_url) const {
        wizard::WizardOptions options;
        options.request.install_dir = install.root();
        options.request.staging_root = staging.root();
        options.request.manifest_url = manifest_url;
        options.request.current_version = "0.2.75";
        return options;
    }
};

}  // namespace vantora::update::testing
