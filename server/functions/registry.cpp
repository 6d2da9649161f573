/*
 * Keeps functions by name and runs them behind one wildcard route. A call is checked in a fixed
 * order (name, method, body, token, write rate), and the first check to fail sends the error JSON.
 * The function runs only after that and answers through the exchange itself.
 */
#include "server/functions/registry.h"

#include "server/services.h"

namespace server::functions {

http::Response error(unsigned httpStatus, std::string_view statusName, std::string_view message) {
  nlohmann::json e = {{"error", {{"status", statusName}, {"message", message}}}};
  return http::jsonResponse(httpStatus, e.dump());
}

void Registry::add(std::string name, Function fn, bool tokenRequired, bool writes) {
  // Adding a name a second time replaces the earlier function.
  functions_[std::move(name)] = Entry{std::move(fn), tokenRequired, writes};
}

void Registry::registerRoutes(Services& services) {
  // The handler keeps this and services by reference, so both must outlive the router's use of it.
  services.router.add("*", "/functions/*", [this, &services](const http::ExchangePtr& ex) {
    std::string_view name = ex->path().substr(std::string_view("/functions/").size());
    auto it = functions_.find(name);
    if (it == functions_.end()) return ex->respond(error(404, "NOT_FOUND", "No such function"));
    if (ex->method() != "POST")
      return ex->respond(error(405, "INVALID_ARGUMENT", "Functions are called with POST"));
    Call call;
    call.exchange = ex;
    const std::string& text = ex->request().body();
    // With exceptions off, bad JSON parses to a discarded value, which the is_object() check
    // refuses along with arrays and scalars. An empty body counts as {}.
    call.body =
        text.empty() ? nlohmann::json::object() : nlohmann::json::parse(text, nullptr, false);
    if (!call.body.is_object())
      return ex->respond(error(400, "INVALID_ARGUMENT", "The body must be a JSON object"));
    auto token = call.body.find("token");
    if (token != call.body.end() && token->is_string() && !token->get<std::string>().empty()) {
      // A token that fails to verify is no error in itself: caller stays unset, and only
      // tokenRequired turns that into a 401.
      auto v = services.tokens.verify(token->get<std::string>());
      if (v) call.caller = v.claims;
    }
    if (it->second.tokenRequired && !call.caller)
      return ex->respond(error(401, "UNAUTHENTICATED", "A valid id token is required"));
    if (it->second.writes &&
        !writeAllowed(services, writeKey(*ex, call.caller ? call.caller->uid : std::string()),
                      http::Service::functions))
      return ex->respond(error(429, "RESOURCE_EXHAUSTED", kTooManyWrites));
    it->second.fn(call);
  });
}

}  // namespace server::functions
