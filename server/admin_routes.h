#pragma once
// GET /healthz and GET /metrics: for the supervisor and the monitoring that
// watch the server, not for players. No token is asked for; --admin-listen
// serves them on an address of their own.
#include <functional>
#include <string>

#include "server/http/metrics.h"
#include "server/http/router.h"

namespace server {

// A real query of the store; false (with the reason in `problem`) when it
// does not answer. Runs on an I/O thread, so it must not wait long.
using HealthProbe = std::function<bool(std::string* problem)>;

// Adds /healthz (200 {"status": "ok"}, or 503 {"status": "unavailable"} with
// the reason logged, never sent) and /metrics (the text exposition format).
void addAdminRoutes(http::Router& router, const http::Metrics& metrics, HealthProbe probe);

}  // namespace server
