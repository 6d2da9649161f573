#pragma once
// The server's wall clock in the forms its services hand out: every time a
// client sees (tokens, timestamps, account and object dates) comes from here.
#include <chrono>
#include <cstdint>
#include <string>

namespace server {

// Milliseconds since 1970 UTC.
std::int64_t nowMs();
// Seconds since 1970 UTC.
std::int64_t nowSeconds();
// `t` as RFC 3339 in UTC with milliseconds, e.g. "2024-05-01T12:00:00.250Z".
std::string rfc3339(std::chrono::system_clock::time_point t);

}  // namespace server
