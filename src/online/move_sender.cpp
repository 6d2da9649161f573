#include "online/move_sender.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/io/http.h"

std::optional<int> OnlineMove_retryAfterFrames(const std::string& value, std::time_t now) {
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  const auto last = value.find_last_not_of(" \t");
  const std::string v = value.substr(first, last - first + 1);
  constexpr long long kFramesPerSecond = 30;
  constexpr long long kCap = OnlineMove_sender::kMaxWaitFrames;
  if (std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    long long seconds = 0;
    const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
    // Too many digits for a number is far beyond the cap anyway.
    if (ec == std::errc::result_out_of_range) return int(kCap);
    if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
    return int(std::min(seconds * kFramesPerSecond, kCap));
  }
  // The HTTP date, "Sun, 06 Nov 1994 08:49:37 GMT" (the form servers send).
  std::tm tm{};
  const char* end = strptime(v.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return std::nullopt;
  const std::time_t at = timegm(&tm);
  if (at == std::time_t(-1)) return std::nullopt;
  const long long seconds = std::max<long long>(0, static_cast<long long>(at - now));
  return int(std::min(seconds * kFramesPerSecond, kCap));
}

OnlineMove_sender::Next OnlineMove_sender::failed(int httpStatus,
                                                  const std::map<std::string, std::string>& headers,
                                                  std::time_t now) {
  if (!engine::passingFailure(httpStatus)) return {false, 0};
  // The pause grows either way, so a server that keeps asking for no pause is
  // not asked again at once for ever once its Retry-After is gone.
  const int backoff = backoff_.fail();
  if (auto it = headers.find("retry-after"); it != headers.end())
    if (auto asked = OnlineMove_retryAfterFrames(it->second, now))
      return {true, std::max(*asked, 1)};
  return {true, backoff};
}
