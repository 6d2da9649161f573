#pragma once
// Blocking HTTP for tests (libcurl easy, a timeout on every request), an
// event-stream reader and raw-socket helpers for misbehaving clients.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec.h"

struct curl_sockaddr;

namespace servertest {

using json = nlohmann::json;

struct Response {
  long status = 0;  // 0: no answer (curlError says why)
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string curlError;

  std::string header(const std::string& lowerName) const;
  // The body as JSON; a discarded value when it does not parse.
  json parsed() const;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
  std::chrono::milliseconds timeout{10000};
};

Response send(const Request& r);
// send() from the local address `sourceAddress` ("" any), e.g. "127.0.0.2"
// to be another client than 127.0.0.1 to a server on loopback.
Response sendFrom(const std::string& sourceAddress, const Request& r);

Response get(const std::string& url, std::vector<std::string> headers = {});
Response put(const std::string& url, const std::string& body,
             std::vector<std::string> headers = {});
Response patch(const std::string& url, const std::string& body,
               std::vector<std::string> headers = {});
Response post(const std::string& url, const std::string& body,
              std::vector<std::string> headers = {});
Response del(const std::string& url, std::vector<std::string> headers = {});

// Percent-encodes everything but unreserved characters.
inline std::string urlEncode(const std::string& s) {
  return codec::percentEncode(s);
}

// An anonymous account from signUp.
struct Account {
  std::string uid;
  std::string idToken;
  std::string refreshToken;
};
// Signs up against `base`; throws std::runtime_error on failure.
Account signUp(const std::string& base, const std::string& apiKey = "local-dev-key");
// The raw answer of one sign-up from `sourceAddress` ("" any).
Response signUpFrom(const std::string& base, const std::string& sourceAddress);

struct Event {
  std::string name;  // "put", "patch", "keep-alive", "cancel", "auth_revoked"
  std::string data;
  json dataJson() const;
};

// A server-sent event stream read on its own thread.
class EventStream {
 public:
  explicit EventStream(std::string url, std::vector<std::string> headers = {});
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // The next event, or nothing at the deadline or when the stream ended.
  std::optional<Event> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The status line's code once known (waits up to `timeout`), 0 if none.
  long status(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::string contentType();
  // True once the server closed the stream (waits up to `timeout`).
  bool waitEnded(std::chrono::milliseconds timeout);
  void close();

 private:
  void run(std::string url, std::vector<std::string> headers);
  void feed(const char* data, size_t n);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Event> events_;
  std::string pending_;
  Event current_;
  long status_ = 0;
  std::string contentType_;
  bool headersDone_ = false;
  bool ended_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> socket_{-1};
  std::thread thread_;

  friend size_t eventStreamWrite(char*, size_t, size_t, void*);
  friend size_t eventStreamHeader(char*, size_t, size_t, void*);
  friend int eventStreamSocket(void*, int, struct curl_sockaddr*);
  friend int eventStreamCloseSocket(void*, int);
};

// A plain TCP connection to 127.0.0.1:port for requests no client library
// would send. Every call has a deadline.
class RawSocket {
 public:
  explicit RawSocket(int port);
  ~RawSocket();
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False when the peer has closed or the write failed.
  bool sendAll(const std::string& bytes);
  // Reads what arrives until `until` is found in everything read so far, the
  // peer closes, or the deadline passes; returns all bytes read so far.
  std::string readUntil(const std::string& until, std::chrono::milliseconds timeout);
  // True once the peer has closed the connection (reads and drops data).
  bool waitClosed(std::chrono::milliseconds timeout);
  // Shrinks the receive buffer so a peer's writes back up quickly.
  void setSmallReceiveBuffer();
  // Closes with a reset instead of an orderly shutdown.
  void abort();

 private:
  int fd_ = -1;
  std::string received_;
};

}  // namespace servertest
