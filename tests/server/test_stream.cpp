// Event streams: the first put, then put and patch events in write order with
// paths relative to the listened node, and streams that are refused or end.
#include <sys/wait.h>

#include <string>

#include "fixture.h"

namespace servertest {
namespace {

class StreamTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    me = newAccount();
    home = "Users/" + me.uid;
  }
  std::unique_ptr<EventStream> listen(const std::string& rel, const Account* who = nullptr) {
    return std::make_unique<EventStream>(db(home + rel, who ? *who : me));
  }
  // The next event that is not a keep-alive.
  static std::optional<Event> nextChange(EventStream& s) {
    for (;;) {
      auto e = s.next();
      if (!e || e->name != "keep-alive") return e;
    }
  }
  static void expectEvent(EventStream& s, const std::string& name, const std::string& path, const json& data) {
    auto e = nextChange(s);
    ASSERT_TRUE(e) << "no event; expected " << name << " " << path << " " << data;
    EXPECT_EQ(e->name, name) << e->data;
    auto j = e->dataJson();
    ASSERT_TRUE(j.is_object()) << e->data;
    EXPECT_EQ(j["path"], path) << e->data;
    EXPECT_EQ(j["data"], data) << e->data;
  }
  std::string url(const std::string& rel, const std::string& extra = "") { return db(home + rel, me, extra); }

  Account me;
  std::string home;
};

TEST_F(StreamTest, FirstEventIsThePutOfTheCurrentValue) {
  ASSERT_EQ(put(url("/node"), R"({"a":1,"b":{"c":"x"}})").status, 200);
  auto s = listen("/node");
  EXPECT_EQ(s->status(), 200);
  EXPECT_NE(s->contentType().find("text/event-stream"), std::string::npos);
  expectEvent(*s, "put", "/", json::parse(R"({"a":1,"b":{"c":"x"}})"));

  auto empty = listen("/nothing");
  expectEvent(*empty, "put", "/", nullptr);
  auto leaf = listen("/node/a");
  expectEvent(*leaf, "put", "/", 1);
}

TEST_F(StreamTest, ChangesArriveInOrderWithRelativePaths) {
  auto s = listen("/room");
  expectEvent(*s, "put", "/", nullptr);

  ASSERT_EQ(put(url("/room"), R"({"a":1})").status, 200);
  expectEvent(*s, "put", "/", json({{"a", 1}}));
  ASSERT_EQ(put(url("/room/b/c"), "2").status, 200);
  expectEvent(*s, "put", "/b/c", 2);
  ASSERT_EQ(patch(url("/room"), R"({"a":3,"d":"e"})").status, 200);
  expectEvent(*s, "patch", "/", json({{"a", 3}, {"d", "e"}}));
  ASSERT_EQ(patch(url("/room/b"), R"({"c":4})").status, 200);
  expectEvent(*s, "patch", "/b", json({{"c", 4}}));
  ASSERT_EQ(del(url("/room/d")).status, 200);
  expectEvent(*s, "put", "/d", nullptr);
  auto posted = post(url("/room/list"), "7");
  ASSERT_EQ(posted.status, 200);
  expectEvent(*s, "put", "/list/" + posted.parsed()["name"].get<std::string>(), 7);
  // A write above the listened node arrives as the node's new whole value.
  ASSERT_EQ(put(url(""), R"({"room":{"z":9},"other":1})").status, 200);
  expectEvent(*s, "put", "/", json({{"z", 9}}));
  // A write beside it does not arrive at all; the next change does.
  ASSERT_EQ(put(url("/other"), "2").status, 200);
  ASSERT_EQ(put(url("/room/z"), "10").status, 200);
  expectEvent(*s, "put", "/z", 10);
  ASSERT_EQ(del(url("/room")).status, 200);
  expectEvent(*s, "put", "/", nullptr);
}

TEST_F(StreamTest, ServerValuesArriveResolved) {
  auto s = listen("/t");
  expectEvent(*s, "put", "/", nullptr);
  ASSERT_EQ(put(url("/t"), R"({"at":{".sv":"timestamp"}})").status, 200);
  auto e = nextChange(*s);
  ASSERT_TRUE(e);
  auto j = e->dataJson();
  EXPECT_TRUE(j["data"]["at"].is_number_integer()) << e->data;
}

TEST_F(StreamTest, ManyWritesKeepTheirOrderForEveryListener) {
  constexpr int kListeners = 5, kWrites = 100;
  std::vector<std::unique_ptr<EventStream>> streams;
  for (int i = 0; i < kListeners; ++i) {
    streams.push_back(listen("/seq"));
    expectEvent(*streams.back(), "put", "/", nullptr);
  }
  for (int i = 0; i < kWrites; ++i) ASSERT_EQ(put(url("/seq/v", "print=silent"), std::to_string(i)).status, 204);
  for (auto& s : streams) {
    for (int i = 0; i < kWrites; ++i) {
      auto e = nextChange(*s);
      ASSERT_TRUE(e) << "listener lost write " << i;
      auto j = e->dataJson();
      ASSERT_EQ(j["path"], "/v") << e->data;
      ASSERT_EQ(j["data"], i) << e->data;
    }
  }
}

TEST_F(StreamTest, OtherPlayersNodesCanBeListenedTo) {
  auto other = newAccount();
  ASSERT_EQ(put(db("Users/" + other.uid + "/nickname", other), "\"O\"").status, 200);
  EventStream s(db("Users/" + other.uid, me));
  expectEvent(s, "put", "/", json({{"nickname", "O"}}));
  ASSERT_EQ(put(db("Users/" + other.uid + "/nickname", other), "\"P\"").status, 200);
  expectEvent(s, "put", "/nickname", "P");
}

TEST_F(StreamTest, TheBlockFlagCanBeListenedToUnsigned) {
  EventStream s(base() + "/db/Blocked.json");
  EXPECT_EQ(s.status(), 200);
  expectEvent(s, "put", "/", nullptr);
}

TEST_F(StreamTest, RefusedStreamsAnswer401) {
  const std::string urls[] = {
      db(home),                          // unsigned
      db(home, "auth=garbage"),          // bad token
      db("Other", me),                   // not granted
      db("", me),                        // the root
  };
  for (const auto& u : urls) {
    EventStream s(u);
    EXPECT_EQ(s.status(), 401) << u;
    EXPECT_TRUE(s.waitEnded(std::chrono::seconds(10))) << u;
  }
  EventStream bad(db(home + "/a.b", me));
  EXPECT_EQ(bad.status(), 400);
}

TEST_F(StreamTest, ClosedListenersDoNotHoldUpWriters) {
  for (int i = 0; i < 20; ++i) {
    auto s = listen("/churn");
    ASSERT_TRUE(s->next());
    s->close();
  }
  // Listeners that vanish without a goodbye, mid-stream.
  for (int i = 0; i < 20; ++i) {
    RawSocket raw(server->port());
    ASSERT_TRUE(raw.connected());
    raw.sendAll("GET /db/" + home + "/churn.json?auth=" + me.idToken +
                " HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n");
    ASSERT_NE(raw.readUntil("event: put", std::chrono::seconds(10)).find("event: put"), std::string::npos);
    raw.abort();
  }
  auto s = listen("/churn");
  expectEvent(*s, "put", "/", nullptr);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(put(url("/churn/v", "print=silent"), std::to_string(i)).status, 204);
  for (int i = 0; i < 50; ++i) expectEvent(*s, "put", "/v", i);
  EXPECT_TRUE(server->running());
}

TEST_F(StreamTest, StreamsEndWhenTheServerStops) {
  auto s = listen("/x");
  expectEvent(*s, "put", "/", nullptr);
  int status = server->stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << "\n" << server->output();
  EXPECT_TRUE(s->waitEnded(std::chrono::seconds(15)));
}

class KeepAliveTest : public StreamTest {
  std::vector<std::string> serverArgs() override { return {"--keepalive", "1"}; }
};

TEST_F(KeepAliveTest, SilenceIsFilledWithKeepAlives) {
  auto s = listen("/quiet");
  expectEvent(*s, "put", "/", nullptr);
  auto e = s->next(std::chrono::seconds(15));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "keep-alive");
  EXPECT_EQ(e->data, "null");
  // A change after keep-alives still arrives.
  ASSERT_EQ(put(url("/quiet"), "1").status, 200);
  expectEvent(*s, "put", "/", 1);
}

class ShortTokenTest : public StreamTest {
  std::vector<std::string> serverArgs() override { return {"--token-lifetime", "2"}; }
};

TEST_F(ShortTokenTest, ExpiredTokensAreRevokedAndRefused) {
  auto s = listen("/n");
  expectEvent(*s, "put", "/", nullptr);
  // Within a deadline the stream says the token ran out.
  std::optional<Event> e;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    e = s->next(std::chrono::seconds(1));
    if (e && e->name != "keep-alive") break;
  }
  ASSERT_TRUE(e) << "no auth_revoked";
  EXPECT_EQ(e->name, "auth_revoked");
  EXPECT_FALSE(e->data.empty());

  auto w = put(url("/n"), "1");
  EXPECT_EQ(w.status, 401) << w.body;
  auto look = post(base() + "/v1/accounts:lookup?key=k", json{{"idToken", me.idToken}}.dump());
  EXPECT_EQ(look.status, 400);
  EXPECT_EQ(look.parsed()["error"]["message"], "TOKEN_EXPIRED") << look.body;

  // A fresh token from the refresh token works again.
  auto r = post(base() + "/v1/token?key=k", "grant_type=refresh_token&refresh_token=" + urlEncode(me.refreshToken),
                {"Content-Type: application/x-www-form-urlencoded"});
  ASSERT_EQ(r.status, 200) << r.body;
  std::string fresh = r.parsed()["id_token"];
  EXPECT_EQ(put(db(home + "/n", "auth=" + fresh), "2").status, 200);
}

}  // namespace
}  // namespace servertest
