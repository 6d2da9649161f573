#pragma once
// A long-lived text/event-stream response. It holds no thread: events are
// queued and written by the connection's I/O, and the peer going away is
// noticed by a pending read on the socket.
#include <functional>
#include <string>
#include <string_view>

namespace server::http {

class EventStream {
 public:
  virtual ~EventStream() = default;
  // Queues one event "event: <name>\ndata: <data>\n\n"; `data` must hold no
  // line break. Returns false once the stream is closed. Thread safe; events
  // queued from one thread are written in that order.
  virtual bool send(std::string_view name, std::string_view data) = 0;
  // Ends the response after the queued events are written. Thread safe.
  virtual void close() = 0;
  // True once close() was called or the peer is gone.
  virtual bool closed() const = 0;
  // Runs `callback` once when the stream ends for any reason (at once when
  // it already has). Called on an I/O thread; it must not block.
  virtual void onClose(std::function<void()> callback) = 0;
};

}  // namespace server::http
