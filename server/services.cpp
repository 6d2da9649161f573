/*
 * Helpers the services share for a request: finding its id token, choosing the key its writes are
 * counted under and charging that key to the rate limiter.
 */
#include "server/services.h"

#include "server/http/headers.h"

namespace server {

std::string requestToken(const http::Exchange& exchange) {
  if (auto t = exchange.param("auth")) return *t;
  std::string_view h = exchange.header("Authorization");
  for (std::string_view scheme : {"Bearer ", "Firebase "}) {
    // Needs at least one character after the scheme; "bearer   abc " gives "abc".
    if (h.size() > scheme.size() && http::startsWithIgnoringCase(h, scheme)) {
      h.remove_prefix(scheme.size());
      while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
      while (!h.empty() && h.back() == ' ') h.remove_suffix(1);
      return std::string(h);
    }
  }
  return {};
}

bool writeAllowed(const Services& services, std::string_view key, http::Service service) {
  // Without a limiter this is true before any key is looked at.
  if (!services.writeLimit || services.writeLimit->allow(key)) return true;
  if (services.metrics) services.metrics->writeRefused(service);
  return false;
}

std::string writeKey(const http::Exchange& exchange, std::string_view uid) {
  if (!uid.empty()) return std::string(uid);
  // The "@" marks an address key apart from a plain uid.
  return "@" + http::addressKey(exchange.remote());
}

}  // namespace server
