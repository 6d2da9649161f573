/*
 * Registers two GET handlers that answer on the exchange they receive: one runs the probe it was
 * given, the other renders the metrics as they stand at that moment.
 */
#include "server/admin_routes.h"

#include <cstdio>
#include <exception>

namespace server {

void addAdminRoutes(http::Router& router, const http::Metrics& metrics, HealthProbe probe) {
  router.add("GET", "/healthz", [probe = std::move(probe)](const http::ExchangePtr& ex) {
    std::string problem;
    // Stays false when the probe throws, so an exception ends in the same 503 as a plain false.
    bool ok = false;
    try {
      ok = probe(&problem);
    } catch (const std::exception& e) {
      problem = e.what();
    }
    if (ok) return ex->respond(http::jsonResponse(200, R"({"status": "ok"})"));
    // The reason may name files and the like: for the log, not the caller.
    std::fprintf(stderr, "Health: the store does not answer: %s\n", problem.c_str());
    ex->respond(http::jsonResponse(503, R"({"status": "unavailable"})"));
  });
  // The metrics are held by reference and must outlive this route.
  router.add("GET", "/metrics", [&metrics](const http::ExchangePtr& ex) {
    http::Response r = http::textResponse(200, metrics.render(), http::Metrics::kContentType);
    r.set(http::bhttp::field::cache_control, "no-store");
    ex->respond(std::move(r));
  });
}

}  // namespace server
