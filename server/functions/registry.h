#pragma once
// Cloud functions: POST /functions/<name> with a JSON object body carrying
// "token". Each service adds its functions here at start-up.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server/auth/tokens.h"
#include "server/http/router.h"

namespace server {
struct Services;
}

namespace server::functions {

// One call of a function.
struct Call {
  http::ExchangePtr exchange;          // answer through exchange->respond()
  nlohmann::json body;                 // the JSON object sent
  std::optional<auth::Claims> caller;  // set when "token" held a valid id token
};

using Function = std::function<void(Call&)>;

// The error answer of functions: {"error": {"status": statusName, "message": message}}.
// statusName is e.g. "INVALID_ARGUMENT" (400), "UNAUTHENTICATED" (401),
// "PERMISSION_DENIED" (403), "NOT_FOUND" (404), "FAILED_PRECONDITION" (409),
// "RESOURCE_EXHAUSTED" (429).
http::Response error(unsigned httpStatus, std::string_view statusName, std::string_view message);

class Registry {
 public:
  // Adds function `name`. With `tokenRequired` a call without a valid token
  // is answered 401 before `fn` runs; without, `fn` runs either way. A
  // function that `writes` counts against its caller's write rate (429
  // RESOURCE_EXHAUSTED past it); one that only reads does not.
  void add(std::string name, Function fn, bool tokenRequired = true, bool writes = true);
  // Registers the route /functions/* on the router; unknown names are 404.
  void registerRoutes(Services& services);

 private:
  struct Entry {
    Function fn;
    bool tokenRequired;
    bool writes;
  };
  std::map<std::string, Entry, std::less<>> functions_;
};

}  // namespace server::functions
