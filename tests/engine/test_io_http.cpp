// The frame-polled HTTP client against a small loopback server run by the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "engine/io/http.h"

using nlohmann::json;

namespace {

// One thread per connection; every answer closes its connection.
class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    releaseStream(99);
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    for (auto& t : workers_) t.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Lets the streaming answer send its next piece.
  void releaseStream(int upTo) {
    std::lock_guard lock(m_);
    released_ = upTo;
    cv_.notify_all();
  }

 private:
  void acceptLoop() {
    while (!stopping_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      workers_.emplace_back([this, c] { serve(c); });
    }
  }
  static void sendAll(int c, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
  void serve(int c) {
    std::string in;
    char buf[4096];
    std::size_t headEnd;
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return (void)::close(c);
      in.append(buf, static_cast<std::size_t>(n));
    }
    std::string head = in.substr(0, headEnd);
    std::string body = in.substr(headEnd + 4);
    json headers = json::object();
    std::size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    std::size_t pos = lineEnd;
    std::size_t length = 0;
    while (pos != std::string::npos && pos < head.size()) {
      std::size_t next = head.find("\r\n", pos + 2);
      std::string line =
          head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        headers[name] = value;
        if (name == "content-length") length = std::stoul(value);
      }
      pos = next;
    }
    while (body.size() < length) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      body.append(buf, static_cast<std::size_t>(n));
    }
    std::string method = requestLine.substr(0, requestLine.find(' '));
    std::string path = requestLine.substr(method.size() + 1);
    path = path.substr(0, path.find(' '));

    if (path == "/stream") {
      sendAll(c, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
      for (int piece = 1; piece <= 3; ++piece) {
        {
          std::unique_lock lock(m_);
          cv_.wait(lock, [&] { return released_ >= piece; });
        }
        if (stopping_) break;
        sendAll(c, "event: put\ndata: " + std::to_string(piece) + "\n\n");
      }
    } else if (path.rfind("/redirect", 0) == 0) {
      std::string code = path.substr(9);
      sendAll(c, "HTTP/1.1 " + code +
                     " Moved\r\nLocation: /echo\r\nContent-Length: 0\r\n"
                     "Connection: close\r\n\r\n");
    } else if (path == "/silent") {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return stopping_.load(); });
    } else {
      json echo = {{"method", method}, {"path", path}, {"headers", headers}, {"body", body}};
      std::string out = echo.dump();
      int status = path == "/missing" ? 404 : 200;
      sendAll(c, "HTTP/1.1 " + std::to_string(status) +
                     " X\r\nContent-Type: application/json\r\n"
                     "X-Reply: one\r\nX-Reply: two\r\nContent-Length: " +
                     std::to_string(out.size()) + "\r\nConnection: close\r\n\r\n" + out);
    }
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex m_;
  std::condition_variable cv_;
  int released_ = 0;
};

// Polls the way the frame loop does until DONE says enough, with a deadline.
std::vector<engine::AsyncEvent> pollUntil(
    engine::HttpClient& http,
    const std::function<bool(const std::vector<engine::AsyncEvent>&)>& done) {
  std::vector<engine::AsyncEvent> seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  engine::AsyncQueue q;
  while (!done(seen) && std::chrono::steady_clock::now() < deadline) {
    http.poll(q);
    for (auto& e : q.take()) seen.push_back(std::move(e));
    if (!done(seen)) http.wait(20);
  }
  return seen;
}

const engine::AsyncEvent* completion(const std::vector<engine::AsyncEvent>& events, int id) {
  for (auto& e : events)
    if (e.id == id && e.status != engine::AsyncStatus::Progress) return &e;
  return nullptr;
}

std::vector<engine::AsyncEvent> runToEnd(engine::HttpClient& http, int id) {
  return pollUntil(http, [id](auto& ev) { return completion(ev, id) != nullptr; });
}

class Http : public ::testing::Test {
 protected:
  LoopbackServer server;
  engine::HttpClient http;
};

TEST_F(Http, MethodsCarryHeadersAndBody) {
  struct Case {
    std::string method, body;
  };
  const Case cases[] = {{"GET", ""},
                        {"POST", "{\"token\":\"t\"}"},
                        {"PUT", "[1,2]"},
                        {"PATCH", "{\"a\":1}"},
                        {"DELETE", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    engine::HttpRequest r;
    r.method = c.method;
    r.url = server.url("/echo?x=1");
    r.headers = {{"Content-Type", "application/json"}, {"X-Firebase-ETag", "true"}};
    r.body = c.body;
    int id = http.request(r);
    EXPECT_NE(id, -4);
    auto events = runToEnd(http, id);
    auto* e = completion(events, id);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, engine::AsyncEvent::Kind::Http);
    EXPECT_EQ(e->status, engine::AsyncStatus::Complete);
    EXPECT_EQ(e->httpStatus, 200);
    EXPECT_EQ(e->headers.at("content-type"), "application/json");
    EXPECT_EQ(e->headers.at("x-reply"), "one, two");
    json echo = json::parse(e->body);
    EXPECT_EQ(echo["method"], c.method);
    EXPECT_EQ(echo["path"], "/echo?x=1");
    EXPECT_EQ(echo["body"], c.body);
    EXPECT_EQ(echo["headers"]["x-firebase-etag"], "true");
    EXPECT_EQ(echo["headers"]["content-type"], "application/json");
    EXPECT_FALSE(echo["headers"].contains("expect"));
  }
}

TEST_F(Http, ErrorStatusIsStillACompleteAnswer) {
  int id = http.get(server.url("/missing"));
  auto events = runToEnd(http, id);
  auto* e = completion(events, id);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, engine::AsyncStatus::Complete);
  EXPECT_EQ(e->httpStatus, 404);
}

TEST_F(Http, RedirectsAreFollowedKeepingTheMethodOn307) {
  struct Case {
    std::string code, method, expectMethod;
  };
  const Case cases[] = {{"307", "POST", "POST"},
                        {"307", "PUT", "PUT"},
                        {"302", "GET", "GET"},
                        {"308", "PATCH", "PATCH"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code + " " + c.method);
    engine::HttpRequest r;
    r.method = c.method;
    r.url = server.url("/redirect" + c.code);
    r.body = "payload";
    int id = http.request(r);
    auto events = runToEnd(http, id);
    auto* e = completion(events, id);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->httpStatus, 200);
    json echo = json::parse(e->body);
    EXPECT_EQ(echo["method"], c.expectMethod);
    EXPECT_EQ(echo["path"], "/echo");
    if (c.code != "302") {
      EXPECT_EQ(echo["body"], "payload");
    }
  }
}

TEST_F(Http, StreamArrivesPieceByPiece) {
  engine::HttpRequest r;
  r.url = server.url("/stream");
  r.headers = {{"Accept", "text/event-stream"}};
  r.stream = true;
  r.timeoutMs = 0;
  int id = http.request(r);
  std::string got;
  std::vector<engine::AsyncEvent> ends;
  for (int piece = 1; piece <= 3; ++piece) {
    server.releaseStream(piece);
    std::string want = "event: put\ndata: " + std::to_string(piece) + "\n\n";
    auto events = pollUntil(http, [&](auto& ev) {
      std::string all;
      for (auto& e : ev)
        if (e.id == id && e.status == engine::AsyncStatus::Progress) all += e.body;
      return all == want;
    });
    for (auto& e : events) {
      ASSERT_EQ(e.id, id);
      if (piece < 3) {
        ASSERT_EQ(e.status, engine::AsyncStatus::Progress)
            << "the stream must stay open between pieces";
      }
      if (e.status == engine::AsyncStatus::Progress) {
        EXPECT_EQ(e.httpStatus, 200);
        EXPECT_EQ(e.headers.at("content-type"), "text/event-stream");
        got += e.body;
      } else {
        ends.push_back(e);
      }
    }
  }
  if (ends.empty()) {
    for (auto& e : runToEnd(http, id)) {
      if (e.status == engine::AsyncStatus::Progress)
        got += e.body;
      else
        ends.push_back(e);
    }
  }
  auto* end = completion(ends, id);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->status, engine::AsyncStatus::Complete);
  EXPECT_EQ(end->body, "");
  EXPECT_EQ(got, "event: put\ndata: 1\n\nevent: put\ndata: 2\n\nevent: put\ndata: 3\n\n");
}

TEST_F(Http, FailuresCompleteWithNegativeStatus) {
  // A port nobody listens on.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  int closedPort = ntohs(a.sin_port);
  ::close(probe);

  engine::HttpRequest slow;
  slow.url = server.url("/silent");
  slow.timeoutMs = 300;
  engine::HttpRequest badMethod;
  badMethod.method = "GET X";
  badMethod.url = server.url("/echo");
  engine::HttpRequest tooLarge;
  tooLarge.url = server.url("/echo");
  tooLarge.maxBytes = 10;
  engine::HttpRequest badHeader;
  badHeader.url = server.url("/echo");
  badHeader.headers = {{"X-A", "v\r\nInjected: 1"}};

  struct Case {
    const char* what;
    engine::HttpRequest request;
  };
  auto to = [](std::string url) {
    engine::HttpRequest r;
    r.url = std::move(url);
    return r;
  };
  std::vector<Case> cases = {
      {"refused", to("http://127.0.0.1:" + std::to_string(closedPort) + "/x")},
      {"timed out", slow},
      {"not http", to("file:///etc/passwd")},
      {"no address", to("")},
      {"bad method", badMethod},
      {"answer over the limit", tooLarge},
      {"header with line break", badHeader},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    int id = http.request(c.request);
    engine::AsyncQueue q;
    http.poll(q);  // returns at once, whatever the peer does
    auto events = q.take();
    if (!completion(events, id)) {
      auto more = runToEnd(http, id);
      events.insert(events.end(), more.begin(), more.end());
    }
    auto* e = completion(events, id);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, engine::AsyncStatus::Failed);
    EXPECT_FALSE(e->body.empty());
  }
  EXPECT_EQ(http.active(), 0u);
}

TEST_F(Http, CancelledRequestSendsNothing) {
  engine::HttpRequest r;
  r.url = server.url("/silent");
  int cancelled = http.request(r);
  int other = http.get(server.url("/echo"));
  http.cancel(cancelled);
  auto events = runToEnd(http, other);
  for (auto& e : events) EXPECT_NE(e.id, cancelled);
  EXPECT_EQ(http.active(), 0u);
}

TEST(RequestHandles, AreUniqueAndNeverNone) {
  std::set<int> seen;
  for (int i = 0; i < 1000; ++i) {
    int h = engine::newRequestHandle();
    EXPECT_GE(h, 1);
    EXPECT_TRUE(seen.insert(h).second);
  }
}

}  // namespace
