// Several server processes on one PostgreSQL store: what one accepts, the
// others see and stream in the order it was written; checks that read and
// then write accept exactly one of two racing requests; the timed work moves
// on when its process dies; behind HAProxy, clients ride out a killed
// process and a restarted store without losing an acknowledged write.
// Only in the pg: entries (DOMINOES_TEST_STORE=postgresql).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>

#include "fixture.h"
#include "haproxy_process.h"
#include "test_pictures.h"

namespace servertest {
namespace {

std::int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class MultiProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = testsupport::ownStoreSuiteUnavailable(); !why.empty())
      GTEST_SKIP() << why;
    store = testsupport::freshTestStore();
    for (int i = 0; i < 3; ++i) servers.push_back(startServer());
  }
  void TearDown() override {
    for (auto& s : servers) {
      if (!s) continue;
      s->stop();
      EXPECT_EQ(s->output().find("ERROR: AddressSanitizer"), std::string::npos) << s->output();
      EXPECT_EQ(s->output().find("runtime error:"), std::string::npos) << s->output();
    }
  }
  std::unique_ptr<ServerProcess> startServer() {
    ServerProcess::Options o;
    o.args = {"--quiet", "--unchecked-user-nodes", "--store",
              store,     "--room-periods",         "jumpTurn=500,dropPlayer=1000,tick=100"};
    for (auto& a : moreArgs()) o.args.push_back(a);
    return std::make_unique<ServerProcess>(o);
  }
  virtual std::vector<std::string> moreArgs() const { return {}; }
  std::string db(int server, const std::string& path, const Account& a,
                 const std::string& extra = "") const {
    return servers[server]->base() + "/db/" + path + ".json?auth=" + a.idToken +
           (extra.empty() ? "" : "&" + extra);
  }
  static bool eventually(const std::function<bool()>& done,
                         std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Writes `value` at `path` with the server's own rights, past every process.
  void adminPut(const std::string& path, const json& value) {
    TempDir dir;
    std::filesystem::path file = dir.path() / "import.json";
    std::ofstream(file) << value.dump();
    auto r = runServerCommand(
        {"--import", path, file.string(), "--data", dir.path().string(), "--store", store});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }

  std::string store;
  std::vector<std::unique_ptr<ServerProcess>> servers;
};

TEST_F(MultiProcessTest, ATokenOfOneProcessIsGoodAtEveryOther) {
  Account a = signUp(servers[0]->base());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(put(db(i, "Users/" + a.uid + "/n", a), std::to_string(i)).status, 200) << i;
    auto r = post(servers[i]->base() + "/v1/token?key=k",
                  json{{"grant_type", "refresh_token"}, {"refresh_token", a.refreshToken}}.dump(),
                  {"Content-Type: application/json"});
    EXPECT_EQ(r.status, 200) << i << ": " << r.body;
  }
}

TEST_F(MultiProcessTest, WritesOnOneProcessReachStreamsOnTheOthersInOrder) {
  Account a = signUp(servers[0]->base());
  std::string node = "Users/" + a.uid + "/feed";
  std::vector<std::unique_ptr<EventStream>> streams;
  for (int i = 0; i < 3; ++i) {
    streams.push_back(std::make_unique<EventStream>(
        db(i, node, a), std::vector<std::string>{"Accept: text/event-stream"}));
    auto first = streams.back()->next();
    ASSERT_TRUE(first && first->name == "put") << i;
  }
  // Each write on another process than the one before; each stream must show
  // them all, in that order, whatever process it is held on.
  constexpr int kWrites = 60;
  for (int n = 1; n <= kWrites; ++n) {
    auto r = put(db(n % 3, node, a), std::to_string(n));
    ASSERT_EQ(r.status, 200) << "write " << n << ": " << r.body << r.curlError;
  }
  for (int i = 0; i < 3; ++i) {
    for (int n = 1; n <= kWrites; ++n) {
      auto e = streams[i]->next();
      ASSERT_TRUE(e) << "stream on process " << i << " stopped before write " << n;
      ASSERT_EQ(e->name, "put");
      ASSERT_EQ(e->dataJson()["data"], n) << "stream on process " << i;
    }
  }
}

TEST_F(MultiProcessTest, RacingConditionalWritesAcceptExactlyOne) {
  Account a = signUp(servers[0]->base());
  std::string node = "Users/" + a.uid + "/slot";
  ASSERT_EQ(put(db(0, node, a), "0").status, 200);
  for (int round = 0; round < 25; ++round) {
    auto cur = get(db(1, node, a), {"X-Firebase-ETag: true"});
    std::string tag = cur.header("etag");
    ASSERT_FALSE(tag.empty());
    std::atomic<int> ok{0}, refused{0};
    std::vector<std::thread> racers;
    for (int p = 0; p < 3; ++p)
      racers.emplace_back([&, p] {
        auto r = put(db(p, node, a), std::to_string(round * 10 + p + 1), {"if-match: " + tag});
        if (r.status == 200) ++ok;
        if (r.status == 412) ++refused;
      });
    for (auto& t : racers) t.join();
    EXPECT_EQ(ok, 1) << "round " << round;
    EXPECT_EQ(refused, 2) << "round " << round;
  }
}

TEST_F(MultiProcessTest, IncrementsOnEveryProcessAddUp) {
  Account a = signUp(servers[0]->base());
  std::string node = "Users/" + a.uid + "/count";
  std::vector<std::thread> writers;
  std::atomic<int> failed{0};
  for (int p = 0; p < 3; ++p)
    writers.emplace_back([&, p] {
      for (int i = 0; i < 40; ++i)
        if (put(db(p, node, a), R"({".sv": {"increment": 1}})").status != 200) ++failed;
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(get(db(2, node, a)).parsed(), 120);
}

// The room of that match while it is played, with each player's last heartbeat.
json playingRoom(const Account& a, const Account& b, std::int64_t beatA, std::int64_t beatB,
                 const json& doc) {
  const std::int64_t now = std::max(beatA, beatB);
  return {{"status", "playing"},
          {"admin", {{"uid", a.uid}}},
          {"viewers", {{a.uid, now}, {b.uid, now}}},
          {"players", {{a.uid, beatA}, {b.uid, beatB}}},
          {"data", doc}};
}

// The same move sent to two processes at once is one move.
// Each process keeps its own index of the rooms, fed by the change feed; a
// search through another process right after a change must still see the
// room as it is: found by its code at once, no longer offered once full.
TEST_F(MultiProcessTest, TheLobbyOfEveryProcessOffersTheRoomsAsTheyAreNow) {
  Account a = signUp(servers[0]->base()), b = signUp(servers[1]->base());
  auto call = [&](int server, const char* fn, const Account& who, json fields) {
    fields["token"] = who.idToken;
    return post(servers[server]->base() + "/functions/" + fn, fields.dump(),
                {"Content-Type: application/json"});
  };
  for (int round = 0; round < 12; ++round) {
    const int made = round % 3, asked = (round + 1) % 3, joined = (round + 2) % 3;
    auto created = call(
        made, "onlineRoom_create", a,
        {{"name", "Lobby"}, {"private_", 0}, {"matchInitData", {{"rules", 0}, {"maxPlayers", 2}}}});
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string id = created.parsed().value("roomID", "");
    auto byCode = call(asked, "onlineRoom_search", b, {{"CodeOrName", id}});
    EXPECT_TRUE(byCode.parsed()["list"].contains(id)) << "round " << round << ": " << byCode.body;
    ASSERT_EQ(call(joined, "onlineRoom_viewer", b, {{"roomID", id}}).status, 200);
    auto listed = call(asked, "onlineRoom_search", a, {{"CodeOrName", ""}});
    EXPECT_FALSE(listed.parsed()["list"].contains(id)) << "round " << round << ": a full room";
    // b leaves through a third process: the room is offered again everywhere
    // (as soon as each process has heard of it).
    ASSERT_EQ(call(joined, "onlineRoom_exit", b, {{"roomID", id}}).status, 200);
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(eventually([&] {
        return call(i, "onlineRoom_search", b, {{"CodeOrName", ""}}).parsed()["list"].contains(id);
      })) << "round "
          << round << ": process " << i << " never offers the room again";
    ASSERT_EQ(call(made, "onlineRoom_exit", a, {{"roomID", id}}).status, 200);
  }
}

TEST_F(MultiProcessTest, RacingRoomMovesAcceptExactlyOne) {
  Account a = signUp(servers[0]->base()), b = signUp(servers[1]->base());
  std::int64_t now = wallMs();
  json doc = blockMatch(a, b, now);
  std::string room = "Matchmaking/GameRooms/RACE22";
  adminPut(room, playingRoom(a, b, now, now, doc));
  json move = doc;
  move["data"][a.uid]["hand"] = {"01", "45"};
  move["data"]["match"]["L"] = "23";
  move["data"]["lastMove"] = {{"player_uid", a.uid}, {"dominoe", "23"}, {"draw", 0}, {"points", 0}};
  move["playerTurn"] = b.uid;
  move["timestamp"] = {{".sv", "timestamp"}};
  std::atomic<int> ok{0}, refused{0};
  std::vector<std::thread> racers;
  for (int p = 0; p < 2; ++p)
    racers.emplace_back([&, p] {
      auto r = put(db(p, room + "/data", a), move.dump());
      if (r.status == 200) ++ok;
      if (r.status == 401) ++refused;
    });
  for (auto& t : racers) t.join();
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(refused, 1);
  auto stored = get(db(2, room + "/data", b)).parsed();
  EXPECT_EQ(stored["playerTurn"], b.uid);
  EXPECT_EQ(stored["data"][a.uid]["hand"], json({"01", "45"}));
}

TEST_F(MultiProcessTest, RacingTurnJumpsAreHonouredOnce) {
  Account a = signUp(servers[0]->base()), b = signUp(servers[1]->base());
  std::int64_t now = wallMs();
  json doc = blockMatch(a, b, now);
  std::string room = "Matchmaking/GameRooms/JUMP22";
  // a's heartbeat is old: b may take the turn, once.
  adminPut(room, playingRoom(a, b, now - 5000, now, doc));
  std::atomic<int> ok{0}, refused{0};
  std::vector<std::thread> racers;
  for (int p = 0; p < 3; ++p)
    racers.emplace_back([&, p] {
      auto r =
          post(servers[p]->base() + "/functions/onlineRoom_game_jumpTurn",
               json{{"token", b.idToken}, {"roomID", "JUMP22"}, {"newPlayerTurn", b.uid}}.dump(),
               {"Content-Type: application/json"});
      if (r.status == 200) ++ok;
      if (r.status == 409) ++refused;
    });
  for (auto& t : racers) t.join();
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(get(db(2, room + "/data/playerTurn", b)).parsed(), b.uid);
}

TEST_F(MultiProcessTest, TimedWorkMovesOnWhenItsProcessDies) {
  const std::string leads = "store: this process does the timed work";
  int leader = -1;
  ASSERT_TRUE(eventually([&] {
    for (int i = 0; i < 3; ++i)
      if (servers[i]->output().find(leads) != std::string::npos) leader = i;
    return leader >= 0;
  }));
  int others = 0;
  for (int i = 0; i < 3; ++i) others += servers[i]->output().find(leads) != std::string::npos;
  EXPECT_EQ(others, 1) << "exactly one process leads";
  servers[leader]->kill9();
  servers[leader].reset();
  EXPECT_TRUE(eventually([&] {
    for (auto& s : servers)
      if (s && s->output().find(leads) != std::string::npos) return true;
    return false;
  })) << "nobody took the timed work over";
}

// Pictures are in the store: an upload started on one process goes on and
// is finished on another, and every process answers for the object.
class MultiProcessStorageTest : public MultiProcessTest {
 protected:
  const std::string bucket = "dominoes-local.appspot.com";
  std::string objects(int server) const {
    return servers[server]->base() + "/v0/b/" + bucket + "/o";
  }
  std::string object(int server, const std::string& name) const {
    return objects(server) + "/" + urlEncode(name);
  }
  static std::string png(std::size_t size, char fill) {
    return testpictures::png(size, static_cast<unsigned char>(fill));
  }
  // Room for the server's copies of six 'k' pictures and two 'r' ones of 1 MiB.
  std::vector<std::string> moreArgs() const override {
    const std::size_t mib = 1024 * 1024;
    return {"--storage-quota", std::to_string(6 * testpictures::storedCopy(png(mib, 'k')).size() +
                                              2 * testpictures::storedCopy(png(mib, 'r')).size())};
  }
  static std::vector<std::string> auth(const Account& a) {
    return {"Authorization: Firebase " + a.idToken};
  }
  // A resumable upload of `size` bytes begun on `server`; its upload id.
  std::string startUpload(int server, const Account& a, const std::string& name, std::size_t size) {
    auto headers = auth(a);
    headers.insert(headers.end(),
                   {"X-Goog-Upload-Protocol: resumable", "X-Goog-Upload-Command: start",
                    "X-Goog-Upload-Header-Content-Length: " + std::to_string(size),
                    "Content-Type: application/json"});
    auto r = post(objects(server) + "?name=" + urlEncode(name) + "&uploadType=resumable",
                  json{{"name", name}, {"metadata", {{"by", "three processes"}}}}.dump(), headers);
    EXPECT_EQ(r.status, 200) << r.body;
    std::string url = r.header("x-goog-upload-url");
    auto at = url.find("upload_id=");
    EXPECT_NE(at, std::string::npos) << url;
    return at == std::string::npos ? "" : url.substr(at + 10, 48);
  }
  Response sendPiece(int server, const Account& a, const std::string& name, const std::string& id,
                     const std::string& command, std::size_t offset, const std::string& bytes) {
    auto headers = auth(a);
    headers.insert(headers.end(), {"X-Goog-Upload-Command: " + command,
                                   "X-Goog-Upload-Offset: " + std::to_string(offset),
                                   "Content-Type: application/octet-stream"});
    return post(objects(server) + "?name=" + urlEncode(name) +
                    "&uploadType=resumable&upload_protocol=resumable&upload_id=" + id,
                bytes, headers);
  }
};

TEST_F(MultiProcessStorageTest, AnUploadBegunOnOneProcessFinishesOnAnotherAndReadsOnAThird) {
  Account a = signUp(servers[0]->base());
  const std::string name = a.uid + "/profile.png";
  const std::string picture = png(600 * 1024 + 17, 'q');
  std::string id = startUpload(0, a, name, picture.size());
  ASSERT_FALSE(id.empty());
  // The first piece on the second process, the rest with the finalize on
  // the first again: each sees where the other left the session.
  const std::size_t piece = 256 * 1024;
  auto first = sendPiece(1, a, name, id, "upload", 0, picture.substr(0, piece));
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.header("x-goog-upload-size-received"), std::to_string(piece));
  auto query = sendPiece(2, a, name, id, "query", 0, "");
  EXPECT_EQ(query.header("x-goog-upload-status"), "active");
  EXPECT_EQ(query.header("x-goog-upload-size-received"), std::to_string(piece));
  // A piece at the wrong offset is refused wherever it arrives.
  EXPECT_EQ(sendPiece(2, a, name, id, "upload", 0, picture.substr(0, piece)).status, 400);
  auto done = sendPiece(1, a, name, id, "upload, finalize", piece, picture.substr(piece));
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.header("x-goog-upload-status"), "final");
  json meta = done.parsed();
  EXPECT_EQ(meta["size"], std::to_string(testpictures::storedCopy(picture).size()));
  EXPECT_EQ(meta["metadata"]["by"], "three processes");
  // A repeated finalize (its answer lost) gets the same answer elsewhere.
  auto again = sendPiece(0, a, name, id, "finalize", picture.size(), "");
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.parsed()["generation"], meta["generation"]);

  // The third process has the bytes, for the token and for the player.
  std::string token = meta["downloadTokens"];
  auto download = get(object(2, name) + "?alt=media&token=" + token);
  ASSERT_EQ(download.status, 200) << download.body.substr(0, 200);
  EXPECT_EQ(download.body, testpictures::storedCopy(picture));
  EXPECT_EQ(download.header("content-type"), "image/png");
  EXPECT_EQ(get(object(2, name) + "?alt=media", auth(a)).body, testpictures::storedCopy(picture));
  EXPECT_EQ(get(object(2, name) + "?alt=media&token=wrong").status, 403);
  auto listed = get(objects(2) + "?prefix=" + urlEncode(a.uid + "/"), auth(a)).parsed();
  ASSERT_EQ(listed["items"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["items"][0]["name"], name);

  // A change of its metadata on one process is seen on the others, and
  // two changes on two processes both count.
  auto changed = patch(object(0, name), R"({"metadata": {"mood": "glad"}})",
                       {"Authorization: Firebase " + a.idToken, "Content-Type: application/json"});
  ASSERT_EQ(changed.status, 200) << changed.body;
  ASSERT_EQ(patch(object(1, name), R"({"cacheControl": "no-cache"})",
                  {"Authorization: Firebase " + a.idToken, "Content-Type: application/json"})
                .status,
            200);
  json seen = get(object(2, name), auth(a)).parsed();
  EXPECT_EQ(seen["metadata"]["mood"], "glad") << seen.dump();
  EXPECT_EQ(seen["cacheControl"], "no-cache") << seen.dump();
  EXPECT_EQ(seen["metageneration"], "3") << seen.dump();

  // Deleted on one, gone on all.
  EXPECT_EQ(del(object(1, name), auth(a)).status, 204);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(get(object(i, name), auth(a)).status, 404) << i;
    EXPECT_EQ(get(object(i, name) + "?alt=media&token=" + token).status, 403) << i;
  }
  // A cancelled session is cancelled for every process.
  std::string other = startUpload(2, a, name, 100);
  EXPECT_EQ(sendPiece(0, a, name, other, "cancel", 0, "").status, 200);
  EXPECT_EQ(sendPiece(1, a, name, other, "query", 0, "").status, 404);
}

// The default quota is 8 MiB: with 6 MiB stored, racing uploads of 1 MiB on
// all three processes (plain and resumable) accept two, whatever the order.
TEST_F(MultiProcessStorageTest, RacingUploadsAtTheQuotaEdgeAcceptOnlyWhatFits) {
  constexpr std::size_t kMiB = 1024 * 1024;
  for (int round = 0; round < 3; ++round) {
    Account a = signUp(servers[round]->base());
    for (int i = 0; i < 6; ++i)
      ASSERT_EQ(
          post(objects(i % 3) + "?name=" + urlEncode(a.uid + "/kept" + std::to_string(i)),
               png(kMiB, 'k'), {"Authorization: Firebase " + a.idToken, "Content-Type: image/png"})
              .status,
          200)
          << i;
    // The resumable ones are started and sent first; only their finalizes race.
    constexpr int kRacers = 6;
    std::vector<std::string> ids(kRacers);
    for (int p = 1; p < kRacers; p += 2) {
      std::string name = a.uid + "/race" + std::to_string(p);
      ids[p] = startUpload(p % 3, a, name, kMiB);
      ASSERT_EQ(sendPiece((p + 1) % 3, a, name, ids[p], "upload", 0, png(kMiB, 'r')).status, 200);
    }
    std::atomic<int> ok{0}, over{0}, other{0};
    std::vector<std::thread> racers;
    for (int p = 0; p < kRacers; ++p)
      racers.emplace_back([&, p] {
        std::string name = a.uid + "/race" + std::to_string(p);
        Response r = p % 2 == 0
                         ? post(objects(p % 3) + "?name=" + urlEncode(name), png(kMiB, 'r'),
                                {"Authorization: Firebase " + a.idToken, "Content-Type: image/png"})
                         : sendPiece((p + 2) % 3, a, name, ids[p], "finalize", kMiB, "");
        if (r.status == 200)
          ++ok;
        else if (r.status == 402)
          ++over;
        else
          ++other;
      });
    for (auto& t : racers) t.join();
    EXPECT_EQ(ok, 2) << "round " << round;
    EXPECT_EQ(over, kRacers - 2) << "round " << round;
    EXPECT_EQ(other, 0) << "round " << round;
    // What is stored is what was accepted, on every process.
    for (int i = 0; i < 3; ++i) {
      auto listed = get(objects(i) + "?prefix=" + urlEncode(a.uid + "/"), auth(a)).parsed();
      EXPECT_EQ(listed["items"].size(), 8u) << "round " << round << ", process " << i;
    }
  }
}

// Sessions idle for DOMINOES_UPLOAD_IDLE_SECONDS (3 here) end on every
// process at once; a piece sent to any process keeps a session alive.
class MultiProcessUploadIdleTest : public MultiProcessStorageTest {
 protected:
  void SetUp() override {
    // The servers take their environment from ours at start.
    ::setenv("DOMINOES_UPLOAD_IDLE_SECONDS", "3", 1);
    MultiProcessStorageTest::SetUp();
    ::unsetenv("DOMINOES_UPLOAD_IDLE_SECONDS");
  }
};

TEST_F(MultiProcessUploadIdleTest, PiecesOnAnyProcessKeepASessionThatThenEndsEverywhere) {
  Account a = signUp(servers[0]->base()), other = signUp(servers[0]->base());
  const std::string name = a.uid + "/slow.png";
  std::string id = startUpload(0, a, name, 100);
  ASSERT_FALSE(id.empty());
  // Twice the idle time, a byte every half second on the other processes.
  const std::string picture = png(100, 's');
  std::size_t sent = 0;
  for (; sent < 12; ++sent) {
    auto r = sendPiece(1 + sent % 2, a, name, id, "upload", sent, picture.substr(sent, 1));
    ASSERT_EQ(r.status, 200) << "piece " << sent << ": " << r.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // Left alone, it ends for all: another player's asking does not touch it.
  EXPECT_TRUE(eventually(
      [&] {
        for (int i = 0; i < 3; ++i)
          if (sendPiece(i, other, name, id, "query", 0, "").status != 404) return false;
        return true;
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(sendPiece(2, a, name, id, "upload, finalize", sent, picture.substr(sent)).status, 404);
  EXPECT_EQ(get(object(1, name), auth(a)).status, 404);
}

class BalancedTest : public MultiProcessTest {
 protected:
  void SetUp() override {
    MultiProcessTest::SetUp();
    if (IsSkipped()) return;
    if (std::string why = testsupport::haproxyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    std::vector<int> ports;
    for (auto& s : servers) ports.push_back(s->port());
    proxy = std::make_unique<testsupport::HaproxyProcess>(ports);
  }
  void TearDown() override {
    proxy.reset();
    MultiProcessTest::TearDown();
  }
  std::string viaProxy(const std::string& path, const Account& a) const {
    return proxy->base() + "/db/" + path + ".json?auth=" + a.idToken;
  }

  // Writes keys w0, w1, ... under `node` through the balancer until told to
  // stop, keeping the ones that were acknowledged.
  struct Writer {
    std::atomic<bool> stop{false};
    std::mutex m;
    std::set<int> acknowledged;
    std::atomic<int> errors{0};
    std::thread t;
    // A test that ends early still ends its writer, and says why it ended.
    ~Writer() {
      stop = true;
      if (t.joinable()) t.join();
    }
  };
  void startWriter(Writer& w, const std::string& url) {
    w.t = std::thread([&w, url] {
      for (int n = 0; !w.stop; ++n) {
        Request r;
        r.method = "PATCH";
        r.url = url;
        r.body = json{{"w" + std::to_string(n), n}}.dump();
        r.timeout = std::chrono::milliseconds(5000);
        auto answer = send(r);
        if (answer.status == 200) {
          std::lock_guard lock(w.m);
          w.acknowledged.insert(n);
        } else {
          ++w.errors;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
    });
  }
  // Every acknowledged key is stored.
  void expectAllThere(Writer& w, const json& stored) {
    std::lock_guard lock(w.m);
    std::size_t missing = 0;
    for (int n : w.acknowledged)
      if (!stored.contains("w" + std::to_string(n))) ++missing;
    EXPECT_EQ(missing, 0u) << "of " << w.acknowledged.size() << " acknowledged writes";
    EXPECT_GT(w.acknowledged.size(), 20u);
  }

  std::unique_ptr<testsupport::HaproxyProcess> proxy;
};

TEST_F(BalancedTest, StreamsAndWritesThroughTheBalancerSurviveAKilledProcess) {
  Account a = signUp(proxy->base());
  std::string node = "Users/" + a.uid + "/log";
  // Streams through the balancer land on every process; each one that ends
  // is opened again, as clients do, and must come back to the latest value.
  constexpr int kStreams = 9;
  std::vector<std::unique_ptr<EventStream>> streams;
  for (int i = 0; i < kStreams; ++i) {
    streams.push_back(std::make_unique<EventStream>(
        viaProxy(node, a), std::vector<std::string>{"Accept: text/event-stream"}));
    ASSERT_TRUE(streams.back()->next()) << i;
  }
  Writer w;
  startWriter(w, viaProxy(node, a));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  servers[1]->kill9();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  w.stop = true;
  w.t.join();
  json stored = get(viaProxy(node, a)).parsed();
  expectAllThere(w, stored);
  // A marker write after the kill reaches every stream, reopened or not.
  ASSERT_EQ(put(viaProxy(node + "/marker", a), "1").status, 200);
  for (int i = 0; i < kStreams; ++i) {
    bool seen = false;
    for (int attempt = 0; attempt < 3 && !seen; ++attempt) {
      while (auto e = streams[i]->next(std::chrono::seconds(5))) {
        auto d = e->dataJson();
        if (e->name == "put" && d["path"] == "/marker") seen = true;
        if (e->name == "put" && d["path"] == "/" && d["data"].contains("marker")) seen = true;
        if (seen) break;
      }
      if (!seen) {
        streams[i] = std::make_unique<EventStream>(
            viaProxy(node, a), std::vector<std::string>{"Accept: text/event-stream"});
      }
    }
    EXPECT_TRUE(seen) << "stream " << i;
  }
}

TEST_F(BalancedTest, AStoreRestartAnswersErrorsAndLosesNoAcknowledgedWrite) {
  Account a = signUp(proxy->base());
  std::string node = "Users/" + a.uid + "/log";
  Writer w;
  startWriter(w, viaProxy(node, a));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string cluster = testsupport::testClusterDir().string();
  ASSERT_NO_THROW(testsupport::pgCluster({"kill", cluster}));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // On a loaded machine the store may take more than one try to come back.
  bool up = false;
  for (int attempt = 0; attempt < 3 && !up; ++attempt) {
    try {
      testsupport::pgCluster({"up", cluster});
      up = true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the store did not come back (try %d): %s\n", attempt + 1, e.what());
    }
  }
  ASSERT_TRUE(up) << "the test's own PostgreSQL did not start again";
  // The processes find the store again on their own.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(w.m);
    return !w.acknowledged.empty() && w.errors > 0 && get(viaProxy(node + "/w0", a)).status == 200;
  }));
  std::size_t before;
  {
    std::lock_guard lock(w.m);
    before = w.acknowledged.size();
  }
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(w.m);
    return w.acknowledged.size() > before + 10;
  })) << "writes do not succeed again after the restart";
  w.stop = true;
  w.t.join();
  EXPECT_GT(w.errors, 0) << "the outage went unnoticed";
  expectAllThere(w, get(viaProxy(node, a)).parsed());
}

}  // namespace
}  // namespace servertest
