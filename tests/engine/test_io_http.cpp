// The frame-polled HTTP client against a small loopback server run by the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "../support/loopback_http.h"
#include "engine/io/http.h"

using nlohmann::json;
using testsupport::LoopbackReply;
using testsupport::LoopbackRequest;

namespace {

// The peer of the client: "/echo" (and any other path) answers with what it
// was sent, "/missing" the same with 404, "/redirectNNN" sends NNN to
// "/echo", "/silent" never answers, and "/stream" sends three events, each
// once the test releases it.
class Peer {
 public:
  // Runs before the members are destroyed. Without it a streaming answer still waiting on cv_
  // would never finish, and the destructor of server_ would wait for it forever.
  ~Peer() { releaseStream(kEnd); }
  std::string url(const std::string& path) const { return server_.base() + path; }
  // Lets the streaming answer send its pieces up to `upTo`.
  void releaseStream(int upTo) {
    std::lock_guard lock(m_);
    // Holds the highest piece allowed out, not a count still to send, so releasing 2 also covers
    // piece 1. It is changed under the lock so that a waiter cannot miss the wake-up.
    released_ = upTo;
    cv_.notify_all();
  }

 private:
  static constexpr int kEnd = 99;  // past the last piece: the stream ends, whatever it was at

  LoopbackReply answer(const LoopbackRequest& r) {
    LoopbackReply a;
    if (r.path == "/stream") {
      a.mode = LoopbackReply::Mode::Stream;
      a.headers = {{"Content-Type", "text/event-stream"}};
      // Called once for each piece. The closure keeps its own counter, so each connection to
      // "/stream" starts again at piece 1. Returning nullopt ends the stream.
      a.next = [this, piece = 0]() mutable -> std::optional<std::string> {
        // Tested before waiting: after three pieces the fourth call ends the stream at once, with
        // no further release needed.
        if (++piece > 3) return std::nullopt;
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return released_ >= piece; });
        // 99 also satisfies the wait for any piece, so this check is what makes the stream stop
        // there and not send the piece.
        if (released_ == kEnd) return std::nullopt;
        return "event: put\ndata: " + std::to_string(piece) + "\n\n";
      };
    } else if (r.path.rfind("/redirect", 0) == 0) {
      // "/redirect" is 9 characters long, so "/redirect307" leaves "307".
      a.status = std::stoi(r.path.substr(9));
      a.headers = {{"Location", "/echo"}};
    } else if (r.path == "/silent") {
      a.mode = LoopbackReply::Mode::Hold;
    } else {
      a.status = r.path == "/missing" ? 404 : 200;
      // X-Reply is sent twice to show how the client combines repeated headers.
      a.headers = {{"Content-Type", "application/json"}, {"X-Reply", "one"}, {"X-Reply", "two"}};
      a.body =
          json{{"method", r.method}, {"path", r.target}, {"headers", r.headers}, {"body", r.body}}
              .dump();
    }
    return a;
  }

  std::mutex m_;
  std::condition_variable cv_;
  int released_ = 0;
  // Last: its destructor waits for the answers, which read the members above.
  testsupport::LoopbackHttp server_{[this](const LoopbackRequest& r) { return answer(r); }};
};

// Polls the way the frame loop does until DONE says enough, with a deadline.
std::vector<engine::AsyncEvent> pollUntil(
    engine::HttpClient& http,
    const std::function<bool(const std::vector<engine::AsyncEvent>&)>& done) {
  // Gathers events over all passes, since an answer may need many polls. Reaching the deadline is
  // not reported here: the caller gets what has arrived and must check it.
  std::vector<engine::AsyncEvent> seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  engine::AsyncQueue q;
  while (!done(seen) && std::chrono::steady_clock::now() < deadline) {
    http.poll(q);
    for (auto& e : q.take()) seen.push_back(std::move(e));
    // Asked again after the new events are in, so that a finished request does not cost another
    // wait.
    if (!done(seen)) http.wait(20);
  }
  return seen;
}

// Finds the event that ended a request, whether Complete or Failed, and gives nullptr if there is
// none. The pointer refers into the vector passed in, so that vector must outlive it and stay
// unchanged.
const engine::AsyncEvent* completion(const std::vector<engine::AsyncEvent>& events, int id) {
  for (auto& e : events)
    if (e.id == id && e.status != engine::AsyncStatus::Progress) return &e;
  return nullptr;
}

std::vector<engine::AsyncEvent> runToEnd(engine::HttpClient& http, int id) {
  return pollUntil(http, [id](auto& ev) { return completion(ev, id) != nullptr; });
}

// Members are destroyed in reverse order, so the client goes before the server it talks to.
class Http : public ::testing::Test {
 protected:
  Peer server;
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
    // Answer headers are looked up by lower-case name although the server sent "Content-Type".
    // Repeated ones are joined in order with a comma and a space.
    EXPECT_EQ(e->headers.at("content-type"), "application/json");
    EXPECT_EQ(e->headers.at("x-reply"), "one, two");
    json echo = json::parse(e->body);
    EXPECT_EQ(echo["method"], c.method);
    EXPECT_EQ(echo["path"], "/echo?x=1");
    EXPECT_EQ(echo["body"], c.body);
    EXPECT_EQ(echo["headers"]["x-firebase-etag"], "true");
    EXPECT_EQ(echo["headers"]["content-type"], "application/json");
    // A request with "Expect: 100-continue" may hold back its body until the server agrees, which
    // would delay every upload.
    EXPECT_FALSE(echo["headers"].contains("expect"));
  }
}

TEST_F(Http, ErrorStatusIsStillACompleteAnswer) {
  int id = http.get(server.url("/missing"));
  auto events = runToEnd(http, id);
  auto* e = completion(events, id);
  ASSERT_TRUE(e);
  // Complete means that an HTTP answer arrived, whatever its code. Callers have to look at
  // httpStatus to tell 404 from 200.
  EXPECT_EQ(e->status, engine::AsyncStatus::Complete);
  EXPECT_EQ(e->httpStatus, 404);
}

TEST_F(Http, RedirectsAreFollowedKeepingTheMethodOn307) {
  struct Case {
    std::string code, method, expectMethod;
  };
  // HTTP requires 307 and 308 to repeat the method and body. 302 is tried with GET only, since
  // clients may turn a POST into a GET there.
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
  // Works in lockstep with the server: release one piece, then poll until exactly that piece has
  // arrived. Piece 2 cannot be sent early, so its bytes cannot mix with those of piece 1.
  for (int piece = 1; piece <= 3; ++piece) {
    server.releaseStream(piece);
    std::string want = "event: put\ndata: " + std::to_string(piece) + "\n\n";
    auto events = pollUntil(http, [&](auto& ev) {
      // Bodies are joined before comparing because the network may split one piece over several
      // Progress events.
      std::string all;
      for (auto& e : ev)
        if (e.id == id && e.status == engine::AsyncStatus::Progress) all += e.body;
      return all == want;
    });
    for (auto& e : events) {
      ASSERT_EQ(e.id, id);
      // After pieces 1 and 2 the server is waiting for a release, so an ending there is an error.
      // After piece 3 it closes by itself, and the completion may come in the same batch.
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
  // Polls on only if the completion has not been collected yet. Otherwise runToEnd would look for
  // an event that was already taken and run into its 15-second deadline.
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
  // The content was already handed over in Progress events, so the final event does not repeat it.
  EXPECT_EQ(end->body, "");
  EXPECT_EQ(got, "event: put\ndata: 1\n\nevent: put\ndata: 2\n\nevent: put\ndata: 3\n\n");
}

TEST_F(Http, FailuresCompleteWithNegativeStatus) {
  // A port nobody listens on.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which lets the system pick a free one. getsockname then tells which, and
  // closing the socket leaves that port with no listener.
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
  // Far below the 15-second limit of pollUntil, so the client's own timeout is what ends the wait.
  slow.timeoutMs = 300;
  engine::HttpRequest badMethod;
  badMethod.method = "GET X";
  badMethod.url = server.url("/echo");
  engine::HttpRequest tooLarge;
  tooLarge.url = server.url("/echo");
  // The JSON echo is longer than 10 bytes even for an empty request, so the limit is certain to be
  // passed.
  tooLarge.maxBytes = 10;
  engine::HttpRequest badHeader;
  badHeader.url = server.url("/echo");
  // Sent as it is, the line break would end X-A and start a second header line on the wire.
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
    // Even a request that cannot be sent gets an id, and its failure arrives as an event. Callers
    // thus have one path for all errors.
    int id = http.request(c.request);
    engine::AsyncQueue q;
    http.poll(q);  // returns at once, whatever the peer does
    auto events = q.take();
    // The first poll may already have delivered the failure. runToEnd sees only later events, so
    // calling it then would wait out the deadline.
    if (!completion(events, id)) {
      auto more = runToEnd(http, id);
      events.insert(events.end(), more.begin(), more.end());
    }
    // Looked up after the insert, which may move the elements and leave an earlier pointer
    // dangling.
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
  // The cancelled request would get no answer in any case, so a second one that does finish gives
  // the polling an end.
  int other = http.get(server.url("/echo"));
  http.cancel(cancelled);
  auto events = runToEnd(http, other);
  for (auto& e : events) EXPECT_NE(e.id, cancelled);
  // The cancelled request must also have left the client's count, not just stayed quiet.
  EXPECT_EQ(http.active(), 0u);
}

TEST(RequestHandles, AreUniqueAndNeverNone) {
  std::set<int> seen;
  for (int i = 0; i < 1000; ++i) {
    int h = engine::newRequestHandle();
    EXPECT_GE(h, 1);
    // The handle is how completion matches events to requests; a repeated one could pick up
    // another request's answer.
    EXPECT_TRUE(seen.insert(h).second);
  }
}

}  // namespace
