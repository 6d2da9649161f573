// Event streams: the first put, then put and patch events in write order with
// paths relative to the listened node, and streams that are refused or end.
#include <sys/wait.h>

#include <atomic>
#include <string>
#include <thread>

#include "fixture.h"

namespace servertest {
namespace {

// The tests share one shape: open a stream, take its first event, write through the ordinary HTTP
// helpers, then read the events those writes caused. Events are consumed in order, so one left
// unread will be met by the next expectation.
class StreamTest : public ScratchNodeTest {
 protected:
  // rel is appended to home as it stands, so it has to begin with a slash. Without who, the stream
  // is opened with the token of me.
  std::unique_ptr<EventStream> listen(const std::string& rel, const Account* who = nullptr) {
    return std::make_unique<EventStream>(db(home + rel, who ? *who : me));
  }
  // The next event that is not a keep-alive.
  static std::optional<Event> nextChange(EventStream& s) {
    // Keep-alives are sent by the clock and not because of a write, so they may fall between any
    // two changes. An empty result ends the loop too and is handed on for the caller to judge.
    for (;;) {
      auto e = s.next();
      if (!e || e->name != "keep-alive") return e;
    }
  }
  // Takes one change off the stream, so the calls must stand in the order of the writes. A failed
  // ASSERT here returns from this helper alone; the calling test goes on with its next line.
  static void expectEvent(EventStream& s, const std::string& name, const std::string& path,
                          const json& data) {
    auto e = nextChange(s);
    ASSERT_TRUE(e) << "no event; expected " << name << " " << path << " " << data;
    EXPECT_EQ(e->name, name) << e->data;
    auto j = e->dataJson();
    // The lookups below need an object: with the json library, a string key on a number or an
    // array throws instead of failing the expectation.
    ASSERT_TRUE(j.is_object()) << e->data;
    EXPECT_EQ(j["path"], path) << e->data;
    EXPECT_EQ(j["data"], data) << e->data;
  }
  // Returns void because the ASSERT macros need that. The body stands further down, after
  // applyEvent(), which it calls.
  void followWalk(std::uint32_t walk);
};

TEST_F(StreamTest, FirstEventIsThePutOfTheCurrentValue) {
  ASSERT_EQ(put(url("/node"), R"({"a":1,"b":{"c":"x"}})").status, 200);
  auto s = listen("/node");
  EXPECT_EQ(s->status(), 200);
  // A search and not an equality, so that parameters such as a charset may follow the type.
  EXPECT_NE(s->contentType().find("text/event-stream"), std::string::npos);
  expectEvent(*s, "put", "/", json::parse(R"({"a":1,"b":{"c":"x"}})"));

  // A node with nothing stored still sends a first put, with null as its data. A client can
  // therefore tell an empty node from one that has not loaded yet.
  auto empty = listen("/nothing");
  expectEvent(*empty, "put", "/", nullptr);
  // The path is relative to the listened node even when that is a leaf: the event says "/" with
  // the bare value 1, not "/a".
  auto leaf = listen("/node/a");
  expectEvent(*leaf, "put", "/", 1);
}

TEST_F(StreamTest, ChangesArriveInOrderWithRelativePaths) {
  auto s = listen("/room");
  // This has to be read before the first write. It shows that the stream started from the empty
  // room, so each later write must arrive as an event of its own.
  expectEvent(*s, "put", "/", nullptr);

  ASSERT_EQ(put(url("/room"), R"({"a":1})").status, 200);
  expectEvent(*s, "put", "/", json({{"a", 1}}));
  ASSERT_EQ(put(url("/room/b/c"), "2").status, 200);
  expectEvent(*s, "put", "/b/c", 2);
  // A patch stays a patch on the stream: the data holds just the children sent, a and d, and not
  // b, which the room still has from the write before.
  ASSERT_EQ(patch(url("/room"), R"({"a":3,"d":"e"})").status, 200);
  expectEvent(*s, "patch", "/", json({{"a", 3}, {"d", "e"}}));
  ASSERT_EQ(patch(url("/room/b"), R"({"c":4})").status, 200);
  expectEvent(*s, "patch", "/b", json({{"c", 4}}));
  // There is no event name for deletion; it arrives as a put of null at the deleted path.
  ASSERT_EQ(del(url("/room/d")).status, 200);
  expectEvent(*s, "put", "/d", nullptr);
  // The server picks the key of a posted child and returns it as "name", so the expected path can
  // be built only after the answer is in.
  auto posted = post(url("/room/list"), "7");
  ASSERT_EQ(posted.status, 200);
  expectEvent(*s, "put", "/list/" + posted.parsed()["name"].get<std::string>(), 7);
  // A write above the listened node arrives as the node's new whole value.
  ASSERT_EQ(put(url(""), R"({"room":{"z":9},"other":1})").status, 200);
  // The write was {"room":{"z":9},"other":1}, but the listener of /room gets its own part,
  // {"z":9}, with the path "/". The old children a, b and list are gone with it.
  expectEvent(*s, "put", "/", json({{"z", 9}}));
  // A write beside it does not arrive at all; the next change does.
  ASSERT_EQ(put(url("/other"), "2").status, 200);
  ASSERT_EQ(put(url("/room/z"), "10").status, 200);
  // This also proves the silence about /other: an event for that write would have come first and
  // failed the comparison here.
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
  // The moment of the write cannot be known here, so the test settles for an integer in place of
  // the {".sv":"timestamp"} object that was sent.
  EXPECT_TRUE(j["data"]["at"].is_number_integer()) << e->data;
}

TEST_F(StreamTest, ManyWritesKeepTheirOrderForEveryListener) {
  // The test asks for the events only after the 100 writes are answered, so they have to be kept
  // for each of the 5 listeners in the meantime. The value written is its own sequence number, 0
  // to 99, which makes a loss or a swap visible.
  constexpr int kListeners = 5, kWrites = 100;
  std::vector<std::unique_ptr<EventStream>> streams;
  for (int i = 0; i < kListeners; ++i) {
    streams.push_back(listen("/seq"));
    expectEvent(*streams.back(), "put", "/", nullptr);
  }
  for (int i = 0; i < kWrites; ++i)
    ASSERT_EQ(put(url("/seq/v", "print=silent"), std::to_string(i)).status, 204);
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

// Streams opened while another player keeps writing: each starts from some
// value of the node and then sees every later write in order, never an
// older value again and never a gap before the last one.
TEST_F(StreamTest, ListenersOpenedAmidWritesMissNothing) {
  constexpr int kListeners = 12, kWrites = 300;
  // The value -1 stands for "before the first write": a stream that opens that early must see 0
  // next, by the same seen + 1 rule as the others.
  ASSERT_EQ(put(url("/race"), R"({"v":-1})").status, 200);
  // The writer thread just raises this flag; the main thread turns it into a test failure once the
  // writer is done.
  std::atomic<bool> failed{false};
  std::thread writer([&] {
    for (int i = 0; i < kWrites; ++i)
      if (put(url("/race/v", "print=silent"), std::to_string(i)).status != 204) failed = true;
  });
  std::vector<std::unique_ptr<EventStream>> streams;
  for (int i = 0; i < kListeners; ++i) streams.push_back(listen("/race"));
  // No ASSERT may stand between starting the thread and this join. It would return from the test
  // and destroy a std::thread that is still joinable, which terminates the program.
  writer.join();
  ASSERT_FALSE(failed);
  for (std::size_t k = 0; k < streams.size(); ++k) {
    SCOPED_TRACE("listener " + std::to_string(k));
    auto first = nextChange(*streams[k]);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->name, "put");
    auto start = first->dataJson();
    ASSERT_EQ(start["path"], "/") << first->data;
    // Where a stream starts depends on timing. One that opens on 41 must go on with 42, 43 and so
    // to 299; one that opens on 299 has nothing more to read, and the loop is skipped.
    int seen = start["data"]["v"].get<int>();
    while (seen < kWrites - 1) {
      auto e = nextChange(*streams[k]);
      ASSERT_TRUE(e) << "stuck after " << seen;
      auto j = e->dataJson();
      ASSERT_EQ(j["path"], "/v") << e->data;
      // The one comparison catches three faults: a repeated value, an older one and a gap.
      ASSERT_EQ(j["data"].get<int>(), seen + 1) << e->data;
      seen = j["data"].get<int>();
    }
  }
}

TEST_F(StreamTest, OtherPlayersNodesCanBeListenedTo) {
  // The writes are signed by the node's owner and the stream by me, so this covers reading across
  // accounts, not writing.
  auto other = newAccount();
  ASSERT_EQ(put(db("Users/" + other.uid + "/nickname", other), "\"O\"").status, 200);
  EventStream s(db("Users/" + other.uid, me));
  expectEvent(s, "put", "/", json({{"nickname", "O"}}));
  ASSERT_EQ(put(db("Users/" + other.uid + "/nickname", other), "\"P\"").status, 200);
  expectEvent(s, "put", "/nickname", "P");
}

TEST_F(StreamTest, TheBlockFlagCanBeListenedToUnsigned) {
  // The address is put together by hand from base(), so the request carries no token.
  EventStream s(base() + "/db/Blocked.json");
  EXPECT_EQ(s.status(), 200);
  expectEvent(s, "put", "/", nullptr);
}

TEST_F(StreamTest, RefusedStreamsAnswer401) {
  const std::string urls[] = {
      db(home),                  // unsigned
      db(home, "auth=garbage"),  // bad token
      db("Other", me),           // not granted
      db("", me),                // the root
  };
  for (const auto& u : urls) {
    EventStream s(u);
    EXPECT_EQ(s.status(), 401) << u;
    // A refusal must also finish. A response left open after its 401 would keep a client waiting
    // for events.
    EXPECT_TRUE(s.waitEnded(std::chrono::seconds(10))) << u;
  }
  // The token and the node are both good here, but a key may not contain a dot. The answer is
  // therefore 400 for a bad path and not 401.
  EventStream bad(db(home + "/a.b", me));
  EXPECT_EQ(bad.status(), 400);
}

TEST_F(StreamTest, ClosedListenersDoNotHoldUpWriters) {
  for (int i = 0; i < 20; ++i) {
    auto s = listen("/churn");
    // Waiting for the first event makes sure the listener is really being served before it is
    // closed.
    ASSERT_TRUE(s->next());
    s->close();
  }
  // Listeners that vanish without a goodbye, mid-stream.
  for (int i = 0; i < 20; ++i) {
    RawSocket raw(server->port());
    ASSERT_TRUE(raw.connected());
    raw.sendAll("GET /db/" + home + "/churn.json?auth=" + me.idToken +
                " HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n");
    // The socket is cut only after the first put has come through, so the server loses a listener
    // it is already sending to, not a request it is still reading.
    ASSERT_NE(raw.readUntil("event: put", std::chrono::seconds(10)).find("event: put"),
              std::string::npos);
    raw.abort();
  }
  // After 40 departed listeners on this node, a new one must still get each of the 50 writes in
  // order, and each write must still be answered.
  auto s = listen("/churn");
  expectEvent(*s, "put", "/", nullptr);
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(put(url("/churn/v", "print=silent"), std::to_string(i)).status, 204);
  for (int i = 0; i < 50; ++i) expectEvent(*s, "put", "/v", i);
  EXPECT_TRUE(server->running());
}

// A read is a stream when Accept lists the event-stream type, in any case and
// among other types; a wildcard asks for a plain read.
TEST_F(StreamTest, AcceptNamesTheStreamInAnyCase) {
  ASSERT_EQ(put(url("/nickname"), R"("Кот")").status, 200);
  struct Case {
    const char* accept;
    bool stream;
  } cases[] = {
      {"text/event-stream", true},
      {"Text/Event-Stream", true},
      {"TEXT/EVENT-STREAM; charset=utf-8", true},
      {"application/json, text/event-stream", true},
      {"*/*", false},
      {"application/json", false},
  };
  for (const auto& c : cases) {
    RawSocket raw(server->port());
    ASSERT_TRUE(raw.connected());
    raw.sendAll("GET /db/" + home + "/nickname.json?auth=" + me.idToken +
                " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAccept: " + c.accept + "\r\n\r\n");
    // The text to wait for depends on the kind of answer. A plain read has the value directly
    // after the blank line that ends the headers; in a stream the value sits inside an event, so
    // that sequence does not occur.
    const std::string got =
        raw.readUntil(c.stream ? "event: put" : "\r\n\r\n\"Кот\"", std::chrono::seconds(10));
    EXPECT_EQ(got.find("event: put") != std::string::npos, c.stream) << c.accept << "\n" << got;
    EXPECT_EQ(got.find("\r\n\r\n\"Кот\"") != std::string::npos, !c.stream) << c.accept << "\n"
                                                                           << got;
  }
}

TEST_F(StreamTest, StreamsEndWhenTheServerStops) {
  auto s = listen("/x");
  expectEvent(*s, "put", "/", nullptr);
  // The listener is still connected at this point. stop() returns a wait status, hence the macros:
  // the server must leave by itself with code 0, not be ended by a signal.
  int status = server->stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << "\n"
                                                             << server->output();
  EXPECT_TRUE(s->waitEnded(std::chrono::seconds(15)));
}

// Applies one event to a listener's copy of the node, as a client would.
void applyEvent(json& model, const Event& e) {
  auto j = e.dataJson();
  std::string path = j["path"];
  std::vector<std::string> keys;
  // Splits the path after its leading slash: "/b/c" gives b and c. For "/" the loop does not run,
  // and the empty key list means the root of the model.
  for (size_t at = 1; at < path.size();) {
    auto slash = path.find('/', at);
    keys.push_back(path.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  // Writes v at the path ks and then restores the rule that no empty node is stored, as the
  // server's own reads show it.
  auto setAt = [](json& root, const std::vector<std::string>& ks, const json& v) {
    json* node = &root;
    std::vector<json*> chain;
    for (const auto& k : ks) {
      // Deleting below a leaf or a missing node changes nothing.
      if (v.is_null() && (!node->is_object() || !node->contains(k))) return;
      // Writing below a leaf replaces the leaf: with a equal to 1, a write of 2 to a/b leaves
      // {"a":{"b":2}}.
      if (!node->is_object()) *node = json::object();
      // chain[i] is the object that holds ks[i], which the clean-up below relies on.
      chain.push_back(node);
      node = &(*node)[k];
    }
    *node = v;
    // Nothing empty is kept, all the way up.
    for (size_t i = chain.size(); i-- > 0;) {
      json& parent = *chain[i];
      const json& child = parent[ks[i]];
      if (child.is_null() || (child.is_object() && child.empty())) parent.erase(ks[i]);
    }
    // The root has no parent to be erased from, so an empty one becomes null, which is also what a
    // read of a missing node gives.
    if (root.is_object() && root.empty()) root = nullptr;
  };
  if (e.name == "put") {
    setAt(model, keys, j["data"]);
  } else if (e.name == "patch") {
    for (auto& [k, v] : j["data"].items()) {
      // Keys of a patch can be paths themselves. They have no leading slash, so the split starts
      // at 0, and each begins from a fresh copy of the event's own path: "a/b" under "/c" gives c,
      // a, b.
      auto ks = keys;
      for (size_t at = 0; at <= k.size();) {
        auto slash = k.find('/', at);
        ks.push_back(k.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
        if (slash == std::string::npos) break;
        at = slash + 1;
      }
      setAt(model, ks, v);
    }
  }
}

TEST_F(StreamTest, AListenersCopyFollowsEveryKindOfWrite) {
  // Fixed pseudo-random walks over writes at, below, above and beside the node.
  for (std::uint32_t walk : {12345u, 777u, 2026u}) {
    // Names the seed in a failure, so that the same walk can be run again.
    SCOPED_TRACE(walk);
    followWalk(walk);
    // A failed ASSERT leaves followWalk() but not this loop, so it has to be asked for.
    if (HasFatalFailure()) return;
  }
}

void StreamTest::followWalk(std::uint32_t walk) {
  // The walks share one node, so each begins by clearing what the one before left in the room and
  // beside it.
  ASSERT_EQ(del(url("")).status, 200);
  auto s = listen("/room");
  json model;
  auto first = nextChange(*s);
  ASSERT_TRUE(first);
  applyEvent(model, *first);
  std::uint32_t state = walk;
  auto rnd = [&](std::uint32_t n) {
    // Unsigned arithmetic wraps at 32 bits by definition, so a seed gives the same walk on any
    // machine. The upper half is used because the low bits of such a generator repeat after few
    // steps.
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  const char* keys[] = {"a", "b", "c"};
  auto randomPath = [&](int maxDepth) {
    std::string p;
    // For a maxDepth of 3 this gives 0 to 3 keys; with 0 the path is empty and the write hits
    // /room itself.
    int depth = static_cast<int>(rnd(static_cast<std::uint32_t>(maxDepth + 1)));
    for (int i = 0; i < depth; ++i) p += std::string("/") + keys[rnd(3)];
    return p;
  };
  auto randomValue = [&]() -> json {
    switch (rnd(4)) {
      case 0:
        return static_cast<int>(rnd(100));
      case 1:
        return json{{keys[rnd(3)], static_cast<int>(rnd(100))}};
      case 2:
        // The two outer keys are drawn separately and may coincide, which leaves a single child.
        return json{{keys[rnd(3)], {{keys[rnd(3)], "x"}}}, {keys[rnd(3)], true}};
      default:
        // Null makes a put or one entry of a patch into a deletion.
        return nullptr;
    }
  };
  for (int step = 0; step < 150; ++step) {
    std::string where;
    switch (rnd(5)) {
      case 0:
        where = "";
        // The values are built from a, b and c, so a put here never names the room and wipes it,
        // as a delete does. A patch leaves the room as it was.
        break;  // the player's node, above the room
      case 1:
        where = "/beside";
        break;  // a sibling nobody listens to
      default:
        where = "/room" + randomPath(3);
    }
    Response r;
    switch (rnd(3)) {
      case 0:
        r = put(url(where), randomValue().dump());
        break;
      case 1: {
        json patchBody = json::object();
        // One to three draws; a key drawn twice overwrites itself, so the patch may hold fewer.
        int n = 1 + static_cast<int>(rnd(3));
        for (int i = 0; i < n; ++i) {
          std::string k = keys[rnd(3)];
          if (rnd(2)) k += std::string("/") + keys[rnd(3)];
          patchBody[k] = randomValue();
        }
        // Overlapping multi-path keys ("a" and "a/b") are refused; keep it valid.
        bool overlap = false;
        // The slash is part of the prefix, so "a" overlaps "a/b" but not itself.
        for (auto& [k1, v1] : patchBody.items())
          for (auto& [k2, v2] : patchBody.items())
            if (k1 != k2 && k2.rfind(k1 + "/", 0) == 0) overlap = true;
        // Leaves the whole step without a request. The generator has moved on, so the next step
        // differs.
        if (overlap) continue;
        r = patch(url(where), patchBody.dump());
        break;
      }
      default:
        r = del(url(where));
        break;
    }
    ASSERT_EQ(r.status, 200) << where << " " << r.body;
    // A plain read is the reference. Nobody else writes, so it holds until the next step.
    json expected = get(url("/room")).parsed();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The copy may match at once, after a write beside the room or one that changes nothing. An
    // event left unread by that is applied in a later step, still in order. The short waits let
    // the deadline be checked.
    while (model != expected && std::chrono::steady_clock::now() < until) {
      auto e = s->next(std::chrono::milliseconds(200));
      if (e && e->name != "keep-alive") applyEvent(model, *e);
    }
    ASSERT_EQ(model, expected) << "after step " << step << " at " << where;
  }
}

// These two listen to the player's name, as the game does.
class KeepAliveTest : public StreamTest {
  std::vector<std::string> serverArgs() override { return {"--keepalive", "1"}; }
  bool scratchInUserNodes() override { return false; }
};

TEST_F(KeepAliveTest, SilenceIsFilledWithKeepAlives) {
  auto s = listen("/nickname");
  expectEvent(*s, "put", "/", nullptr);
  // Calls next() directly, because nextChange() would drop the very event this test is about.
  auto e = s->next(std::chrono::seconds(15));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "keep-alive");
  EXPECT_EQ(e->data, "null");
  // A change after keep-alives still arrives.
  ASSERT_EQ(put(url("/nickname"), R"("Кот")").status, 200);
  expectEvent(*s, "put", "/", "Кот");
}

class ShortTokenTest : public StreamTest {
  std::vector<std::string> serverArgs() override { return {"--token-lifetime", "3"}; }
  bool scratchInUserNodes() override { return false; }
};

TEST_F(ShortTokenTest, ExpiredTokensAreRevokedAndRefused) {
  auto s = listen("/nickname");
  expectEvent(*s, "put", "/", nullptr);
  // Within a deadline the stream says the token ran out.
  std::optional<Event> e;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    // Keep-alives do not end the wait, and one-second reads keep the loop close to its own
    // deadline.
    e = s->next(std::chrono::seconds(1));
    if (e && e->name != "keep-alive") break;
  }
  ASSERT_TRUE(e) << "no auth_revoked";
  // The stream was opened while the token was good, so expiry has to be announced on a connection
  // already running.
  EXPECT_EQ(e->name, "auth_revoked");
  EXPECT_FALSE(e->data.empty());

  auto w = put(url("/nickname"), R"("Кот")");
  EXPECT_EQ(w.status, 401) << w.body;
  // The accounts service reports the same expired token in another form than the database: status
  // 400 and an error object with a message, where the database answers 401.
  auto look = post(base() + "/v1/accounts:lookup?key=k", json{{"idToken", me.idToken}}.dump());
  EXPECT_EQ(look.status, 400);
  EXPECT_EQ(look.parsed()["error"]["message"], "TOKEN_EXPIRED") << look.body;

  // A fresh token from the refresh token works again.
  auto r = post(base() + "/v1/token?key=k",
                "grant_type=refresh_token&refresh_token=" + urlEncode(me.refreshToken),
                {"Content-Type: application/x-www-form-urlencoded"});
  ASSERT_EQ(r.status, 200) << r.body;
  // me still holds the expired token, so the new one is put into the query by hand.
  std::string fresh = r.parsed()["id_token"];
  EXPECT_EQ(put(db(home + "/nickname", "auth=" + fresh), R"("Пёс")").status, 200);
}

}  // namespace
}  // namespace servertest
