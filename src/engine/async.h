#pragma once
// Asynchronous results (HTTP responses, backend results, pictures loaded)
// are queued here and handed to every live entity at one point of the frame.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/types.h"

namespace engine {

struct AsyncEvent {
  enum class Kind { Http, Backend, Picture, Custom };
  Kind kind = Kind::Custom;
  int id = kNone;      // the request handle the event answers (kNone: none)
  int status = 0;      // 0 complete, 1 progress (a streamed piece), negative: failed
  int httpStatus = 0;  // HTTP status, 0 when no answer arrived
  std::string body;    // the whole body, or the piece for a progress event
  std::map<std::string, std::string> headers;  // response headers, lower-case names
  nlohmann::json data;                         // structured payload (e.g. a backend result record)
};

// Events posted during a frame are delivered together at the next delivery point.
class AsyncQueue {
 public:
  void post(AsyncEvent e) { pending_.push_back(std::move(e)); }
  std::vector<AsyncEvent> take() {
    std::vector<AsyncEvent> out;
    out.swap(pending_);
    return out;
  }
  bool empty() const { return pending_.empty(); }

 private:
  std::vector<AsyncEvent> pending_;
};

// A service the frame loop polls once per frame (the HTTP client, the backend)
// so that it can post what has arrived. poll() never blocks.
class FramePoller {
 public:
  virtual ~FramePoller() = default;
  virtual void poll(AsyncQueue& queue) = 0;
};

}  // namespace engine
