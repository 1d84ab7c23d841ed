#pragma once
// Plain Chinese for what went wrong below HTTP, from libcurl's error code; the operator never
// sees libcurl's English.
#include <curl/curl.h>

#include <string>

namespace vantora::cloud {

// "host:port" of an address (the scheme's port when none is written), empty when unreadable.
std::string host_and_port(const std::string& url);

// One line for the operator, naming the server. A time-out always says "超时".
std::string describe_transport_failure(CURLcode code, const std::string& url);

// Our own silence limit ran out: no byte moved for that many seconds.
std::string describe_silence_timeout(long seconds, const std::string& url);

// The whole exchange took longer than its overall limit, however little the server sent.
std::string describe_overall_timeout(long long seconds, const std::string& url);

}  // namespace vantora::cloud
