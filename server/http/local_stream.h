#pragma once
// An event stream with no peer: the server's own services listen to the
// database through it. Each event is handed to `onEvent` on `pool`, never on
// the thread that sent it (the database's writer must not wait on a service).
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http/event_stream.h"

namespace server::http {

class LocalStream : public EventStream {
 public:
  using OnEvent = std::function<void(const std::string& name, const std::string& data)>;
  LocalStream(boost::asio::thread_pool& pool, OnEvent onEvent)
      : pool_(pool), onEvent_(std::move(onEvent)) {}

  bool send(std::string_view name, std::string_view data) override {
    if (closed_) return false;
    boost::asio::post(pool_,
                      [f = onEvent_, n = std::string(name), d = std::string(data)] { f(n, d); });
    return true;
  }
  void close() override { closed_ = true; }
  bool closed() const override { return closed_; }
  void onClose(std::function<void()> callback) override {
    std::lock_guard lock(mutex_);
    callbacks_.push_back(std::move(callback));
  }
  // Ends the stream: no more events, and the close callbacks run.
  void end() {
    closed_ = true;
    std::vector<std::function<void()>> cbs;
    {
      std::lock_guard lock(mutex_);
      cbs.swap(callbacks_);
    }
    for (auto& cb : cbs) cb();
  }

 private:
  boost::asio::thread_pool& pool_;
  OnEvent onEvent_;
  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  std::vector<std::function<void()>> callbacks_;
};

}  // namespace server::http
