/*
 * Finds the handler for a request by method and path, runs it, and builds the answers given when
 * none fits or one throws. Router::dispatch cuts the query off the target, asks match() for a
 * route, wraps the request in an Exchange and passes that to the handler, which answers through
 * the Responder. dispatchNow runs the same path synchronously: a WaitingResponder collects the
 * answer, or the first event of a stream, while the caller blocks in wait(). The remaining
 * functions build responses and split query strings.
 */
#include "server/http/router.h"

#include "codec/codec.h"
#include "log/log.h"
#include "server/http/metrics.h"
#include "server/store/pg.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>

namespace server::http {

void Router::add(std::string_view method, std::string pattern, Handler handler,
                 std::size_t bodyLimit) {
  Route r;
  r.method = std::string(method);
  r.prefix = !pattern.empty() && pattern.back() == '*';
  if (r.prefix) pattern.pop_back();
  r.pattern = std::move(pattern);
  r.handler = std::move(handler);
  r.bodyLimit = bodyLimit;
  routes_.push_back(std::move(r));
}

Router::Match Router::match(std::string_view method, std::string_view path) const {
  Match m;
  const Route* best = nullptr;
  for (const auto& r : routes_) {
    bool hit = r.prefix ? path.substr(0, r.pattern.size()) == r.pattern : path == r.pattern;
    if (!hit) continue;
    // Set before the method is checked, so that dispatch can answer 405 for a known path and 404
    // for an unknown one.
    m.pathKnown = true;
    if (r.method != "*" && r.method != method) continue;
    if (!best) {
      best = &r;
      continue;
    }
    // Exact beats prefix; a longer prefix beats a shorter one.
    if (best->prefix && (!r.prefix || r.pattern.size() > best->pattern.size())) best = &r;
  }
  if (best) {
    // Points into routes_, so adding a route while a match is in use could leave it dangling.
    m.handler = &best->handler;
    m.bodyLimit = best->bodyLimit;
  }
  return m;
}

void Router::dispatch(Request request, const boost::asio::ip::address& remote,
                      const std::shared_ptr<Responder>& responder) const {
  std::string_view target(request.target().data(), request.target().size());
  std::string_view path = target.substr(0, target.find('?'));
  auto method = request.method_string();
  Match m = match(std::string_view(method.data(), method.size()), path);
  auto exchange = std::make_shared<Exchange>(std::move(request), remote, responder);
  if (!m.handler) {
    exchange->respond(m.pathKnown ? jsonResponse(405, R"({"error": "Method not allowed"})")
                                  : jsonResponse(404, R"({"error": "Not found"})"));
    return;
  }
  // The limit belongs to the route, so it is checked after matching; a body of exactly the limit
  // passes.
  if (exchange->request().body().size() > m.bodyLimit) {
    exchange->respond(jsonResponse(413, R"({"error": "Request body too large"})"));
    return;
  }
  try {
    (*m.handler)(exchange);
  } catch (const std::exception& e) {
    // The exception's text goes to the log only. The client gets a 503 in its service's own error
    // shape when the store is unavailable, and a plain 500 otherwise.
    logging::error("http", std::string("handler failed: ") + e.what());
    exchange->respond(store::unavailable(e) ? unavailableResponse(serviceOf(path))
                                            : jsonResponse(500, R"({"error": "internal error"})"));
  }
}

Response unavailableResponse(Service service) {
  switch (service) {
    case Service::auth:
      return jsonResponse(503, R"({"error": {"code": 503, "message": "UNAVAILABLE", "errors": )"
                               R"([{"message": "UNAVAILABLE", "domain": "global", )"
                               R"("reason": "backendError"}]}})");
    case Service::storage:
      return jsonResponse(503, R"({"error": {"code": 503, "message": "Storage is unavailable; )"
                               R"(try again."}})");
    case Service::functions:
      return jsonResponse(503, R"({"error": {"status": "UNAVAILABLE", "message": )"
                               R"("The store is unavailable; try again"}})");
    case Service::score:
      return jsonResponse(
          503, R"({"status": {"code": 100, "message": "The score service is not ready"}})");
    case Service::database:
    case Service::admin:
    case Service::other:
      break;
  }
  return jsonResponse(503, R"({"error": "The store is unavailable; try again"})");
}

Response jsonResponse(unsigned status, std::string body) {
  return textResponse(status, std::move(body), "application/json; charset=utf-8");
}

Response textResponse(unsigned status, std::string body, std::string_view contentType) {
  // 11 is Beast's number for HTTP/1.1.
  Response res{static_cast<bhttp::status>(status), 11};
  res.set(bhttp::field::content_type,
          boost::beast::string_view(contentType.data(), contentType.size()));
  res.body() = std::move(body);
  // Sets Content-Length from the body, so it must come after the body is in place.
  res.prepare_payload();
  return res;
}

Response emptyResponse(unsigned status) {
  Response res{static_cast<bhttp::status>(status), 11};
  res.prepare_payload();
  return res;
}

// Keeps order and duplicates. "a=1&&b" gives (a, 1) and (b, empty): the empty part is skipped, and
// a name without '=' gets an empty value. Only the first '=' splits, so "a=b=c" has the value
// "b=c". A pair that does not decode is dropped and clears *wellFormed, while the rest is still
// parsed.
Query parseQuery(std::string_view query, bool* wellFormed) {
  Query out;
  if (wellFormed) *wellFormed = true;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    auto name = codec::percentDecode(part.substr(0, eq), true);
    auto value = codec::percentDecode(
        eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1), true);
    if (name && value)
      out.emplace_back(std::move(*name), std::move(*value));
    else if (wellFormed)
      *wellFormed = false;
  }
  return out;
}

namespace {

// Collects the answer of a synchronous dispatch.
class WaitingResponder : public Responder, public EventStream {
 public:
  void finish(Response&& response) override {
    std::lock_guard lock(mutex_);
    // The first answer wins; one that comes after wait() has given up is ignored as well.
    if (done_) return;
    response_ = std::move(response);
    done_ = true;
    cv_.notify_all();
  }
  std::shared_ptr<EventStream> startStream(Response&& header) override {
    std::lock_guard lock(mutex_);
    response_ = std::move(header);
    streaming_ = true;
    // An aliasing pointer: it points at the EventStream base but shares ownership of the whole
    // responder.
    return std::shared_ptr<EventStream>(shared_from_this_, static_cast<EventStream*>(this));
  }
  bool send(std::string_view name, std::string_view data) override {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    response_.body() += "event: " + std::string(name) + "\ndata: " + std::string(data) + "\n\n";
    // One event is enough to show the stream opened; end it there.
    closeLocked();
    return true;
  }
  void close() override {
    std::lock_guard lock(mutex_);
    closeLocked();
  }
  bool closed() const override {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  void onClose(std::function<void()> callback) override {
    bool now;
    {
      std::lock_guard lock(mutex_);
      now = closed_;
      if (!now) callbacks_.push_back(std::move(callback));
    }
    // Called outside the lock, as the callback may itself call closed() or close(), which take the
    // same mutex. On a stream already closed it runs at once.
    if (now) callback();
  }
  Response wait() {
    std::unique_lock lock(mutex_);
    // A stream that never sends ends with its header after a while.
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return done_; });
    // After a timeout this makes a late finish() leave response_ alone once it has been moved out.
    done_ = true;
    return std::move(response_);
  }
  std::shared_ptr<WaitingResponder> shared_from_this_;

 private:
  // Call with mutex_ held; it is held again on return but released while the callbacks run, so
  // that they can call back into the stream. closed_ is set first, so a nested or second close
  // returns at once, and moving the list out means each callback runs once.
  void closeLocked() {
    if (closed_) return;
    closed_ = true;
    done_ = true;
    cv_.notify_all();
    auto cbs = std::move(callbacks_);
    mutex_.unlock();
    for (auto& cb : cbs) cb();
    mutex_.lock();
  }
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Response response_;
  bool done_ = false, streaming_ = false, closed_ = false;
  std::vector<std::function<void()>> callbacks_;
};

}  // namespace

Response dispatchNow(const Router& router, Request request,
                     const boost::asio::ip::address& remote) {
  auto responder = std::make_shared<WaitingResponder>();
  // The responder now owns itself, which startStream needs for its pointer. The reset below breaks
  // that cycle; without it the object would never be freed.
  responder->shared_from_this_ = responder;
  router.dispatch(std::move(request), remote, responder);
  Response r = responder->wait();
  // Runs the onClose callbacks of a stream that is still open, for instance one that sent nothing
  // before the wait ran out, so its producer learns that it has ended.
  responder->close();
  responder->shared_from_this_.reset();
  return r;
}

}  // namespace server::http
