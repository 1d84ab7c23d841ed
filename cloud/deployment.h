#pragma once
// Deployment settings of the cloud service this build talks to. They are built-in
// defaults, not operator choices: a different deployment changes them here.
namespace vantora::cloud::deployment {

inline constexpr const char* ROOT_DOMAIN = "vantora-invoice.com";
// Empty means the API sub-host of the root domain ("api." + ROOT_DOMAIN).
inline constexpr const char* API_HOST = "";
inline constexpr const char* SCHEME = "https";

// The plain-HTTP address the cloud answered under before it moved to the API host;
// saved sessions that still name it are moved to the current default.
inline constexpr const char* LEGACY_BASE_URLS[] = {"http://cloud.vantora-invoice.com:8000"};

// The support contact shown until the cloud tells another: records/support_contact.h.

}  // namespace vantora::cloud::deployment
