#pragma once
// GET /healthz and GET /metrics: for the supervisor and the monitoring that
// watch the server, not for players. No token is asked for; --admin-listen
// serves them on an address of their own.
#include <functional>
#include <string>

#include "server/http/metrics.h"
#include "server/http/router.h"

namespace server {

// A real commit of the store; calls its argument, from any thread, with ""
// once it is durable, else with the reason it is not. Called on an I/O
// thread, so it must not wait there.
using HealthProbe = std::function<void(std::function<void(std::string problem)>)>;

// Adds /healthz (200 {"status": "ok"} when the store commits, else 503
// {"status": "unavailable"} with the reason logged, never sent) and
// /metrics (the text exposition format).
void addAdminRoutes(http::Router& router, const http::Metrics& metrics, HealthProbe probe);

}  // namespace server
