#pragma once
// The cloud's base URL: the deployment default, environment overrides, and the
// replacement of the legacy address.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::cloud {

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// CLIENT_API_BASE_URL, else PUBLIC_SCHEME "://" PUBLIC_API_HOST (default the API
// sub-host of PUBLIC_ROOT_DOMAIN); trailing "/" removed. Blank values count as unset.
std::string build_default_api_base_url(const EnvironmentLookup& environment);

// The default from the process environment, read once on first use.
const std::string& default_api_base_url();

// Trimmed of blanks and trailing "/"; a legacy address becomes the default.
std::string normalize_client_base_url(std::string_view base_url);
// What a client calls for a saved or typed base URL: normalised, the default when empty.
std::string client_base_url(std::string_view base_url);

}  // namespace vantora::cloud
