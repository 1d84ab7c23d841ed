#pragma once
// The process-wide TLS trust of every cloud request: certificate and host-name
// verification always on, trust anchors from the CA bundle shipped with the program.
#include <curl/curl.h>

#include <filesystem>
#include <string>

namespace vantora::cloud {

enum class TrustStore {
    shipped_bundle,  // the bundle shipped with the program, else the system store
    system,          // the operating system's store
};

// Where the shipped bundle lives relative to the program's folder.
inline constexpr const char* SHIPPED_CA_BUNDLE_RELATIVE_PATH = "resources/certs/cacert.pem";

// The shipped bundle found at first use, empty when it is missing or holds no
// certificate (then the system store is used). Resolved once per process.
const std::filesystem::path& shipped_ca_bundle();

// Sets verification and trust anchors on an easy handle. A non-empty anchors_file
// replaces the anchors (tests bring their own CA); verification stays on either way.
// Handles with the same trust also share one TLS session cache, so a fresh
// connection can resume a session instead of a full handshake.
void apply_tls_trust(CURL* easy, TrustStore store, const std::string& anchors_file);

// curl_global_init exactly once, before any handle exists.
void ensure_curl_initialised();

}  // namespace vantora::cloud
