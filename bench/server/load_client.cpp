/*
 * Sends blocking requests over a reused connection, reads event streams asynchronously and reduces
 * latency samples to percentiles. A stream is a chain of handlers: start connects, sends the GET
 * and reads the header, then readMore renews itself after each piece, feed cuts the bytes into
 * events, and end closes the account through onEnd. Each handler holds a shared_ptr to its stream,
 * so the stream lives while an operation is pending.
 */
#include "load_client.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>

namespace loadclient {

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

unsigned long long raiseFdLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
  // Read again after the attempt, so the caller gets the limit in force even if raising it was
  // refused.
  getrlimit(RLIMIT_NOFILE, &r);
  return static_cast<unsigned long long>(r.rlim_cur);
}

Summary summarize(std::vector<double> samples) {
  Summary s;
  s.n = samples.size();
  if (samples.empty()) return s;
  std::sort(samples.begin(), samples.end());
  // Rounds q * (n - 1) to the nearest index: with 200 sorted samples p50 is index 100 and p99
  // index 197.
  auto at = [&](double q) {
    return samples[std::min(samples.size() - 1,
                            static_cast<std::size_t>(q * double(samples.size() - 1) + 0.5))];
  };
  s.p50 = at(0.50);
  s.p99 = at(0.99);
  s.max = samples.back();
  double sum = 0;
  for (double v : samples) sum += v;
  s.mean = sum / double(samples.size());
  return s;
}

HttpClient::HttpClient(tcp::endpoint ep) : ep_(ep), sock_(io_) {}

std::pair<unsigned, std::string> HttpClient::request(http::verb method, const std::string& target,
                                                     const std::string& body,
                                                     const std::string& contentType) {
  // A kept connection that the server has closed shows only as a failed write or read; the second
  // pass then reconnects. A failed connect returns at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    beast::error_code ec;
    if (!sock_.is_open()) {
      sock_.connect(ep_, ec);
      if (ec) return {0, ec.message()};
      sock_.set_option(tcp::no_delay(true));
    }
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.keep_alive(true);
    if (!body.empty() || method == http::verb::put || method == http::verb::post) {
      req.set(http::field::content_type, contentType);
      req.body() = body;
    }
    req.prepare_payload();
    http::write(sock_, req, ec);
    if (!ec) {
      http::response<http::string_body> res;
      http::read(sock_, buf_, res, ec);
      if (!ec) {
        if (!res.keep_alive()) sock_.close(ec);
        return {res.result_int(), std::move(res.body())};
      }
    }
    sock_.close(ec);
    // Leftover bytes of the dead connection would otherwise be parsed as the start of the next
    // answer.
    buf_.clear();
  }
  return {0, "connection failed"};
}

EventStream::EventStream(asio::io_context& io, tcp::endpoint ep, std::string target)
    : sock_(io), ep_(ep), target_(std::move(target)) {}

void EventStream::start() {
  sock_.async_connect(ep_, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return self->end();
    self->sock_.set_option(tcp::no_delay(true));
    self->req_ = {http::verb::get, self->target_, 11};
    self->req_.set(http::field::host, "127.0.0.1");
    self->req_.set(http::field::accept, "text/event-stream");
    http::async_write(self->sock_, self->req_, [self](beast::error_code ec, std::size_t) {
      if (ec) return self->end();
      // The stream has no set length, so Beast's default body limit would in time end it with an
      // error.
      self->parser_.body_limit(boost::none);
      http::async_read_header(self->sock_, self->buf_, self->parser_,
                              [self](beast::error_code ec, std::size_t) {
                                if (ec || self->parser_.get().result() != http::status::ok)
                                  return self->end();
                                self->open_ = true;
                                self->onOpen();
                                self->readMore();
                              });
    });
  });
}

void EventStream::stop() {
  asio::post(sock_.get_executor(), [self = shared_from_this()] {
    beast::error_code ec;
    self->sock_.close(ec);
  });
}

void EventStream::end() {
  const bool wasOpen = open_;
  open_ = false;
  onEnd(wasOpen);
}

void EventStream::readMore() {
  parser_.get().body().data = chunk_;
  parser_.get().body().size = sizeof chunk_;
  http::async_read_some(sock_, buf_, parser_,
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          // need_buffer only says that the chunk is full.
                          if (ec == http::error::need_buffer) ec = {};
                          // Beast lowers `size` to the space left: 16,000 left of 16,384 means 384
                          // bytes came. They are fed before `ec` is checked, so events arriving
                          // with the end still count.
                          std::size_t got = sizeof self->chunk_ - self->parser_.get().body().size;
                          if (got > 0) self->feed(self->chunk_, got);
                          if (ec || self->parser_.is_done()) return self->end();
                          self->readMore();
                        });
}

void EventStream::feed(const char* p, std::size_t n) {
  pending_.append(p, n);
  std::size_t end;
  // A read may hold several events or part of one; the unfinished rest waits in pending_. The view
  // passed on is valid only during onEvent.
  while ((end = pending_.find("\n\n")) != std::string::npos) {
    onEvent(std::string_view(pending_.data(), end));
    pending_.erase(0, end + 2);
  }
}

}  // namespace loadclient
