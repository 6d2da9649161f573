/*
 * Turns accepted sockets into HTTP exchanges and event streams. A Connection reads a request head,
 * takes the body limit from the matching route, reads the body and passes the request to the
 * Router; the answer comes back through finish() or startStream() and is posted to the
 * connection's own strand. After an ordinary answer it reads the next head or drains and closes,
 * while a stream is fed from a queue until either side ends it. state_ records the current step,
 * and answers that no longer fit it are dropped. Pending callbacks hold the Connection by
 * shared_ptr, and Server::stop() waits for the count of living connections to fall.
 */
#include "server/http/server.h"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <deque>
#include <limits>
#include <sstream>

#include "log/log.h"

namespace server::http {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

namespace {

// Request paths may hold anything a client sends; keep log lines on one line.
std::string printable(std::string_view s) {
  // The loop reads each byte as unsigned char: as a signed char, UTF-8 bytes from 0x80 up would be
  // negative, pass the < 0x20 test and turn into '?'. A path "/a", newline, "b" becomes "/a?b".
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) out.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
  return out;
}

void addCommonHeaders(Response& res) {
  // The version, so that an operator sees which build answers.
  res.set(bhttp::field::server, "dominoes-server/" DOMINOES_VERSION);
  res.set(bhttp::field::access_control_allow_origin, "*");
  // A handler that names its own exposed headers (resumable uploads) keeps them.
  if (res.find(bhttp::field::access_control_expose_headers) == res.end())
    res.set(bhttp::field::access_control_expose_headers, "ETag, Content-Length");
}

}  // namespace

// One client connection, and the Responder its handlers answer through. Mutable state without a
// lock or an atomic type belongs to the strand, which is why finish(), startStream() and
// shutdown() post their work. A shared_ptr must own the object before start(), since each
// asynchronous step calls shared_from_this().
class Connection : public std::enable_shared_from_this<Connection>, public Responder {
 public:
  Connection(Server& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)), keepAliveTimer_(stream_.get_executor()) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = ep.address();
    client_ = remote_;
    // The destructor counts down again, so Server::stop() sees a connection until its last
    // reference is gone, not merely until its socket is closed.
    ++server_.connections_;
  }
  ~Connection() override {
    if (streamCounted_ && server_.options_.metrics) server_.options_.metrics->streamClosed();
    --server_.connections_;
  }

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(true); });
  }

  // Called on stop: idle connections close, streams end, busy ones finish first.
  void shutdown() {
    // A head that has only partly arrived still counts as idle and is cut off. Connections that
    // are reading, handling or writing are left alone here: write() looks at stopping_ and closes
    // them after their answer.
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      self->draining_ = true;
      if (self->state_ == State::idle) {
        beast::error_code ec;
        self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        self->stream_.close();
      } else if (self->state_ == State::streaming) {
        self->endStream();
      }
    });
  }

  // Responder
  void finish(Response&& response) override {
    net::post(stream_.get_executor(),
              [self = shared_from_this(), res = std::move(response)]() mutable {
                self->write(std::move(res));
              });
  }

  std::shared_ptr<EventStream> startStream(Response&& header) override;

  // Event-stream side, always on the strand.
  void queueChunk(std::string payload);
  void endStream();
  bool streamClosed() const { return streamClosed_.load(); }
  Metrics* metrics() const { return server_.options_.metrics; }
  void addCloseCallback(std::function<void()> cb);

 private:
  // idle covers waiting for a request head and also a closed connection, so write() refuses
  // answers in it. reading lasts from the parsed head to the whole body, handling until an answer
  // comes, writing through the answer and the drain after it.
  enum class State { idle, reading, handling, writing, streaming };

  void readHeader(bool first) {
    state_ = State::idle;
    // A parser serves one message, hence a new one for each request. buffer_ is kept, because it
    // may already hold the start of a pipelined next request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options_.headerLimit));
    // The route decides the body limit once the head is known.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(first ? server_.options_.headerTimeout : server_.options_.idleTimeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             beast::bind_front_handler(&Connection::onHeader, shared_from_this()));
  }

  void onHeader(beast::error_code ec, std::size_t) {
    if (ec) return failRead(ec);
    state_ = State::reading;
    started_ = std::chrono::steady_clock::now();
    auto& req = parser_->get();
    std::string_view target(req.target().data(), req.target().size());
    path_ = printable(target.substr(0, target.find('?')));
    method_ = std::string(req.method_string());
    if (req.method() == bhttp::verb::options) {
      // Preflight: any origin may call us with any of our methods.
      Response res = emptyResponse(204);
      res.set(bhttp::field::access_control_allow_methods, "GET, PUT, PATCH, POST, DELETE, OPTIONS");
      auto h = req.find(bhttp::field::access_control_request_headers);
      res.set(
          bhttp::field::access_control_allow_headers,
          h != req.end() ? std::string(h->value()) : std::string("Content-Type, Authorization"));
      res.set(bhttp::field::access_control_max_age, "86400");
      // Skip a body the client may have sent with it.
      if (!parser_->is_done()) closeAfter_ = true;
      return write(std::move(res));
    }
    auto m = server_.router_.match(method_, target.substr(0, target.find('?')));
    // A path without a handler gets the default limit of 65536 bytes: a declared length of 65536
    // is still read before the router answers, 65537 is refused here. A chunked body declares no
    // length and meets the parser's limit in readBody() instead.
    std::size_t limit = m.handler ? m.bodyLimit : kDefaultBodyLimit;
    if (auto len = parser_->content_length(); len && *len > limit) {
      closeAfter_ = true;
      return write(jsonResponse(413, R"({"error": "Request body too large"})"));
    }
    parser_->body_limit(limit);
    if (parser_->is_done()) return dispatch();
    // This comes after the length check, so a client that waits for 100 Continue is refused before
    // it sends the body. kContinue is static because the buffer has to outlive the asynchronous
    // write.
    auto expect = req.find(bhttp::field::expect);
    if (expect != req.end() && beast::iequals(expect->value(), "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(server_.options_.writeTimeout);
      return net::async_write(stream_, net::buffer(kContinue),
                              [self = shared_from_this()](beast::error_code e, std::size_t) {
                                if (e) return self->close();
                                self->readBody();
                              });
    }
    readBody();
  }

  void readBody() {
    stream_.expires_after(server_.options_.bodyTimeout);
    bhttp::async_read(
        stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
          if (ec == bhttp::error::body_limit) {
            self->closeAfter_ = true;
            return self->write(jsonResponse(413, R"({"error": "Request body too large"})"));
          }
          if (ec) return self->failRead(ec);
          self->dispatch();
        });
  }

  void failRead(beast::error_code ec) {
    if (state_ == State::reading && ec != beast::error::timeout && ec != net::error::eof &&
        ec != bhttp::error::end_of_stream && ec != net::error::connection_reset &&
        ec != net::error::operation_aborted) {
      closeAfter_ = true;
      return write(jsonResponse(400, R"({"error": "Bad request"})"));
    }
    // state_ must leave idle first, since write() drops answers in that state. The time, path and
    // method are set anew so that the log does not show the previous request of a keep-alive
    // connection.
    if (state_ == State::idle && buffer_.size() > 0 && ec != beast::error::timeout &&
        ec != net::error::eof && ec != bhttp::error::end_of_stream &&
        ec != net::error::connection_reset && ec != net::error::operation_aborted) {
      // A malformed or oversized request head.
      state_ = State::reading;
      started_ = std::chrono::steady_clock::now();
      path_ = "-";
      method_ = "-";
      closeAfter_ = true;
      unsigned status = ec == bhttp::error::header_limit ? 431 : 400;
      return write(jsonResponse(status, status == 431 ? R"({"error": "Request header too large"})"
                                                      : R"({"error": "Bad request"})"));
    }
    close();
  }

  void dispatch() {
    state_ = State::handling;
    // The handler may answer much later, so no socket deadline runs while it works; write() sets a
    // new one.
    stream_.expires_never();
    Request req = parser_->release();
    keepAlive_ = req.keep_alive();
    version_ = req.version();
    net::ip::address client = remote_;
    if (!server_.options_.trustedProxies.empty()) {
      std::string forwarded;
      auto [from, to] = req.equal_range("X-Forwarded-For");
      for (auto f = from; f != to; ++f) {
        if (!forwarded.empty()) forwarded += ',';
        forwarded.append(f->value().data(), f->value().size());
      }
      client = clientAddress(remote_, forwarded, server_.options_.trustedProxies);
    }
    client_ = client;
    server_.router_.dispatch(std::move(req), client, shared_from_this());
  }

  void write(Response res) {
    // Drops an answer when another is already being written, when the request has become a stream,
    // or when the connection has closed in the meantime, which leaves it idle.
    if (state_ == State::writing || state_ == State::streaming || state_ == State::idle) return;
    state_ = State::writing;
    addCommonHeaders(res);
    res.version(version_ ? version_ : 11);
    bool keep = keepAlive_ && !closeAfter_ && !server_.stopping_.load();
    res.keep_alive(keep);
    if (!res.has_content_length() && !res.chunked()) res.prepare_payload();
    log(res.result_int());
    response_ = std::make_shared<Response>(std::move(res));
    stream_.expires_after(server_.options_.writeTimeout);
    bhttp::async_write(stream_, *response_,
                       [self = shared_from_this(), keep](beast::error_code ec, std::size_t) {
                         self->response_.reset();
                         if (ec) return self->close();
                         if (!keep) return self->linger();
                         self->readHeader(false);
                       });
  }

  void log(unsigned status) {
    auto took = std::chrono::steady_clock::now() - started_;
    if (auto* m = server_.options_.metrics) m->request(path_, status, took);
    if (!server_.logRequests()) return;
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.2f ms",
                  std::chrono::duration<double, std::milli>(took).count());
    logging::info("http", method_ + " " + path_ + " " + std::to_string(status) + " " + ms +
                              " from " + client_.to_string());
  }

  // Closing with unread request bytes makes the kernel reset the connection,
  // which can destroy the answer before the client reads it (a refused
  // upload's 413): stop sending, then drain what the client still sends.
  void linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    // Staying in writing keeps shutdown() and late answers away from the drain. The 2 s deadline
    // covers the whole drain and is not renewed by each read, so a client that goes on sending is
    // cut off then, or earlier once more than 4 MiB (4194304 bytes) have come.
    state_ = State::writing;
    stream_.expires_after(std::chrono::seconds(2));
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(peek_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > 4 * 1024 * 1024) return self->close();
                              self->drain();
                            });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
    state_ = State::idle;
    keepAliveTimer_.cancel();
    runCloseCallbacks();
  }

  void runCloseCallbacks() {
    // Only the first caller gets past the exchange, be it endStream() or close(), so the
    // open-stream count falls once. The callbacks are swapped out and run without the mutex,
    // because one that registers another callback would otherwise lock it twice.
    if (streamClosed_.exchange(true)) return;
    if (streamCounted_ && server_.options_.metrics) server_.options_.metrics->streamClosed();
    streamCounted_ = false;
    std::vector<std::function<void()>> cbs;
    {
      std::lock_guard lock(callbackMutex_);
      cbs.swap(closeCallbacks_);
      callbacksRan_ = true;
    }
    for (auto& cb : cbs) cb();
  }

  // Event streams: a pending read notices the peer leaving; writes drain a queue.
  void watchPeer() {
    stream_.async_read_some(
        net::buffer(peek_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
          if (ec) return self->close();
          self->watchPeer();  // clients have nothing to say on a stream; ignore it
        });
  }

  // One write runs at a time, and its completion starts the next. The buffer points into
  // queue_.front(), which stays in place while queueChunk() appends, since push_back on a deque
  // keeps references valid; the string is popped only once the write is over.
  void writeNext() {
    if (writing_ || queue_.empty()) return;
    writing_ = true;
    writeStarted_ = std::chrono::steady_clock::now();
    net::async_write(stream_, net::buffer(queue_.front()),
                     [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                       self->writing_ = false;
                       // endStream() does not add its end marker to queuedBytes_, so the 5 bytes
                       // of "0\r\n\r\n" can exceed what is counted. The clamp keeps the unsigned
                       // count from wrapping below 0.
                       self->queuedBytes_ -= n <= self->queuedBytes_ ? n : self->queuedBytes_;
                       self->queue_.pop_front();
                       if (ec) return self->close();
                       self->lastSend_ = std::chrono::steady_clock::now();
                       if (self->queue_.empty() && self->ending_) return self->close();
                       self->writeNext();
                     });
  }

  void armKeepAlive() {
    auto interval = server_.options_.streamKeepAlive;
    // The timer is not restarted by each event. With an interval of 30 s and an event sent at 20
    // s, the wait that ends at 30 s finds only 10 s of silence and is set again for 50 s.
    keepAliveTimer_.expires_at(lastSend_ + interval);
    keepAliveTimer_.async_wait([self = shared_from_this(), interval](beast::error_code ec) {
      if (ec || self->streamClosed_ || self->ending_) return;
      auto now = std::chrono::steady_clock::now();
      if (self->writing_ && now - self->writeStarted_ > 2 * interval)
        return self->close();  // stuck peer
      if (now - self->lastSend_ >= interval) {
        if (auto* m = self->server_.options_.metrics) m->eventSent("keep-alive");
        self->queueChunk("event: keep-alive\ndata: null\n\n");
        self->lastSend_ = now;
      }
      self->armKeepAlive();
    });
  }

  friend class ConnectionStream;

  Server& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::shared_ptr<Response> response_;
  net::ip::address remote_;
  net::ip::address client_;  // remote_, or whom a trusted proxy forwards for
  State state_ = State::idle;
  bool keepAlive_ = true, closeAfter_ = false, draining_ = false;
  unsigned version_ = 11;
  std::string method_ = "-", path_ = "-";
  std::chrono::steady_clock::time_point started_{};

  std::deque<std::string> queue_;
  std::size_t queuedBytes_ = 0;
  bool writing_ = false, ending_ = false, chunked_ = true;
  std::chrono::steady_clock::time_point lastSend_{}, writeStarted_{};
  net::steady_timer keepAliveTimer_;
  char peek_[4096];
  std::size_t drained_ = 0;
  std::atomic<bool> streamClosed_{false};
  bool streamCounted_ = false;  // counted among the open streams, on the strand
  std::mutex callbackMutex_;
  std::vector<std::function<void()>> closeCallbacks_;
  bool callbacksRan_ = false;
};

// The EventStream handed to handlers; it outlives nothing it points to.
class ConnectionStream : public EventStream {
 public:
  explicit ConnectionStream(std::shared_ptr<Connection> c)
      : conn_(c), exec_(c->stream_.get_executor()) {}
  // True means that the event was handed to the strand, not that the client has it. The text is
  // copied before the post, so the caller's views need not live on. The 16 extra bytes reserved
  // are the fixed parts: 7 for "event: ", 7 for "\ndata: " and 2 for the end.
  bool send(std::string_view name, std::string_view data) override {
    auto c = conn_.lock();
    if (!c || c->streamClosed() || closed_) return false;
    if (auto* m = c->metrics()) m->eventSent(name);
    std::string event;
    event.reserve(name.size() + data.size() + 16);
    event.append("event: ").append(name).append("\ndata: ").append(data).append("\n\n");
    net::post(exec_, [c, e = std::move(event)]() mutable { c->queueChunk(std::move(e)); });
    return true;
  }
  void close() override {
    if (closed_.exchange(true)) return;
    if (auto c = conn_.lock()) net::post(exec_, [c] { c->endStream(); });
  }
  bool closed() const override {
    auto c = conn_.lock();
    return closed_ || !c || c->streamClosed();
  }
  void onClose(std::function<void()> callback) override {
    auto c = conn_.lock();
    if (!c) return callback();
    c->addCloseCallback(std::move(callback));
  }

 private:
  std::weak_ptr<Connection> conn_;
  beast::tcp_stream::executor_type exec_;
  std::atomic<bool> closed_{false};
};

// Takes the same lock as runCloseCallbacks(), so a callback either lands in the list that is
// swapped out or runs here on the caller's thread; none is lost between the two.
void Connection::addCloseCallback(std::function<void()> cb) {
  {
    std::lock_guard lock(callbackMutex_);
    if (!callbacksRan_) {
      closeCallbacks_.push_back(std::move(cb));
      return;
    }
  }
  cb();
}

std::shared_ptr<EventStream> Connection::startStream(Response&& header) {
  auto stream = std::make_shared<ConnectionStream>(shared_from_this());
  // The handler gets its stream before this runs. Events it sends at once are posted later to the
  // same strand, so they find the state already streaming; before that queueChunk() would drop
  // them.
  net::post(stream_.get_executor(), [self = shared_from_this(), h = std::move(header)]() mutable {
    if (self->state_ != State::handling) return;
    self->state_ = State::streaming;
    if (auto* m = self->server_.options_.metrics) {
      m->streamOpened();
      self->streamCounted_ = true;
    }
    addCommonHeaders(h);
    // HTTP/1.0 has no chunks: its stream simply ends with the connection.
    self->chunked_ = h.version() >= 11;
    if (self->chunked_) h.chunked(true);
    h.keep_alive(false);
    h.body().clear();
    self->log(h.result_int());
    std::ostringstream os;
    os << h.base();
    self->queue_.push_front(os.str());
    self->queuedBytes_ += self->queue_.front().size();
    self->lastSend_ = std::chrono::steady_clock::now();
    self->stream_.expires_never();
    self->writeNext();
    self->watchPeer();
    self->armKeepAlive();
    // stop() may have passed while this connection was still handling, when shutdown() does not
    // end it, so the stream is ended here.
    if (self->server_.stopping_) self->endStream();
  });
  return stream;
}

// Wraps the payload as one HTTP chunk, its size in hexadecimal: 20 bytes become "14\r\n", the
// payload and "\r\n", 26 bytes in all. Those 26 count towards the queue limit until their write
// completes, so the write in progress is included.
void Connection::queueChunk(std::string payload) {
  if (state_ != State::streaming || ending_ || streamClosed_) return;
  std::string chunk;
  if (chunked_) {
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", payload.size());
    chunk = size;
    chunk += payload;
    chunk += "\r\n";
  } else {
    chunk = std::move(payload);
  }
  queuedBytes_ += chunk.size();
  queue_.push_back(std::move(chunk));
  if (queuedBytes_ > server_.options_.streamQueueLimit) {
    logging::warning("http", "dropping a stream on " + path_ + " of " + client_.to_string() +
                                 " that does not keep up");
    return close();
  }
  writeNext();
}

void Connection::endStream() {
  if (state_ != State::streaming || ending_ || streamClosed_) return;
  // The end marker goes behind the events already queued, and writeNext() closes once the queue is
  // empty. The close callbacks run now, before that flush, so producers stop early. Without chunks
  // an empty string takes the marker's place, so that a write still completes and leads to the
  // close.
  ending_ = true;
  queue_.push_back(chunked_ ? "0\r\n\r\n" : "");
  runCloseCallbacks();
  if (!writing_) writeNext();
}

Server::Server(const Router& router, ServerOptions options)
    : router_(router), options_(std::move(options)), acceptor_(io_) {
  logRequests_ = options_.logRequests;
}

Server::~Server() {
  stop();
  wait();
}

tcp::endpoint Server::listen(const std::string& host, unsigned short port) {
  tcp::endpoint ep(net::ip::make_address(host), port);
  acceptor_.open(ep.protocol());
  acceptor_.set_option(net::socket_base::reuse_address(true));
  acceptor_.bind(ep);
  acceptor_.listen(net::socket_base::max_listen_connections);
  return acceptor_.local_endpoint();
}

void Server::start() {
  accept();
  std::size_t n = options_.threads ? options_.threads : 1;
  for (std::size_t i = 0; i < n; ++i)
    threads_.emplace_back([this] {
      // The guard keeps run() from returning when no work is pending, so a thread leaves the loop
      // only through io_.stop() or an exception.
      auto guard = net::make_work_guard(io_);
      // A handler that throws may have left shared state half-changed, so the
      // loop is not entered again: the server stops, and its supervisor
      // starts a fresh process.
      try {
        io_.run();
      } catch (const std::exception& e) {
        logging::error("http", std::string("unexpected error, stopping: ") + e.what());
        failed_ = true;
        // The process waits for its stop signal; this one is the same request.
        ::kill(::getpid(), SIGTERM);
      }
    });
}

void Server::accept() {
  // The strand becomes the new socket's executor: several threads run io_, yet the handlers of one
  // connection do not overlap.
  acceptor_.async_accept(net::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
    if (stopping_) return;
    if (ec) {
      if (ec == net::error::operation_aborted) return;
      // Out of descriptors and the like: wait a moment and go on.
      logging::error("http", "accept failed: " + ec.message());
      auto timer = std::make_shared<net::steady_timer>(io_, std::chrono::milliseconds(50));
      timer->async_wait([this, timer](beast::error_code) { accept(); });
      return;
    }
    beast::error_code nodelay;
    socket.set_option(tcp::no_delay(true), nodelay);
    auto c = std::make_shared<Connection>(*this, std::move(socket));
    track(c);
    c->start();
    accept();
  });
}

void Server::track(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mutex_);
  // Clears expired entries only when the list is full, so the cost is spread over many accepts.
  // With 300 live connections the limit stays 1024; with 900 it becomes 1800, which leaves room
  // before the next sweep.
  if (tracked_.size() >= trackLimit_) {
    std::erase_if(tracked_, [](const auto& w) { return w.expired(); });
    trackLimit_ = std::max<std::size_t>(1024, 2 * tracked_.size());
  }
  tracked_.push_back(c);
}

void Server::stop() {
  std::lock_guard stopLock(stopMutex_);
  if (stopped_) return;
  stopped_ = true;
  stopping_ = true;
  net::post(io_, [this] {
    beast::error_code ec;
    acceptor_.close(ec);
  });
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(mutex_);
    for (auto& w : tracked_)
      if (auto c = w.lock()) live.push_back(std::move(c));
    tracked_.clear();
  }
  for (auto& c : live) c->shutdown();
  // connections_ falls in the destructor, so references still held here would make the loop below
  // wait for the full drainTimeout.
  live.clear();
  // Let answers in progress go out, then stop the threads.
  auto deadline = std::chrono::steady_clock::now() + options_.drainTimeout;
  while (connections_.load() > 0 && std::chrono::steady_clock::now() < deadline &&
         !threads_.empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  io_.stop();
}

void Server::wait() {
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

}  // namespace server::http
