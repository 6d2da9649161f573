#pragma once
// Work that must never hold up the frame loop (decoding a picture from
// outside) runs on a few threads of its own. What a job makes comes back as
// an async event at the delivery point after it finishes, so entities see it
// on the main loop like any other result; poll() never waits for a job.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/async.h"

namespace engine {

class Workers : public FramePoller {
 public:
  explicit Workers(int threads = 2);
  // Waits for the jobs that are running (each is expected to stop soon when
  // asked: their stop tests see stopping()); drops those still waiting.
  ~Workers() override;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs JOB on a worker thread; the event it returns is posted at the next
  // poll after it ends. JOB must not touch the game or SDL's video state.
  void run(std::function<AsyncEvent()> job);
  void poll(AsyncQueue& queue) override;

  // Jobs waiting for a thread or running, and results not yet polled.
  std::size_t busy() const;
  // True once the workers are being torn down.
  bool stopping() const;

 private:
  void loop();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<AsyncEvent()>> jobs_;
  std::vector<AsyncEvent> done_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The game's workers, created on first use; the frame loop polls them once
// an entity that uses them has added them (Game::addPoller).
Workers& workers();

}  // namespace engine
