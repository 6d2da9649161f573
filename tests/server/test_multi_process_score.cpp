// The score service on several server processes sharing one PostgreSQL
// store: a player signs in, scores and is listed on any of them, and awards
// that exclude each other, sent to two processes at once, are accepted once.
// Only in the pg: entries (DOMINOES_TEST_STORE=postgresql).
#include <atomic>
#include <fstream>

#include "score_fixture.h"

namespace servertest {
namespace {

struct Player {
  Account account;
  std::int64_t userId = -4;
};

class MultiProcessScore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::testsUsePostgres())
      GTEST_SKIP() << "several processes need a shared store: run the pg: entries";
    if (testsupport::testProcessCount() > 1)
      GTEST_SKIP() << "these start their processes themselves: the pg: entries run them";
    if (std::string why = testsupport::postgresUnavailable(); !why.empty())
      GTEST_SKIP() << "no PostgreSQL: " << why;
    store = testsupport::freshTestStore();
    for (int i = 0; i < 3; ++i) {
      ServerProcess::Options o;
      o.args = {"--quiet",        "--store",           store, "--score-passphrase",
                kScorePassphrase, "--score-dev-awards"};
      servers.push_back(std::make_unique<ServerProcess>(o));
    }
  }
  void TearDown() override {
    for (auto& s : servers) {
      s->stop();
      EXPECT_EQ(s->output().find("ERROR: AddressSanitizer"), std::string::npos) << s->output();
      EXPECT_EQ(s->output().find("runtime error:"), std::string::npos) << s->output();
    }
  }

  json sign(json body, const Account& a) const {
    body["appId"] = kAppId;
    body["uuid"] = signingTime(wallMs()) + "-" + codec::randomText(32);
    body["hash"] = codec::md5Hex(body["uuid"].get<std::string>() + kScorePassphrase);
    body["token"] = a.idToken;
    return body;
  }
  Response call(int server, const std::string& op, const json& body) const {
    return post(servers[std::size_t(server)]->base() + "/scoreapi2/service/scoreapi/" + op,
                body.dump(), {"Content-Type: application/json"});
  }
  static int code(const Response& r) {
    json j = r.parsed();
    return j.is_object() && j.contains("status") ? j["status"].value("code", -1) : -1;
  }
  Player player(int server, const std::string& city = "") {
    Player p{signUp(servers[std::size_t(server)]->base()), -4};
    auto r = call(server, "userLogin",
                  sign({{"deviceId", p.account.uid},
                        {"googleId", p.account.uid},
                        {"userCity", city},
                        {"userName", "Игрок"}},
                       p.account));
    EXPECT_EQ(r.status, 200) << r.body;
    p.userId = r.parsed().value("userId", std::int64_t(-4));
    return p;
  }
  json awardBody(const Player& p, std::int64_t points, const std::string& kind,
                 const std::string& room = "") const {
    json b = {{"userId", p.userId}, {"points", points}};
    if (!kind.empty()) b["kind"] = kind;
    if (!room.empty()) b["roomID"] = room;
    return sign(b, p.account);
  }
  json top(int server, const Player& p, const std::string& type = "TOTAL",
           const std::string& city = "") const {
    json b = {{"userId", p.userId}, {"type", type}, {"categoryId", 1}, {"subCategoryId", 1}};
    if (!city.empty()) b["userCity"] = city;
    auto r = call(server, "getTopScore", sign(b, p.account));
    EXPECT_EQ(code(r), 1) << r.body;
    return r.parsed()["ratingDatas"];
  }
  std::int64_t pointsOf(int server, const Player& p, const std::string& type = "TOTAL") const {
    for (const auto& e : top(server, p, type))
      if (e["googleId"] == p.account.uid) return e["userRating"].get<std::int64_t>();
    return 0;
  }
  // Sends `bodies[i]` to process i, all at once; the answers in that order.
  std::vector<Response> race(const std::vector<json>& bodies) const {
    std::vector<Response> out(bodies.size());
    std::atomic<int> ready{0};
    std::vector<std::thread> ts;
    for (std::size_t i = 0; i < bodies.size(); ++i)
      ts.emplace_back([&, i] {
        ++ready;
        while (ready < int(bodies.size())) std::this_thread::yield();
        out[i] = call(int(i), "addScore", bodies[i]);
      });
    for (auto& t : ts) t.join();
    return out;
  }
  // A finished two-seat block match in room `id`: the first seat won.
  void finishedRoom(const std::string& id, const Player& winner, const Player& loser) {
    const std::int64_t t = wallMs();
    const std::string& w = winner.account.uid;
    const std::string& l = loser.account.uid;
    json doc = {
        {"order", {w, l}},
        {"data",
         {{w, {{"hand", json::array()}, {"points", 0}}}, {l, {{"hand", {"66"}}, {"points", 0}}}}},
        {"matchInitData", {{"rules", 1}}},
        {"playerTurn", l},
        {"timestamp", t}};
    json room = {{"status", "playing"},
                 {"matchInitData", {{"rules", 1}, {"maxPlayers", 2}}},
                 {"players", {{w, t}, {l, t}}},
                 {"data", doc}};
    TempDir dir;
    auto file = dir.path() / "room.json";
    { std::ofstream(file) << room.dump(); }
    auto r = runServerCommand({"--import", "Matchmaking/GameRooms/" + id, file.string(), "--data",
                               dir.path().string(), "--store", store});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }

  std::string store;
  std::vector<std::unique_ptr<ServerProcess>> servers;
};

TEST_F(MultiProcessScore, APlayerIsOneAtEveryProcessAndListedByAll) {
  Player a = player(0, "DE"), b = player(1, "DE"), c = player(2, "FR");
  // Signing in again elsewhere is the same player.
  auto again = call(2, "userLogin",
                    sign({{"deviceId", a.account.uid},
                          {"googleId", a.account.uid},
                          {"userCity", "DE"},
                          {"userName", "Анна"}},
                         a.account));
  EXPECT_EQ(again.parsed().value("userId", std::int64_t(0)), a.userId) << again.body;

  // Equal points on two processes: the earlier first, on every process.
  ASSERT_EQ(code(call(1, "addScore", awardBody(a, 40, "match"))), 1);
  ASSERT_EQ(code(call(0, "addScore", awardBody(b, 40, "match"))), 1);
  ASSERT_EQ(code(call(2, "addScore", awardBody(c, 55, "match"))), 1);
  for (int server = 0; server < 3; ++server)
    for (const char* type : {"WEEK", "MONTH", "TOTAL"}) {
      json rows = top(server, b, type);
      ASSERT_EQ(rows.size(), 3u) << server << " " << type;
      EXPECT_EQ(rows[0]["googleId"], c.account.uid);
      EXPECT_EQ(rows[1]["googleId"], a.account.uid);
      EXPECT_EQ(rows[1]["userName"], "Анна");
      EXPECT_EQ(rows[2]["googleId"], b.account.uid);
      EXPECT_EQ(rows[2]["userPlace"], 3);
      EXPECT_EQ(top(server, b, type, "DE").size(), 2u) << server << " " << type;
      EXPECT_EQ(top(server, b, type, "FR").size(), 1u) << server << " " << type;
    }
  // A move to another country, made on one process, moves the points on all.
  call(0, "userLogin",
       sign({{"deviceId", b.account.uid}, {"googleId", b.account.uid}, {"userCity", "FR"}},
            b.account));
  for (int server = 0; server < 3; ++server) {
    EXPECT_EQ(top(server, b, "WEEK", "DE").size(), 1u) << server;
    EXPECT_EQ(top(server, b, "WEEK", "FR").size(), 2u) << server;
  }
}

TEST_F(MultiProcessScore, TheSameUuidRacedToTwoProcessesCountsOnce) {
  Player p = player(0);
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    json body = awardBody(p, 1, "");
    auto answers = race({body, body});
    std::int64_t credited = 0;
    for (const auto& r : answers) {
      ASSERT_EQ(code(r), 1) << "round " << round << ": " << r.body;
      credited += r.parsed().value("points", std::int64_t(-1));
    }
    EXPECT_EQ(credited, 1) << "round " << round;
  }
  for (int server = 0; server < 3; ++server) EXPECT_EQ(pointsOf(server, p), kRounds) << server;
}

TEST_F(MultiProcessScore, AwardsThatExcludeEachOtherAreAcceptedOnce) {
  struct Case {
    const char* what;
    // The two bodies raced (to processes 0 and 1) for a fresh player `p`
    // who shares a finished room with `q`.
    std::function<std::vector<json>(const Player& p, const std::string& room)> bodies;
    std::int64_t points;  // what the one accepted award gives
  };
  const std::vector<Case> cases = {
      {"two daily rewards",
       [&](const Player& p, const std::string&) {
         return std::vector<json>{awardBody(p, 5, "daily"), awardBody(p, 5, "daily")};
       },
       5},
      {"two offline awards within 30 s",
       [&](const Player& p, const std::string&) {
         return std::vector<json>{awardBody(p, 25, "match"), awardBody(p, 25, "match")};
       },
       25},
      {"one room's award twice",
       [&](const Player& p, const std::string& room) {
         return std::vector<json>{awardBody(p, 100, "match", room),
                                  awardBody(p, 100, "match", room)};
       },
       100},
  };
  const char* rooms[] = {"RQAAA2", "RQBBB3", "RQCCC4", "RQDDD5", "RQEEE6"};
  for (const auto& c : cases)
    for (const char* room : rooms) {
      Player p = player(2), q = player(2);
      finishedRoom(room, p, q);
      auto answers = race(c.bodies(p, room));
      int accepted = 0;
      for (const auto& r : answers) accepted += code(r) == 1;
      EXPECT_EQ(accepted, 1) << c.what << " in " << room << ": " << answers[0].body << " "
                             << answers[1].body;
      EXPECT_EQ(pointsOf(2, p), c.points) << c.what << " in " << room;
    }
}

}  // namespace
}  // namespace servertest
