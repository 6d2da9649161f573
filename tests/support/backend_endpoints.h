#pragma once
// The game's backend pointed at one base address (a server the test started,
// or a stand-in of it), with the local server's API key, project and bucket.
#include <string>

#include "backend/service_config.h"

namespace testsupport {

inline backend::Endpoints endpointsFor(const std::string& base) {
  backend::Endpoints e;
  e.auth = e.token = e.storage = base;
  e.db = base + "/db";
  e.functions = base + "/functions";
  e.apiKey = "local-dev-key";
  e.projectId = "dominoes-local";
  e.bucket = "dominoes-local.appspot.com";
  return e;
}

}  // namespace testsupport
