/*
 * Holds one request and sees that it is answered once. The constructor splits the target into path
 * and decoded query. respond and openEventStream then compete for answered_ under the mutex, and
 * whichever sets it first is the one that reaches the responder. If neither has by the time the
 * last owner lets go, the destructor answers 500.
 */
#include "server/http/exchange.h"

#include "server/http/router.h"

namespace server::http {

Exchange::Exchange(Request request, boost::asio::ip::address remote,
                   std::shared_ptr<Responder> responder)
    : request_(std::move(request)),
      remote_(std::move(remote)),
      started_(std::chrono::steady_clock::now()),
      responder_(std::move(responder)) {
  std::string_view target(request_.target().data(), request_.target().size());
  auto q = target.find('?');
  // Without a '?', q is npos and substr takes the whole target as the path.
  path_ = std::string(target.substr(0, q));
  if (q != std::string_view::npos) query_ = parseQuery(target.substr(q + 1), &queryWellFormed_);
  if (remote_.is_v6() && remote_.to_v6().is_v4_mapped())
    remote_ = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, remote_.to_v6());
}

Exchange::~Exchange() {
  // A handler that dropped the request without answering would leave the
  // client hanging; answer for it.
  if (!answered()) respond(jsonResponse(500, R"({"error": "internal error"})"));
}

std::string_view Exchange::method() const {
  auto m = request_.method_string();
  return {m.data(), m.size()};
}

std::optional<std::string> Exchange::param(std::string_view name) const {
  for (const auto& [k, v] : query_)
    if (k == name) return v;
  return std::nullopt;
}

std::string_view Exchange::header(std::string_view name) const {
  auto it = request_.find(boost::beast::string_view(name.data(), name.size()));
  if (it == request_.end()) return {};
  // The view points into request_, so it must not be kept longer than the exchange.
  return {it->value().data(), it->value().size()};
}

void Exchange::respond(Response response) {
  {
    // The flag is claimed inside this block and the lock released before finish runs. The mutex is
    // not recursive, so a responder that asked answered() under the lock would deadlock.
    std::lock_guard lock(mutex_);
    if (answered_) return;
    answered_ = true;
  }
  responder_->finish(std::move(response));
}

std::shared_ptr<EventStream> Exchange::openEventStream() {
  {
    std::lock_guard lock(mutex_);
    // The caller must check for null here, as there is no stream once another answer has been
    // claimed.
    if (answered_) return nullptr;
    answered_ = true;
  }
  Response header{bhttp::status::ok, request_.version()};
  header.set(bhttp::field::content_type, "text/event-stream");
  header.set(bhttp::field::cache_control, "no-cache");
  return responder_->startStream(std::move(header));
}

bool Exchange::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

}  // namespace server::http
