#pragma once
// An event stream with no peer: the server's own services listen to the
// database through it. Each event is handed to `onEvent` on `pool`, never on
// the thread that sent it (the database's writer must not wait on a service).
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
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
    std::uint64_t ticket;
    {
      std::lock_guard lock(track_->mutex);
      ticket = ++track_->sent;
      track_->inFlight.insert(ticket);
    }
    // The task holds what it needs, not the stream, which may go first.
    boost::asio::post(pool_, [f = onEvent_, track = track_, ticket, n = std::string(name),
                              d = std::string(data)] {
      f(n, d);
      std::lock_guard lock(track->mutex);
      track->inFlight.erase(ticket);
      track->handled.notify_all();
    });
    return true;
  }
  // Events sent so far.
  std::uint64_t sent() {
    std::lock_guard lock(track_->mutex);
    return track_->sent;
  }
  // Waits until every event up to the `upTo`th has been handled; false when
  // some are still being handled at the deadline.
  bool waitHandled(std::uint64_t upTo, std::chrono::milliseconds deadline) {
    std::unique_lock lock(track_->mutex);
    return track_->handled.wait_for(lock, deadline, [&] {
      return track_->inFlight.empty() || *track_->inFlight.begin() > upTo;
    });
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
  // Which events are still being handled.
  struct Track {
    std::mutex mutex;
    std::condition_variable handled;
    std::uint64_t sent = 0;
    std::set<std::uint64_t> inFlight;  // sent, not handled yet
  };
  std::shared_ptr<Track> track_ = std::make_shared<Track>();
};

}  // namespace server::http
