#pragma once
// Asynchronous results (HTTP responses, backend results, pictures loaded)
// are queued here and handed to every live entity at one point of the frame.
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "engine/types.h"

namespace engine {

// How far a request has got: answered in full, one streamed piece of a longer
// answer (more follow), or ended without an answer (the body says why).
enum class AsyncStatus { Complete, Progress, Failed };

inline std::ostream& operator<<(std::ostream& out, AsyncStatus s) {
  switch (s) {
    case AsyncStatus::Complete:
      return out << "complete";
    case AsyncStatus::Progress:
      return out << "progress";
    case AsyncStatus::Failed:
      return out << "failed";
  }
  return out << "status " << static_cast<int>(s);
}

struct AsyncEvent {
  enum class Kind { Http, Backend, Picture, Custom };
  Kind kind = Kind::Custom;
  int id = kNone;  // the request handle the event answers (kNone: none)
  AsyncStatus status = AsyncStatus::Complete;
  int httpStatus = 0;  // HTTP status, 0 when no answer arrived
  std::string body;    // the whole body, the piece for a progress event, or why it failed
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
