#pragma once
// The HTTP/1.1 server: accepts connections, reads requests with limits and
// timeouts, runs them through a Router and writes the answers; event streams
// share the same few I/O threads.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/http/client_address.h"
#include "server/http/metrics.h"
#include "server/http/router.h"

namespace server::http {

struct ServerOptions {
  std::size_t threads = 2;
  std::chrono::milliseconds headerTimeout{30'000};    // first request head of a connection
  std::chrono::milliseconds idleTimeout{60'000};      // between keep-alive requests
  std::chrono::milliseconds bodyTimeout{60'000};      // reading a body
  std::chrono::milliseconds writeTimeout{30'000};     // writing an answer
  std::chrono::milliseconds streamKeepAlive{30'000};  // silence before an event-stream keep-alive
  std::chrono::milliseconds drainTimeout{10'000};     // longest wait for in-flight requests at stop
  std::size_t headerLimit = 16 * 1024;
  std::size_t streamQueueLimit = 4 * 1024 * 1024;  // unsent bytes before a slow stream is dropped
  bool logRequests = true;
  // Counts requests, streams and events when set; outlives the server.
  Metrics* metrics = nullptr;
  // Reverse proxies whose X-Forwarded-For names the client; none: the TCP
  // peer is the client, whatever a request's headers say.
  std::vector<Network> trustedProxies;
};

class Connection;

class Server {
 public:
  Server(const Router& router, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; port 0 picks a free one. Returns the bound endpoint.
  // Throws boost::system::system_error when the address cannot be bound.
  boost::asio::ip::tcp::endpoint listen(const std::string& host, unsigned short port);
  // Starts the I/O threads; returns at once.
  void start();
  // Stops accepting, ends event streams and idle connections, lets requests
  // in flight finish (up to drainTimeout), then stops the threads. Idempotent.
  void stop();
  // Blocks until stop() has finished.
  void wait();
  // True once a handler threw: the loop was left and SIGTERM sent to the
  // process, so it stops cleanly and exits with a failure for its supervisor.
  bool failed() const { return failed_.load(); }
  // Per-request log lines on or off, while the server runs (a reload).
  void setLogRequests(bool on) { logRequests_.store(on, std::memory_order_relaxed); }
  bool logRequests() const { return logRequests_.load(std::memory_order_relaxed); }

 private:
  friend class Connection;
  void accept();
  void track(const std::shared_ptr<Connection>& c);

  const Router& router_;
  ServerOptions options_;
  // Before io_: handlers it still holds at destruction count connections down.
  std::atomic<std::size_t> connections_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> logRequests_{true};
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<Connection>> tracked_;
  std::size_t trackLimit_ = 1024;
  bool stopped_ = false;
  std::mutex stopMutex_;
};

}  // namespace server::http
