/*
 * Answers the health check by reading one key from the database as the server caller. The value is
 * dropped, since only whether the read throws decides between 200 and 503.
 */
#include "server/health.h"

#include <cstdio>
#include <exception>

#include "server/db/database.h"

namespace server {

void registerHealthRoute(Services& services) {
  services.router.add("GET", "/healthz", [&services](const http::ExchangePtr& ex) {
    try {
      db::Path probe;
      probe.keys = {"Blocked"};
      services.database.read(probe, db::Caller::server());
      ex->respond(http::textResponse(200, "ok\n"));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "health: the store does not answer: %s\n", e.what());
      ex->respond(http::textResponse(503, "store unavailable\n"));
    }
  });
}

}  // namespace server
