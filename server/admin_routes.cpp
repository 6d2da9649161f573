/*
 * The health reply goes out through a callback handed to the probe, so it may be sent after the
 * handler has returned, while the metrics are rendered afresh and sent within the handler.
 */
#include "server/admin_routes.h"

#include <cstdio>
#include <exception>

#include "log/log.h"

namespace server {

void addAdminRoutes(http::Router& router, const http::Metrics& metrics, HealthProbe probe) {
  router.add("GET", "/healthz", [probe = std::move(probe)](const http::ExchangePtr& ex) {
    auto answer = [ex](const std::string& problem) {
      if (problem.empty()) return ex->respond(http::jsonResponse(200, R"({"status": "ok"})"));
      // The reason may name files and the like: for the log, not the caller.
      logging::error("Health", logging::format("the store cannot commit: %s", problem.c_str()));
      ex->respond(http::jsonResponse(503, R"({"status": "unavailable"})"));
    };
    // A probe that throws is answered like one that reports a problem, with the exception text as
    // the reason.
    try {
      probe(answer);
    } catch (const std::exception& e) {
      answer(e.what());
    }
  });
  // Held by reference, so metrics must outlive the router's use of this route.
  router.add("GET", "/metrics", [&metrics](const http::ExchangePtr& ex) {
    http::Response r = http::textResponse(200, metrics.render(), http::Metrics::kContentType);
    r.set(http::bhttp::field::cache_control, "no-store");
    ex->respond(std::move(r));
  });
}

}  // namespace server
