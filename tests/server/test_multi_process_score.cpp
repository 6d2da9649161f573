// The score service on several server processes sharing one PostgreSQL
// store: a player signs in, scores and is listed on any of them, and awards
// that exclude each other, sent to two processes at once, are accepted once.
// Each process answers the lists from memory, fed by the store's score
// feed: an award acknowledged anywhere is in the next list of every
// process, also one started later, one that was behind the rows the store
// keeps, one whose store restarted or lost commits it had shown.
// Only in the pg: entries (DOMINOES_TEST_STORE=postgresql).
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <tuple>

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
    if (std::string why = testsupport::ownStoreSuiteUnavailable(); !why.empty())
      GTEST_SKIP() << why;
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
      if (s->running()) ::kill(s->pid(), SIGCONT);
      s->stop();
      EXPECT_EQ(s->output().find("ERROR: AddressSanitizer"), std::string::npos) << s->output();
      EXPECT_EQ(s->output().find("runtime error:"), std::string::npos) << s->output();
    }
  }

  json sign(json body, const Account& a) const {
    body["appId"] = kAppId;
    body["uuid"] = signingTime(signingNow()) + "-" + codec::randomText(32);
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

  // The time requests are signed with: the test clocks' when they are set.
  std::int64_t signingNow() const {
    if (!clockStart) return wallMs();
    return clockStart + std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - clockSet)
                            .count();
  }
  ServerProcess::Options options() const {
    ServerProcess::Options o;
    o.args = {"--quiet",        "--store",           store, "--score-passphrase",
              kScorePassphrase, "--score-dev-awards"};
    return o;
  }
  // Runs `sql` in the test's own database; the rows, one a line.
  std::string sql(const std::string& statement) const {
    const std::string db =
        store.substr(store.find(":///") + 4, store.find('?') - store.find(":///") - 4);
    return testsupport::pgCluster({"sql", testsupport::testClusterDir().string(), db, statement});
  }
  // Tries `op` a few times while the answer is "later" (a store just back).
  Response settled(int server, const std::string& op, const std::function<json()>& body) const {
    Response r;
    for (int attempt = 0; attempt < 40; ++attempt) {
      r = call(server, op, body());
      if (code(r) != 100 && r.status != 503) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return r;
  }

  std::string store;
  std::vector<std::unique_ptr<ServerProcess>> servers;
  std::int64_t clockStart = 0;
  std::chrono::steady_clock::time_point clockSet;
};

// Where a player stands, as the test reckons it from the awards it made
// one after the other: points, then the order of the player's last award.
struct Reckoned {
  const Player* p = nullptr;
  std::string city;
  std::int64_t points = 0;
  int last = 0;
};
using Row =
    std::tuple<std::int64_t, std::int64_t, std::int64_t, std::string>;  // place, id, points, city

// The list a recomputation gives the asker: the top ten, then the asker's
// place and five on either side (places after the ten only).
std::vector<Row> reckonedList(const std::vector<Reckoned>& all, const Player& asker,
                              const std::string& city) {
  std::vector<const Reckoned*> v;
  for (const auto& r : all)
    if (r.points > 0 && (city.empty() || r.city == city)) v.push_back(&r);
  std::sort(v.begin(), v.end(), [](const Reckoned* a, const Reckoned* b) {
    return std::tie(b->points, a->last, a->p->userId) < std::tie(a->points, b->last, b->p->userId);
  });
  std::vector<Row> out;
  auto add = [&](std::size_t place) {
    const Reckoned& r = *v[place - 1];
    out.emplace_back(std::int64_t(place), r.p->userId, r.points, r.city);
  };
  for (std::size_t place = 1; place <= std::min<std::size_t>(10, v.size()); ++place) add(place);
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i]->p == &asker) {
      const std::size_t place = i + 1;
      for (std::size_t at = std::max<std::size_t>(11, place > 5 ? place - 5 : 1);
           at <= std::min(place + 5, v.size()); ++at)
        add(at);
    }
  return out;
}

std::vector<Row> listed(const json& rows) {
  std::vector<Row> out;
  for (const auto& r : rows)
    out.emplace_back(r["userPlace"].get<std::int64_t>(), r["userId"].get<std::int64_t>(),
                     r["userRating"].get<std::int64_t>(), r["userCity"].get<std::string>());
  return out;
}

std::string describe(const std::vector<Row>& rows) {
  std::string out;
  for (const auto& [place, id, points, city] : rows)
    out += std::to_string(place) + ":" + std::to_string(id) + "=" + std::to_string(points) +
           (city.empty() ? "" : "/" + city) + " ";
  return out;
}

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

namespace servertest {
namespace {

TEST_F(MultiProcessScore, AnAwardThroughOneProcessIsInTheNextListOfEvery) {
  std::vector<Player> players = {player(0, "DE"), player(1, "DE"), player(2, "FR")};
  std::vector<Reckoned> all;
  for (const auto& p : players) all.push_back({&p, p.userId == players[2].userId ? "FR" : "DE"});
  int order = 0;
  for (int round = 0; round < 18; ++round) {
    const int via = round % 3;
    Reckoned& r = all[std::size_t(round * 7 % 3)];
    ASSERT_EQ(code(call(via, "addScore", awardBody(*r.p, 1, ""))), 1) << round;
    r.points += 1;
    r.last = ++order;
    // Asked right after the answer, with no pause for any process to hear of it.
    for (int server = 0; server < 3; ++server)
      for (const char* type : {"WEEK", "MONTH", "TOTAL"})
        for (const std::string city : {"", "DE"})
          EXPECT_EQ(describe(listed(top(server, *r.p, type, city))),
                    describe(reckonedList(all, *r.p, city)))
              << "round " << round << " via " << via << ", asked at " << server << " " << type
              << " " << city;
  }
}

TEST_F(MultiProcessScore, PlacesAgreeWithARecomputationOverARandomPopulation) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const char* cities[] = {"DE", "FR", "RU", ""};
  constexpr int kPlayers = 45;
  std::vector<Player> players;
  players.reserve(kPlayers);
  std::vector<Reckoned> all;
  for (int i = 0; i < kPlayers; ++i) {
    const std::string city = cities[rng() % 4];
    players.push_back(player(int(rng() % 3), city));
    all.push_back({&players.back(), city});
  }
  // An offline award (5, 10 or 15) for most, a few "+1" awards for many,
  // in a shuffled order: equal totals are common and their order is the
  // order of the last award.
  struct Award {
    std::size_t who;
    std::int64_t points;
    std::string kind;
  };
  std::vector<Award> awards;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (rng() % 5 != 0) awards.push_back({i, 5 * std::int64_t(1 + rng() % 3), "match"});
    for (unsigned k = rng() % 4; k > 0; --k) awards.push_back({i, 1, ""});
  }
  std::shuffle(awards.begin(), awards.end(), rng);
  int order = 0;
  for (std::size_t n = 0; n < awards.size(); ++n) {
    const Award& a = awards[n];
    Reckoned& r = all[a.who];
    auto reply = call(int(rng() % 3), "addScore", awardBody(*r.p, a.points, a.kind));
    ASSERT_EQ(code(reply), 1) << reply.body;
    r.points += a.points;
    r.last = ++order;
    if (n % 8 == 0) {
      const Reckoned& asker = all[rng() % all.size()];
      EXPECT_EQ(describe(listed(top(int(rng() % 3), *asker.p))),
                describe(reckonedList(all, *asker.p, "")))
          << "after award " << n;
    }
  }
  // Every player asks for the world, their own country and another one
  // (without a place there), at a process of its own choosing.
  for (const auto& asker : all) {
    const int server = int(rng() % 3);
    EXPECT_EQ(describe(listed(top(server, *asker.p))), describe(reckonedList(all, *asker.p, "")))
        << "player " << asker.p->userId << " with " << asker.points;
    for (const std::string& city : {asker.city, std::string("FR")}) {
      if (city.empty()) continue;
      EXPECT_EQ(describe(listed(top(server, *asker.p, "TOTAL", city))),
                describe(reckonedList(all, *asker.p, city)))
          << "player " << asker.p->userId << " in " << city;
    }
  }
}

TEST_F(MultiProcessScore, AProcessStartedLaterOrRestartedCatchesUp) {
  Player a = player(0, "DE"), b = player(1, "FR");
  ASSERT_EQ(code(call(0, "addScore", awardBody(a, 1, ""))), 1);
  ASSERT_EQ(code(call(1, "addScore", awardBody(b, 1, ""))), 1);
  ASSERT_EQ(pointsOf(2, a), 1);
  servers[2]->stop();
  // While it is down: more points, and a player it has never heard of.
  ASSERT_EQ(code(call(0, "addScore", awardBody(b, 10, "match"))), 1);
  Player c = player(1, "RU");
  ASSERT_EQ(code(call(0, "addScore", awardBody(c, 5, "match"))), 1);
  servers[2]->start();
  servers.push_back(std::make_unique<ServerProcess>(options()));
  for (int server : {2, 3}) {
    json rows = top(server, c);
    ASSERT_EQ(rows.size(), 3u) << server << " " << rows.dump();
    EXPECT_EQ(rows[0]["googleId"], b.account.uid);
    EXPECT_EQ(rows[0]["userRating"], 11);
    EXPECT_EQ(rows[1]["googleId"], c.account.uid);
    EXPECT_EQ(rows[1]["userCity"], "RU");
    EXPECT_EQ(rows[2]["userRating"], 1);
    EXPECT_EQ(top(server, c, "WEEK", "RU").size(), 1u);
  }
  // And it follows on from there.
  ASSERT_EQ(code(call(3, "addScore", awardBody(a, 25, "match"))), 1);
  for (int server = 0; server < 4; ++server) EXPECT_EQ(pointsOf(server, a), 26) << server;
}

TEST_F(MultiProcessScore, AProcessTurningToANewWeekListsTheAwardsOthersMadeInItFirst) {
  // Process 1 is into Monday while process 0 still has eight seconds of Sunday.
  servers.clear();
  for (std::int64_t at : {kMonday - 8000, kMonday + 1000}) {
    ServerProcess::Options o = options();
    o.args.insert(o.args.end(), {"--score-now", std::to_string(at)});
    servers.push_back(std::make_unique<ServerProcess>(o));
    // Process 0's clock started before this, so it is never behind signingNow().
    if (!clockStart) {
      clockStart = at;
      clockSet = std::chrono::steady_clock::now();
    }
  }
  Player early = player(0, "DE"), late = player(1, "DE");
  ASSERT_EQ(code(call(0, "addScore", awardBody(early, 10, "match"))), 1);  // Sunday's
  ASSERT_EQ(code(call(1, "addScore", awardBody(late, 5, "match"))), 1);    // Monday's
  json sunday = top(0, late, "WEEK", "DE");
  ASSERT_EQ(sunday.size(), 1u) << sunday.dump();
  EXPECT_EQ(sunday[0]["googleId"], early.account.uid);
  while (signingNow() < kMonday + 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int server = 0; server < 2; ++server)
    for (const std::string city : {"", "DE"}) {
      json monday = top(server, early, "WEEK", city);
      ASSERT_EQ(monday.size(), 1u) << server << " " << city << ": " << monday.dump();
      EXPECT_EQ(monday[0]["googleId"], late.account.uid);
      EXPECT_EQ(monday[0]["userRating"], 5);
      EXPECT_EQ(top(server, early, "TOTAL", city).size(), 2u);
    }
}

TEST_F(MultiProcessScore, TheListsFollowTheFeedAgainAfterTheStoreRestarts) {
  Player a = player(0), b = player(1);
  ASSERT_EQ(code(call(0, "addScore", awardBody(a, 15, "match"))), 1);
  for (int server = 0; server < 3; ++server) ASSERT_EQ(pointsOf(server, a), 15);
  ASSERT_NO_THROW(testsupport::pgCluster({"restart", testsupport::testClusterDir().string()}));
  // The first requests may find their connections gone and say "later";
  // any list answered must hold the award acknowledged before it.
  ASSERT_EQ(code(settled(1, "addScore", [&] { return awardBody(b, 25, "match"); })), 1);
  for (int server = 0; server < 3; ++server) {
    auto r = settled(server, "getTopScore", [&] {
      return sign({{"userId", a.userId}, {"type", "TOTAL"}}, a.account);
    });
    ASSERT_EQ(code(r), 1) << server << ": " << r.body;
    json rows = r.parsed()["ratingDatas"];
    ASSERT_EQ(rows.size(), 2u) << server << ": " << r.body;
    EXPECT_EQ(rows[0]["googleId"], b.account.uid) << server;
    EXPECT_EQ(rows[1]["userRating"], 15) << server;
  }
  ASSERT_EQ(code(call(2, "addScore", awardBody(a, 1, ""))), 1);
  for (int server = 0; server < 3; ++server) EXPECT_EQ(pointsOf(server, a), 16) << server;
}

TEST_F(MultiProcessScore, AProcessBehindWhatTheFeedKeepsReadsTheListsAgain) {
  struct Case {
    const char* what;
    // Done to the store while process 1 is frozen, after `behind` was
    // awarded 5 (its last award) and process 1 has shown it.
    std::function<void(const Player& behind)> meanwhile;
    std::int64_t behindPoints;  // the points `behind` has after it
  };
  const std::vector<Case> cases = {
      {"the rows it has not read were pruned",
       [&](const Player& behind) {
         ASSERT_EQ(code(call(0, "addScore", awardBody(behind, 1, ""))), 1);
         sql("DELETE FROM score_feed");
       },
       6},
      // A store that crashed before the award reached its disk: gone from
      // the tables and the feed, though process 1 had shown it.
      {"the store lost the last row it read",
       [&](const Player& behind) {
         sql("UPDATE score_points SET points = points - 5 WHERE player = " +
             std::to_string(behind.userId) +
             "; DELETE FROM score_feed WHERE seq = (SELECT seq FROM score_feed_head); "
             "UPDATE score_feed_head SET seq = seq - 1");
       },
       0},
      {"the store lost the last row it read and numbered another change the same",
       [&](const Player& behind) {
         sql("UPDATE score_points SET points = points - 5 WHERE player = " +
             std::to_string(behind.userId) +
             "; DELETE FROM score_feed WHERE seq = (SELECT seq FROM score_feed_head); "
             "UPDATE score_feed_head SET seq = seq - 1");
         Player other = player(2);
         ASSERT_EQ(code(call(2, "addScore", awardBody(other, 1, ""))), 1);
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Player leader = player(0), behind = player(2);
    ASSERT_EQ(code(call(0, "addScore", awardBody(leader, 220, "match"))), 1);
    ASSERT_EQ(code(call(2, "addScore", awardBody(behind, 5, "match"))), 1);
    ASSERT_EQ(pointsOf(1, behind), 5);
    ASSERT_EQ(::kill(servers[1]->pid(), SIGSTOP), 0);
    c.meanwhile(behind);
    ASSERT_EQ(code(call(2, "addScore", awardBody(leader, 1, ""))), 1);
    ASSERT_EQ(::kill(servers[1]->pid(), SIGCONT), 0);
    EXPECT_EQ(pointsOf(1, leader), 221);
    EXPECT_EQ(pointsOf(1, behind), c.behindPoints);
    EXPECT_EQ(pointsOf(0, behind), c.behindPoints);
  }
  EXPECT_TRUE(servers[1]->waitForOutput("reading the lists again", std::chrono::seconds(1)));
}

}  // namespace
}  // namespace servertest
