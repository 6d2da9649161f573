#pragma once
// GET /healthz: 200 "ok" while the process can read its store, else 503.
// What a load balancer's health check asks.
#include "server/services.h"

namespace server {

void registerHealthRoute(Services& services);

}  // namespace server
