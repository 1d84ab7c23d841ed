#pragma once
// Publishes one release into a folder that a web server serves as it is: the blobs by hash,
// the full manifest, a route from every retained older version, the routes index and the
// update information document. Earlier releases of the folder stay; their manifests are what
// the routes are computed from.
//
// Layout below the folder (URLs are the base URL plus these paths):
//   client/windows/blobs/ab/<sha256>                        every file's bytes, by content
//   client/windows/releases/<version>/manifest.json         full manifest of a release
//   client/windows/routes/<from>-to-<to>/route.json         route document
//   client/windows/routes/<from>-to-<to>/<bucket>.json      delta of a "dir" component
//   client/windows/routes.json                              routes index
//   client/windows/packages/<file name>                     the complete package, when given
//   updates/latest.json                                     update information
#include "update/release_manifest.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantora::release_publish {

class PublishError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct PublishRequest {
    std::filesystem::path tree;  // the new install tree
    std::string version;
    std::string base_url;            // where the output folder is served
    std::filesystem::path out;       // the release folder; may already hold earlier releases
    std::filesystem::path previous;  // an earlier release folder copied into `out` first; may be empty
    std::filesystem::path package;   // the complete package for manual installs; may be empty
    std::string message;
    bool force_update = false;
    int back_versions = update::DEFAULT_BACK_VERSIONS;
};

struct PublishResult {
    std::filesystem::path manifest;        // the new full manifest
    std::vector<std::string> routed_from;  // versions that got a route to the new one, oldest first
    std::string minimum_supported_version;
    std::size_t files = 0;
    std::size_t new_blobs = 0;
};

PublishResult publish_release(const PublishRequest& request);

// The versions the folder holds a full manifest for, oldest first.
std::vector<std::string> published_versions(const std::filesystem::path& out);

}  // namespace vantora::release_publish
