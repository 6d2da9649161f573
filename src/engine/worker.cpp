/*
 * Runs jobs on background threads and hands their results back to the main loop. run() queues a
 * job, a thread in loop() takes it and leaves its event in done_, and poll() posts what has
 * gathered there. One mutex guards the queues, the running count and the stop flag, and it is
 * released while a job runs.
 */
#include "engine/worker.h"

#include <utility>

#include "log/log.h"

namespace engine {

Workers::Workers(int threads) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

Workers::~Workers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void Workers::run(std::function<AsyncEvent()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void Workers::poll(AsyncQueue& queue) {
  std::vector<AsyncEvent> done;
  {
    std::lock_guard lock(mutex_);
    done.swap(done_);
  }
  for (auto& e : done) queue.post(std::move(e));
}

std::size_t Workers::busy() const {
  std::lock_guard lock(mutex_);
  return jobs_.size() + running_ + done_.size();
}

bool Workers::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void Workers::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    AsyncEvent e;
    try {
      e = job();
    } catch (const std::exception& ex) {
      logging::error("Workers", std::string("a job failed: ") + ex.what());
      e.status = AsyncStatus::Failed;
      e.body = ex.what();
    }
    lock.lock();
    // The count drops and the result is stored under one lock, so busy() never misses a job
    // between the two.
    --running_;
    done_.push_back(std::move(e));
  }
}

Workers& workers() {
  static Workers w;
  return w;
}

}  // namespace engine
