#pragma once
// One HTTP request as a route handler sees it, and the way it is answered.
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server::http {

namespace bhttp = boost::beast::http;
using Request = bhttp::request<bhttp::string_body>;
using Response = bhttp::response<bhttp::string_body>;
using Query = std::vector<std::pair<std::string, std::string>>;

class EventStream;

// Where an exchange delivers its answer: the connection, or a test harness.
class Responder {
 public:
  virtual ~Responder() = default;
  // Sends a complete response; called at most once, from any thread.
  virtual void finish(Response&& response) = 0;
  // Sends `header` (status 200, no body) and returns the open event stream.
  virtual std::shared_ptr<EventStream> startStream(Response&& header) = 0;
};

// A request in flight. Handlers may answer before returning or later from
// any thread (e.g. once a database write is committed); exactly one of
// respond() or openEventStream() takes effect, later calls are ignored.
class Exchange {
 public:
  Exchange(Request request, boost::asio::ip::address remote, std::shared_ptr<Responder> responder);
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange();

  const Request& request() const { return request_; }
  // The method as sent, e.g. "GET".
  std::string_view method() const;
  // The target's path, still percent-encoded, without the query string.
  std::string_view path() const { return path_; }
  // Query parameters in order, names and values percent-decoded ('+' is a space).
  const Query& query() const { return query_; }
  // False when some part of the query had a bad escape (and was left out).
  bool queryWellFormed() const { return queryWellFormed_; }
  // The first value of parameter `name`, or nullopt when it is absent.
  std::optional<std::string> param(std::string_view name) const;
  // The value of header `name` ("" when absent).
  std::string_view header(std::string_view name) const;
  // The peer's address (IPv4-mapped IPv6 already unwrapped).
  const boost::asio::ip::address& remote() const { return remote_; }
  // When the request head arrived.
  std::chrono::steady_clock::time_point started() const { return started_; }

  // Answers the request. The server adds Date, Server, CORS and keep-alive.
  void respond(Response response);
  // Answers 200 text/event-stream and returns the stream to send events on;
  // null when the exchange was already answered.
  std::shared_ptr<EventStream> openEventStream();
  // True once respond() or openEventStream() was called.
  bool answered() const;

 private:
  Request request_;
  std::string path_;
  Query query_;
  bool queryWellFormed_ = true;
  boost::asio::ip::address remote_;
  std::chrono::steady_clock::time_point started_;
  std::shared_ptr<Responder> responder_;
  mutable std::mutex mutex_;
  bool answered_ = false;
};

using ExchangePtr = std::shared_ptr<Exchange>;

}  // namespace server::http
