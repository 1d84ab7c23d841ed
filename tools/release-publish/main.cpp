// release-publish: writes a release for the update host to serve; never shipped to merchants.
//   release-publish --tree INSTALL_TREE --version V --base-url URL --out DIR
//                   [--previous DIR] [--package FILE] [--message TEXT] [--force-update]
// Exit 0 published, 1 failed, 2 usage.
#include "tools/release-publish/release_publisher.h"

#include <CLI/CLI.hpp>

#include <iostream>

// Collects the options, runs publish_release once and prints its result. Options bound straight to
// the request keep the request's defaults when they are not given, as back_versions does; folders
// and files are read as strings and turned into paths after parsing.
int main(int argc, char** argv) {
    CLI::App app{"Publishes a client release: blobs, full manifest, routes and the update information"};
    vantora::release_publish::PublishRequest request;
    std::string tree, out, previous, package;
    app.add_option("--tree", tree, "the new install tree (cmake --install ... --prefix TREE)")
        ->required()
        ->check(CLI::ExistingDirectory);
    app.add_option("--version", request.version, "the new release's version, as the client reports it")
        ->required();
    app.add_option("--base-url", request.base_url, "where the output folder is served")->required();
    // Not checked for existence, because publish_release creates the folder.
    app.add_option("--out", out, "release folder to write; earlier releases in it stay")->required();
    app.add_option("--previous", previous, "earlier release folder to start from")
        ->check(CLI::ExistingDirectory);
    app.add_option("--package", package, "complete package for manual installs")->check(CLI::ExistingFile);
    app.add_option("--message", request.message, "text at the top of the update dialogs");
    app.add_flag("--force-update", request.force_update, "older clients must update");
    app.add_option("--back-versions", request.back_versions, "how many older versions keep a route")
        ->check(CLI::NonNegativeNumber);
    // On a parse error or --help the macro prints its text and returns from main, so nothing has
    // been written by then.
    CLI11_PARSE(app, argc, argv);
    request.tree = tree;
    request.out = out;
    // Stays empty without the option, which publish_release takes as no earlier folder; the
    // package works the same way.
    request.previous = previous;
    request.package = package;
    try {
        const auto result = vantora::release_publish::publish_release(request);
        std::cout << "published " << request.version << ": " << result.files << " files (" << result.new_blobs
                  << " new blobs), minimum supported " << result.minimum_supported_version << "\n";
        for (const auto& from : result.routed_from)
            std::cout << "route " << from << " -> " << request.version << "\n";
        std::cout << "manifest " << result.manifest.string() << "\n";
        return 0;
    } catch (const std::exception& error) {
        // PublishError and filesystem errors both end here. Nothing is rolled back, so the output
        // folder may already hold blobs or routes; a rerun does not copy again the blobs whose
        // sizes match.
        std::cerr << "release-publish: " << error.what() << "\n";
        return 1;
    }
}
