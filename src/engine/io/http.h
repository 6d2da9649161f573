#pragma once
// An HTTP client on libcurl's multi interface, polled once per frame: a request
// returns a handle at once, and its answer later arrives as an AsyncEvent of
// kind Http with that handle. Nothing here ever blocks a frame.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/async.h"

namespace engine {

// A new request handle: unique over the whole run and shared by every kind of
// asynchronous request (HTTP, backend), never -4 nor below 1.
int newRequestHandle();

// True for an HTTP outcome that is no verdict on what was sent: no answer at
// all (0), a request timeout (408), a limit saying "not now" (429), the
// server's own trouble (5xx). Such a request is worth sending again later.
inline bool passingFailure(int httpStatus) {
  return httpStatus == 0 || httpStatus == 408 || httpStatus == 429 ||
         (httpStatus >= 500 && httpStatus <= 599);
}

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT, PATCH, DELETE, HEAD
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given
  std::string body;
  // Whole-transfer limit; 0 = none. Streams usually leave it at 0 and rely on
  // idleTimeoutMs to notice a dead peer.
  long timeoutMs = 30000;
  long connectTimeoutMs = 10000;
  // A transfer that receives nothing for this long fails; 0 = never.
  long idleTimeoutMs = 0;
  // A body (or, for a stream, the part not yet delivered) beyond this many
  // bytes fails the transfer; 0 = no limit.
  std::size_t maxBytes = 64u << 20;
  // Deliver the body piece by piece as progress events (status Progress) as it
  // arrives; the completion then carries an empty body.
  bool stream = false;
  // Follow redirects (up to 10). Off for fetches whose address was checked
  // against a trusted base: a redirect must not lead elsewhere.
  bool followRedirects = true;
};

// What a completed request looks like in its AsyncEvent:
//   Complete: httpStatus, headers (lower-case names) and body set.
//   Progress: a streamed piece in body (headers and httpStatus as known so far).
//   Failed: no connection, timeout, ...; httpStatus 0 unless a status line
//   had arrived; body holds a short reason.
class HttpClient : public FramePoller {
 public:
  HttpClient();
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts REQUEST; returns its handle. A request that cannot even start
  // (bad URL, unsupported scheme) still gets a handle and fails at the next poll.
  int request(HttpRequest request);
  int get(std::string url, std::vector<std::pair<std::string, std::string>> headers = {});
  int post(std::string url, std::string body,
           std::vector<std::pair<std::string, std::string>> headers = {});

  // Stops a request; no further event arrives for it. Unknown handles are ignored.
  void cancel(int handle);

  // Moves the transfers on and posts what has arrived. Never blocks.
  void poll(AsyncQueue& queue) override;

  // Number of requests not yet completed.
  std::size_t active() const;

  // Waits up to timeoutMs for network activity (for tools and tests that have
  // no frame loop; the game never calls it).
  void wait(int timeoutMs);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The game's one client, created on first use; the frame loop polls it.
HttpClient& http();

}  // namespace engine
