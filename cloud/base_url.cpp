/*
 * Works out which base URL the client calls, from environment settings, built-in deployment values
 * and a saved or typed address. A given address is normalised first, and the default steps in when
 * it is legacy or blank.
 */
#include "cloud/base_url.h"

#include "cloud/api_errors.h"
#include "cloud/deployment.h"

#include <cstdlib>

namespace vantora::cloud {
namespace {

std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::string build_default_api_base_url(const EnvironmentLookup& environment) {
    // An empty lookup function is allowed and leaves each setting at its fallback.
    auto read = [&](const char* name, const std::string& fallback) {
        auto value = environment ? environment(name) : std::nullopt;
        std::string trimmed = value ? trim_blanks(*value) : std::string{};
        return trimmed.empty() ? fallback : trimmed;
    };
    std::string explicit_url = read("CLIENT_API_BASE_URL", "");
    if (!explicit_url.empty()) return without_trailing_slashes(explicit_url);
    std::string root = read("PUBLIC_ROOT_DOMAIN", deployment::ROOT_DOMAIN);
    // PUBLIC_ROOT_DOMAIN counts only while API_HOST is empty: example.com then gives the host
    // api.example.com.
    std::string default_host = *deployment::API_HOST ? std::string(deployment::API_HOST) : "api." + root;
    std::string host = read("PUBLIC_API_HOST", default_host);
    std::string scheme = read("PUBLIC_SCHEME", deployment::SCHEME);
    return without_trailing_slashes(scheme + "://" + host);
}

const std::string& default_api_base_url() {
    // Built once, so later changes to the environment have no effect in this process.
    static const std::string url =
        build_default_api_base_url([](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            if (!value) return std::nullopt;
            return std::string(value);
        });
    return url;
}

std::string normalize_client_base_url(std::string_view base_url) {
    std::string text = without_trailing_slashes(trim_blanks(base_url));
    // Both sides lose their trailing slashes before the comparison, which is otherwise exact,
    // including letter case.
    for (const char* legacy : deployment::LEGACY_BASE_URLS)
        if (text == without_trailing_slashes(legacy)) return default_api_base_url();
    return text;
}

std::string client_base_url(std::string_view base_url) {
    std::string text = normalize_client_base_url(base_url);
    return text.empty() ? default_api_base_url() : text;
}

}  // namespace vantora::cloud
