// Garbage, slow and vanishing clients: every one is answered or dropped, and
// the server goes on serving everyone else.
#include <atomic>
#include <string>
#include <thread>

#include "fixture.h"

namespace servertest {
namespace {

// Throws malformed, half-finished and abandoned requests at a running server and checks that it
// keeps answering normal ones. Tests write raw bytes through RawSocket where an HTTP client would
// refuse to send them or would finish the request, and use the ordinary get and put helpers to
// play the well-behaved client. The shared healthy() probe then shows whether the server survived.
// The later tests leave slow, stuck or idle connections open while real work goes on beside them.
class BadInputTest : public ServerTest {
 protected:
  // Needs both a 200 on a new request and a live process, so a server that still runs but no
  // longer answers counts as unhealthy too.
  bool healthy() {
    auto r = get(base() + "/db/Blocked.json");
    return r.status == 200 && server->running();
  }
};

TEST_F(BadInputTest, GarbageRequestsAreAnsweredOrDropped) {
  struct Case {
    const char* what;
    // A std::string and not a char pointer, because two cases contain NUL bytes. Their explicit
    // lengths, 10 and 38, keep the bytes after the NUL; a changed literal needs its length counted
    // again.
    std::string bytes;
  } cases[] = {
      {"not http", "GARBAGE\r\n\r\n"},
      {"binary noise", std::string("\x00\xff\x13\x37\r\n\r\n\x01\x02", 10)},
      {"no version", "GET /db/Blocked.json\r\n\r\n"},
      {"bad version", "GET /db/Blocked.json HTTP/9.9\r\nHost: x\r\n\r\n"},
      {"header without colon", "GET /db/Blocked.json HTTP/1.1\r\nHost x\r\n\r\n"},
      {"huge header", "GET /db/Blocked.json HTTP/1.1\r\nHost: x\r\nX-Big: " +
                          std::string(200000, 'a') + "\r\n\r\n"},
      {"huge target", "GET /db/" + std::string(200000, 'a') + ".json HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"negative length", "PUT /db/x.json HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n"},
      {"length not a number", "PUT /db/x.json HTTP/1.1\r\nHost: x\r\nContent-Length: lots\r\n\r\n"},
      {"two lengths",
       "PUT /db/x.json HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n1"},
      {"enormous length",
       "PUT /db/x.json HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n"},
      {"bad chunk size",
       "PUT /db/x.json HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
       "chunked\r\n\r\nzz\r\n1\r\n0\r\n\r\n"},
      {"endless chunk",
       "PUT /db/x.json HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
       "chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\n"},
      {"unknown method", "BREW /db/Blocked.json HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"percent garbage", "GET /db/%zz%.json HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"nul in target", std::string("GET /db/a\0b.json HTTP/1.1\r\nHost: x\r\n\r\n", 38)},
      {"absolute target", "GET http://evil/db/Blocked.json HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"no path", "GET ? HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"dots", "GET /../../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"storage dots",
       "GET /v0/b/x/o/..%2F..%2Fetc%2Fpasswd?alt=media HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"query garbage", "GET /db/Blocked.json?%%%&&==&shallow=maybe HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"auth form garbage",
       "POST /v1/token HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 9\r\n\r\n%%%=&&=%z"},
      {"json as form",
       "POST /v1/accounts:signUp HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n[[[[["},
      {"functions garbage",
       "POST /functions/server_timestamp HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\n{{{"},
      {"pipelined junk after a request",
       "GET /db/Blocked.json HTTP/1.1\r\nHost: x\r\n\r\nJUNK JUNK\r\n\r\n"},
  };
  for (const auto& c : cases) {
    {
      RawSocket s(server->port());
      ASSERT_TRUE(s.connected()) << c.what;
      s.sendAll(c.bytes);
      auto reply = s.readUntil("\r\n\r\n", std::chrono::seconds(10));
      // Either an HTTP answer or a closed connection; never silence forever.
      if (!reply.empty()) {
        // rfind with position 0 can match only at the start, so the reply must begin with a status
        // line.
        EXPECT_EQ(reply.rfind("HTTP/1.", 0), 0u) << c.what << ": " << reply.substr(0, 200);
        // Bad input is the client's error, so a 5xx status fails the case even though it is an
        // answer.
        EXPECT_EQ(reply.find("HTTP/1.1 5"), std::string::npos)
            << c.what << ": " << reply.substr(0, 200);
      }
    }
    // Checked after each case, and fatal, so the message names the input that did the damage and
    // later cases don't fail in its wake.
    ASSERT_TRUE(healthy()) << "after " << c.what << "\n" << server->output();
  }
}

TEST_F(BadInputTest, ASlowClientHoldsUpNobody) {
  RawSocket slow(server->port());
  ASSERT_TRUE(slow.connected());
  // Stops inside a header name, so the server cannot yet know where the request ends.
  slow.sendAll("PUT /db/Users/x.json HTTP/1.1\r\nHost: x\r\nContent-Le");
  RawSocket slowBody(server->port());
  // Here the headers are complete but only 5 of the 1000 promised body bytes arrive. Both sockets
  // stay open to the end of the test, so the writes below run beside two unfinished requests.
  slowBody.sendAll(
      "PUT /db/Users/x.json HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{\"a\":");
  // Meanwhile everyone else is served.
  auto a = newAccount();
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(put(db("Users/" + a.uid + "/nickname", a), json("Игрок " + std::to_string(i)).dump())
                  .status,
              200);
  // The loop's last write is i = 19, so any other value means a write was lost or applied out of
  // order.
  EXPECT_EQ(get(db("Users/" + a.uid + "/nickname", a)).parsed(), "Игрок 19");
  EXPECT_TRUE(slow.connected());
}

TEST_F(BadInputTest, ClientsThatVanishMidRequestLeaveNoTrace) {
  auto a = newAccount();
  for (int i = 0; i < 10; ++i) {
    RawSocket s(server->port());
    // Announces 100000 bytes and sends 4, an unclosed JSON string, before the connection is
    // dropped.
    s.sendAll("PUT /db/Users/" + a.uid + "/v.json?auth=" + a.idToken +
              " HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n\"abc");
    s.abort();
    RawSocket up(server->port());
    // The same for a picture: the 8-byte PNG signature out of 500000 announced bytes.
    up.sendAll("POST /v0/b/b/o?name=" + a.uid +
               "%2Fp.png HTTP/1.1\r\nHost: x\r\nAuthorization: Firebase " + a.idToken +
               "\r\nContent-Length: 500000\r\n\r\n\x89PNG\r\n\x1a\n");
    up.abort();
  }
  EXPECT_TRUE(healthy());
  // A body that never arrived in full must not be stored in part: the node still reads as null,
  // and the picture below is a 404.
  EXPECT_EQ(get(db("Users/" + a.uid + "/v", a)).parsed(), nullptr);
  EXPECT_EQ(get(base() + "/v0/b/b/o/" + urlEncode(a.uid + "/p.png"),
                {"Authorization: Firebase " + a.idToken})
                .status,
            404);
}

// Big writes, far past what a player's name and picture hold, pile up behind
// a stuck listener.
class StuckListenerTest : public BadInputTest {
 protected:
  // The flood test writes 50000-character values under the player's own node, which needs this
  // allowance; the other tests here do not override it.
  bool scratchInUserNodes() override { return true; }
};

TEST_F(StuckListenerTest, AListenerThatStopsReadingDoesNotStallWriters) {
  auto a = newAccount();
  std::string node = "Users/" + a.uid + "/flood";
  RawSocket stuck(server->port());
  // With little room on the client's side, unread events back up towards the server sooner.
  stuck.setSmallReceiveBuffer();
  stuck.sendAll("GET /db/" + node + ".json?auth=" + a.idToken +
                " HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n");
  // Waiting for the first event proves the listener is registered before the flood begins;
  // otherwise the writes could run with nobody stuck.
  ASSERT_NE(stuck.readUntil("event: put", std::chrono::seconds(10)).find("event: put"),
            std::string::npos);
  // The stuck listener never reads again; big writes pile up behind it.
  std::string big = quoted(50000, 'z');
  EventStream watcher(db(node, a));
  // Takes the stream's opening event, so that it is not counted among the 200 writes below.
  ASSERT_TRUE(watcher.next());
  for (int i = 0; i < 200; ++i) {
    // print=silent makes success a 204 without a body. The 10-second limit turns a write stalled
    // by the stuck listener into a failure instead of a hang.
    auto r = send({"PUT", db(node + "/v", a, "print=silent"), big, {}, std::chrono::seconds(10)});
    ASSERT_EQ(r.status, 204) << "write " << i << " " << r.curlError;
  }
  // A healthy listener still gets every write, and the server stays up.
  int seen = 0;
  while (seen < 200) {
    auto e = watcher.next();
    ASSERT_TRUE(e) << "healthy listener stalled after " << seen;
    // Other kinds of event are passed over; the loop ends only after one put for each of the 200
    // writes.
    if (e->name == "put") ++seen;
  }
  EXPECT_TRUE(healthy());
}

TEST_F(BadInputTest, ManyConnectionsAtOnceAreServed) {
  std::vector<std::unique_ptr<RawSocket>> idle;
  // These 200 connections send nothing and stay open while the threads work.
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<RawSocket>(server->port()));
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (get(base() + "/db/Blocked.json").status == 200) ++ok;
    });
  for (auto& t : threads) t.join();
  // 8 threads with 10 requests each make 80; a single refused or failed request shows up here.
  EXPECT_EQ(ok, 80);
  // Drops all the idle connections together, then checks that the server copes with that as well.
  idle.clear();
  EXPECT_TRUE(healthy());
}

}  // namespace
}  // namespace servertest
