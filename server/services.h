#pragma once
// What every service of dominoes-server is built from. main() makes one and
// hands it to each service's registerRoutes().
#include <string>

#include "server/auth/tokens.h"
#include "server/http/metrics.h"
#include "server/http/rate_limit.h"
#include "server/http/router.h"

namespace server {

namespace db {
class Database;
}

struct Services {
  http::Router& router;
  const auth::TokenService& tokens;
  db::Database& database;
  std::string projectId;
  // Each player's writes, by uid (callers without a token by address); null
  // or switched off: not limited.
  http::Limiter* writeLimit = nullptr;
  // Where refusals are counted; null: nowhere.
  http::Metrics* metrics = nullptr;
};

// May the write of `key` (writeKey()) through `service` go ahead? Takes one
// of the key's tokens; a refusal is counted in the metrics.
bool writeAllowed(const Services& services, std::string_view key, http::Service service);
// The key a write is limited under: the player's uid, else "@" and the
// caller's address.
std::string writeKey(const http::Exchange& exchange, std::string_view uid);
// The answer text of a write refused for its rate, for every service's form.
inline constexpr std::string_view kTooManyWrites = "Too many writes; try again later";

// The id token a request carries: the "auth" query parameter, else an
// "Authorization: Bearer <t>" or "Authorization: Firebase <t>" header (the
// scheme in any case); "" if none.
std::string requestToken(const http::Exchange& exchange);

}  // namespace server
