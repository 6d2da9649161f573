#pragma once
// What the load drivers share: a blocking keep-alive HTTP/1.1 client, an
// event-stream reader on its own connection, and latency summaries. They all
// talk to one dominoes-server on loopback.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
// (std::exchange before Asio: its headers use it without including it)
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace loadclient {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The steady clock in nanoseconds: the time stamps the drivers write into
// documents and compare on arrival.
std::int64_t nowNs();

// Raises the soft limit on open files to the hard one (every stream is a
// socket, and a server started afterwards inherits it); returns the limit
// now in force.
unsigned long long raiseFdLimit();

struct Summary {
  std::size_t n = 0;
  double p50 = 0, p99 = 0, max = 0, mean = 0;  // in the unit of the samples
};
// Nearest-rank percentiles of `samples`; all zero when there are none.
Summary summarize(std::vector<double> samples);

// One keep-alive connection, opened on first use; not for use from two
// threads at once.
class HttpClient {
 public:
  explicit HttpClient(tcp::endpoint ep);
  // Sends one request and reads the answer: {status, body}, or {0, reason}
  // when none came. A connection the server closed is opened again once.
  // PUT and POST, and any request with a body, carry `contentType`.
  std::pair<unsigned, std::string> request(http::verb method, const std::string& target,
                                           const std::string& body = "",
                                           const std::string& contentType = "application/json");

 private:
  asio::io_context io_;
  tcp::endpoint ep_;
  tcp::socket sock_;
  beast::flat_buffer buf_;
};

// An event stream (GET with Accept: text/event-stream) on its own
// connection, run by the caller's io_context threads. Subclasses see each
// event's text; the stream is held by shared_ptr while it reads.
class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  EventStream(asio::io_context& io, tcp::endpoint ep, std::string target);
  virtual ~EventStream() = default;
  // Connects, asks for the stream and reads it until it ends.
  void start();
  // Closes the connection from an I/O thread; onEnd follows.
  void stop();

 protected:
  // The server answered 200: events follow.
  virtual void onOpen() {}
  // One event, without the blank line that ends it.
  virtual void onEvent(std::string_view event) = 0;
  // The stream ended: it had opened (onOpen was called), or it never did.
  virtual void onEnd(bool wasOpen) { (void)wasOpen; }

 private:
  void end();
  void readMore();
  void feed(const char* p, std::size_t n);

  tcp::socket sock_;
  tcp::endpoint ep_;
  std::string target_;
  http::request<http::empty_body> req_;
  beast::flat_buffer buf_;
  http::response_parser<http::buffer_body> parser_;
  char chunk_[16384];
  std::string pending_;
  bool open_ = false;
};

}  // namespace loadclient
