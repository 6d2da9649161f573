#pragma once
// Routing of requests to handlers, shared by every service of the server.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/event_stream.h"
#include "server/http/exchange.h"

namespace server::http {

// Handles one request; must answer it (now or later), never throw on bad input.
// An exception escaping a handler is answered 500 and logged.
using Handler = std::function<void(const ExchangePtr&)>;

// Bodies above a route's limit are answered 413 before the handler runs.
inline constexpr std::size_t kDefaultBodyLimit = 64 * 1024;

class Router {
 public:
  // Registers `handler` for `method` ("GET", "POST", ..., or "*" for any)
  // and `pattern`: an exact path such as "/v1/token", or a prefix ending in
  // '*' such as "/v0/b/*". Exact paths win over prefixes, longer prefixes over
  // shorter ones. OPTIONS preflights are answered by the server itself.
  void add(std::string_view method, std::string pattern, Handler handler,
           std::size_t bodyLimit = kDefaultBodyLimit);

  struct Match {
    const Handler* handler = nullptr;  // null: no route (404) or wrong method (405)
    std::size_t bodyLimit = kDefaultBodyLimit;
    bool pathKnown = false;  // some route serves the path (then 405, not 404)
  };
  // The route for `method` and the percent-encoded `path` (no query).
  Match match(std::string_view method, std::string_view path) const;

  // Runs the request through its route and delivers the answer to `responder`
  // (404/405/413 answers included). What the server does per request; tests
  // and fuzzers call it directly.
  void dispatch(Request request, const boost::asio::ip::address& remote,
                const std::shared_ptr<Responder>& responder) const;

 private:
  struct Route {
    std::string method;
    std::string pattern;  // without the trailing '*'
    bool prefix = false;
    Handler handler;
    std::size_t bodyLimit = kDefaultBodyLimit;
  };
  std::vector<Route> routes_;
};

// Handy answers. Every JSON answer carries Content-Type application/json.
Response jsonResponse(unsigned status, std::string body);
enum class Service;
// 503 in the error form of `service`'s clients, for a store that cannot be
// reached: nothing was done, the client tries again.
Response unavailableResponse(Service service);
Response textResponse(unsigned status, std::string body,
                      std::string_view contentType = "text/plain");
Response emptyResponse(unsigned status);

// Splits "a=1&b=2" into decoded pairs; a part with a bad escape is dropped
// (and `*wellFormed`, when given, set to false).
Query parseQuery(std::string_view query, bool* wellFormed = nullptr);
// Parses an application/x-www-form-urlencoded body (same rules as a query).
inline Query parseForm(std::string_view body) {
  return parseQuery(body);
}

// Runs a request through a router synchronously and returns the answer (an
// event stream yields its 200 header with the events so far in the body,
// then is closed). For tests and fuzz targets.
Response dispatchNow(
    const Router& router, Request request,
    const boost::asio::ip::address& remote = boost::asio::ip::make_address("127.0.0.1"));

}  // namespace server::http
