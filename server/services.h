#pragma once
// What every service of dominoes-server is built from. main() makes one and
// hands it to each service's registerRoutes().
#include <string>

#include "server/auth/tokens.h"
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
};

// The id token a request carries: the "auth" query parameter, else an
// "Authorization: Bearer <t>" or "Authorization: Firebase <t>" header (the
// scheme in any case); "" if none.
std::string requestToken(const http::Exchange& exchange);

}  // namespace server
