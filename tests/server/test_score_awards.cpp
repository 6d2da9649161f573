// What a player may score, as the score service decides it: each refusal
// answers its code and counts nothing; online awards only for a finished
// room, once; offline awards paced; the daily streak by the service's clock;
// the weeks and months of the lists.
#include <fstream>

#include "score_fixture.h"

namespace servertest {
namespace {

class ScoreAwards : public ScoreTest {
 protected:
  // Writes a room whose match has ended (the first seat's hand is empty:
  // the first seat won) with its seats still at the table.
  void finishedRoom(const std::string& id, const std::vector<const ScorePlayer*>& seats,
                    int rules = 1, bool allPresent = true, std::int64_t at = 0) {
    const std::int64_t t = at ? at : wallMs();
    json doc = {{"order", json::array()},
                {"data", json::object()},
                {"matchInitData", {{"rules", rules}}},
                {"timestamp", t}};
    json players = json::object();
    const std::vector<std::string> rest = {"66", "55", "44", "33"};
    for (std::size_t i = 0; i < seats.size(); ++i) {
      const std::string& uid = seats[i]->account.uid;
      doc["order"].push_back(uid);
      // Fives ends at 150 points.
      const int points = i == 0 && rules == 2 ? 150 : 0;
      doc["data"][uid] = {{"hand", i == 0 ? json::array() : json::array({rest[i]})},
                          {"points", points}};
      if (allPresent || i == 0) players[uid] = t;
    }
    doc["playerTurn"] = seats[1]->account.uid;
    json room = {{"status", "playing"},
                 {"name", "Room"},
                 {"matchInitData", {{"rules", rules}, {"maxPlayers", seats.size()}}},
                 {"players", players},
                 {"data", doc},
                 {"created", t},
                 {"statusTime", t}};
    TempDir tmp("score-room");
    auto file = tmp.path() / "room.json";
    { std::ofstream(file) << room.dump(); }
    auto r = runServerCommand(
        {"--import", "Matchmaking/GameRooms/" + id, file.string(), "--data", data.path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
};

TEST_F(ScoreAwards, RefusedRequestsCountNothing) {
  ScorePlayer p = player(), other = player();
  ASSERT_EQ(award(other, 10), 1);
  json accepted = awardBody(p, 25);
  ASSERT_EQ(code(call("addScore", accepted)), 1);
  struct Case {
    const char* what;
    std::function<json()> body;
    int code;
  };
  auto resign = [&](json b, std::int64_t at) {
    b.erase("uuid");
    b.erase("hash");
    json s = sign(b, p.account, at);
    return s;
  };
  const std::vector<Case> cases = {
      {"a wrong hash",
       [&] {
         json b = awardBody(p, 5, "daily");
         b["hash"] = codec::md5Hex(b["uuid"].get<std::string>() + "other");
         return b;
       },
       2},
      {"a stale uuid", [&] { return resign(awardBody(p, 5, "daily"), wallMs() - 11 * 60 * 1000); },
       100},
      {"a uuid from the future",
       [&] { return resign(awardBody(p, 5, "daily"), wallMs() + 11 * 60 * 1000); }, 100},
      {"a replayed request", [&] { return accepted; }, 1},
      {"the replay by another player",
       [&] {
         json b = accepted;
         b["token"] = other.account.idToken;
         b["userId"] = other.userId;
         return b;
       },
       2},
      {"an inflated award", [&] { return awardBody(p, 220 + 10000 + 1, "daily"); }, 2},
      {"zero points", [&] { return awardBody(p, 0, "daily"); }, 2},
      {"negative points", [&] { return awardBody(p, -5, "daily"); }, 2},
      {"fractional points",
       [&] {
         json b = awardBody(p, 5, "daily");
         b["points"] = 5.5;
         return resign(b, 0);
       },
       2},
      {"points as text",
       [&] {
         json b = awardBody(p, 5, "daily");
         b["points"] = "5";
         return resign(b, 0);
       },
       2},
      {"another player's userId",
       [&] {
         json b = awardBody(p, 5, "daily");
         b["userId"] = other.userId;
         return resign(b, 0);
       },
       2},
      {"no userId yet",
       [&] {
         json b = awardBody(p, 5, "daily");
         b["userId"] = -4;
         return resign(b, 0);
       },
       100},
      {"a forged token",
       [&] {
         json b = awardBody(p, 5, "daily");
         b["token"] = "x.y.z";
         return b;
       },
       2},
      {"an unknown kind", [&] { return awardBody(p, 5, "bonus"); }, 2},
      {"a room with a daily award", [&] { return awardBody(p, 5, "daily", "ABCDEF"); }, 2},
      {"a room that is no room code", [&] { return awardBody(p, 5, "match", "../x"); }, 2},
      {"a room that does not exist", [&] { return awardBody(p, 20, "match", "ABCDEF"); }, 2},
      {"a second offline award within 30 s", [&] { return awardBody(p, 25, "match"); }, 100},
  };
  for (const auto& c : cases) {
    auto r = call("addScore", c.body());
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(code(r), c.code) << c.what << ": " << r.body;
  }
  for (const char* type : {"WEEK", "MONTH", "TOTAL"}) {
    EXPECT_EQ(pointsOf(p, type), 25) << type;
    EXPECT_EQ(pointsOf(other, type), 10) << type;
  }
  // None of the refused daily rewards used up the day's.
  EXPECT_EQ(award(p, 5, "daily"), 1);
  EXPECT_EQ(pointsOf(p), 30);
}

TEST_F(ScoreAwards, OnlineAwardsForAFinishedRoomOnceByTheFormula) {
  ScorePlayer w = player(), l = player(), outsider = player(), gone = player();
  // Fives, four seats: the winner 55 x 4 x 4, a loser 15 x 4 x 4.
  finishedRoom("KQ7WZ2", {&w, &l, &gone, &outsider}, 2, true);
  EXPECT_EQ(award(w, 880, "match", "KQ7WZ2"), 1);
  EXPECT_EQ(award(w, 880, "match", "KQ7WZ2"), 2) << "a second time";
  EXPECT_EQ(award(l, 240, "match", "kq7wz2"), 1) << "room codes in any case";
  EXPECT_EQ(pointsOf(w), 880);
  EXPECT_EQ(pointsOf(l), 240);

  // A room the player left before the end, and one they never sat in.
  ScorePlayer a = player(), b = player();
  finishedRoom("MN3P4R", {&a, &b}, 1, false);
  EXPECT_EQ(award(b, 20, "match", "MN3P4R"), 2) << "left before the end";
  EXPECT_EQ(award(outsider, 20, "match", "MN3P4R"), 2) << "not a seat";
  EXPECT_EQ(pointsOf(b), 0);
  EXPECT_EQ(pointsOf(outsider), 0);
  // Nor does the winner get anything for a match finished alone.
  EXPECT_EQ(award(a, 100, "match", "MN3P4R"), 2);
  EXPECT_EQ(pointsOf(a), 0);
  // The winner of two seats, rules 1: 25 x 4; the amount is the service's.
  ScorePlayer c = player(), d = player();
  finishedRoom("MN3P4S", {&c, &d}, 1, true);
  EXPECT_EQ(award(c, 100, "match", "MN3P4S"), 1);
  EXPECT_EQ(pointsOf(c), 100);

  // Claims and finished rooms are the store's: a restart knows them.
  server->stop();
  server->start();
  EXPECT_EQ(award(w, 880, "match", "KQ7WZ2"), 2);
  EXPECT_EQ(pointsOf(w), 880);
}

// No real match is over within 10 s of the one before: a player's awards
// are for matches that ended at least that far apart, whatever order they
// are asked in.
TEST_F(ScoreAwards, OnlineAwardsOfOnePlayerComeNoFasterThanMatches) {
  ScorePlayer w = player(), l = player();
  const std::int64_t t = wallMs() - 60'000;
  finishedRoom("FAST22", {&w, &l}, 1, true, t);
  finishedRoom("FAST33", {&w, &l}, 1, true, t + 5'000);
  finishedRoom("FAST44", {&w, &l}, 1, true, t + 9'999);
  finishedRoom("FAST55", {&w, &l}, 1, true, t + 25'000);
  const std::string tooFast = "Another online award of this player ended too close to this match";
  struct Case {
    const ScorePlayer* who;
    const char* room;
    std::int64_t points;
    int code;
  } cases[] = {
      {&w, "FAST22", 100, 1}, {&w, "FAST33", 100, 2}, {&w, "FAST44", 100, 2},
      {&w, "FAST55", 100, 1}, {&l, "FAST44", 20, 1},  {&l, "FAST33", 20, 2},
      {&l, "FAST22", 20, 2},  {&l, "FAST55", 20, 1},
  };
  for (const Case& c : cases) {
    auto r = call("addScore", awardBody(*c.who, c.points, "match", c.room));
    EXPECT_EQ(code(r), c.code) << c.room << ": " << r.body;
    if (c.code == 2) EXPECT_EQ(r.parsed()["status"]["message"], tooFast) << c.room;
  }
  EXPECT_EQ(pointsOf(w), 200);
  EXPECT_EQ(pointsOf(l), 40);
  // The ends already taken are the store's: a restart keeps them apart.
  server->stop();
  server->start();
  EXPECT_EQ(award(w, 100, "match", "FAST33"), 2);
}

TEST_F(ScoreAwards, APlayingRoomGivesNothing) {
  ScorePlayer c = player(), d = player();
  const std::int64_t t = wallMs();
  json doc = {{"order", {c.account.uid, d.account.uid}},
              {"data",
               {{c.account.uid, {{"hand", {"01"}}, {"points", 0}}},
                {d.account.uid, {{"hand", {"66"}}, {"points", 0}}}}},
              {"matchInitData", {{"rules", 1}}},
              {"timestamp", t},
              {"playerTurn", c.account.uid}};
  TempDir tmp("score-room");
  auto file = tmp.path() / "room.json";
  {
    std::ofstream(file) << json({{"status", "playing"},
                                 {"players", {{c.account.uid, t}, {d.account.uid, t}}},
                                 {"data", doc}})
                               .dump();
  }
  ASSERT_EQ(runServerCommand({"--import", "Matchmaking/GameRooms/PLAY22", file.string(), "--data",
                              data.path().string()})
                .exitCode,
            0);
  EXPECT_EQ(award(c, 25, "match", "PLAY22"), 2);
  EXPECT_EQ(pointsOf(c), 0);
}

TEST_F(ScoreAwards, SavedPointsRideAlongWithinTheAllowance) {
  // The allowance grows 220 every 30 s from the first sign-in.
  clockMs = kMonday + 12 * 3600 * 1000;
  restartAt(clockMs);
  ScorePlayer p = player();
  const std::int64_t signedIn = clockMs;
  // 61 s later about 447 saved points may ride along with an offline award
  // (which is itself taken as up to 220); the margins allow for the time
  // the requests take.
  restartAt(signedIn + 61 * 1000);
  EXPECT_EQ(award(p, 220 + 470), 100) << "over the allowance: kept for later";
  EXPECT_EQ(award(p, 220 + 440), 1);
  EXPECT_EQ(pointsOf(p), 660);
  // 31 s on, the allowance has grown by 227 over the 7 or so left.
  restartAt(signedIn + 92 * 1000);
  EXPECT_EQ(award(p, 220 + 260), 100) << "the allowance was used";
  EXPECT_EQ(award(p, 220 + 220), 1);
  EXPECT_EQ(pointsOf(p), 660 + 440);
}

TEST_F(ScoreAwards, TheDailyStreakRunsOnTheServicesDays) {
  // Days since 1970 at noon UTC; the first sign-in long before, so the
  // allowance plays no part.
  auto noon = [](std::int64_t y, int m, int d) {
    std::tm tm{};
    tm.tm_year = int(y - 1900);
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = 12;
    return std::int64_t(timegm(&tm)) * 1000;
  };
  const std::int64_t jan1 = noon(2025, 1, 1);
  const std::int64_t day40 = jan1 + 39 * kDayMs;
  struct Step {
    std::int64_t at;
    std::int64_t expect;  // points the day gives
    const char* what;
  };
  const std::vector<Step> steps = {
      {day40, 5, "day 40: the first"},        {day40 + kDayMs, 10, "day 41"},
      {day40 + 2 * kDayMs, 20, "day 42"},     {day40 + 4 * kDayMs, 5, "day 44: broken"},
      {noon(2025, 12, 31), 5, "31 December"}, {noon(2026, 1, 1), 10, "1 January continues"},
      {noon(2026, 12, 30), 5, "30 December"}, {noon(2027, 1, 1), 5, "1 January after a gap"},
  };
  restartAt(day40 - kDayMs);
  ScorePlayer p = player();
  std::int64_t total = 0;
  for (const auto& s : steps) {
    restartAt(s.at);
    ASSERT_EQ(award(p, 5, "daily"), 1) << s.what;
    total += s.expect;
    EXPECT_EQ(pointsOf(p, "TOTAL"), total) << s.what;
    EXPECT_EQ(award(p, 5, "daily"), 2) << s.what << ": twice the same day";
    EXPECT_EQ(pointsOf(p, "TOTAL"), total) << s.what;
  }
}

TEST_F(ScoreAwards, AnAwardWithoutAKindIsAnOfflineAwardOrAnOnlineOneWithItsRoom) {
  // The written body of "addScore" has no "kind": what tells the awards
  // apart is "roomID".
  ScorePlayer w = player(), l = player();
  finishedRoom("KD7WZ3", {&w, &l}, 1, true);
  struct Case {
    const char* what;
    const ScorePlayer* p;
    std::int64_t points;
    const char* kind;
    const char* room;
    int code;
    std::int64_t total;  // the player's points after it
  };
  const std::vector<Case> cases = {
      {"offline, no kind", &w, 25, "", "", 1, 25},
      {"offline, no kind, within 30 s of the last", &w, 25, "", "", 100, 25},
      {"offline, \"match\", within 30 s of one without a kind", &w, 25, "match", "", 100, 25},
      {"offline, no kind, far over the largest offline award", &l, 220 + 5000, "", "", 100, 0},
      {"online, no kind: the service's amount", &w, 25, "", "KD7WZ3", 1, 25 + 100},
      {"online, no kind, the same room again", &w, 100, "", "KD7WZ3", 2, 25 + 100},
      {"online, \"match\" for the loser", &l, 20, "match", "KD7WZ3", 1, 20},
  };
  for (const auto& c : cases) {
    auto r = call("addScore", awardBody(*c.p, c.points, c.kind, c.room));
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(code(r), c.code) << c.what << ": " << r.body;
    EXPECT_EQ(pointsOf(*c.p), c.total) << c.what;
  }
}

TEST_F(ScoreAwards, ADailyClaimGetsTheServicesAmountOrIsRefusedNeverKeptForLater) {
  // Each player signs in at `signIn`; the claims come on a clock set back
  // before it, so no allowance of saved points has grown yet. The service's
  // own streak is on its first day: 5 points.
  const std::int64_t signIn = kMonday + 12 * 3600 * 1000;
  struct Case {
    const char* what;
    std::int64_t points;
    int code;
    std::int64_t credited;  // the answer's "points" and what the lists show
  };
  const std::vector<Case> cases = {
      {"the streak's amount", 5, 1, 5},
      {"less than the streak", 1, 1, 5},
      {"a device's streak ahead of the service's", 80, 1, 5},
      {"the tenth day's amount on the first", 2560, 1, 5},
      {"more than the points a device may save", 5 + 10000 + 1, 2, 0},
  };
  std::vector<ScorePlayer> players;
  restartAt(signIn);
  for (std::size_t i = 0; i < cases.size(); ++i) players.push_back(player());
  ScorePlayer later = player();
  restartAt(signIn - 3600 * 1000);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto r = call("addScore", awardBody(players[i], c.points, "daily"));
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(code(r), c.code) << c.what << ": " << r.body;
    if (c.code == 1) EXPECT_EQ(r.parsed().value("points", -1), c.credited) << c.what;
    EXPECT_EQ(pointsOf(players[i]), c.credited) << c.what;
  }
  // A minute after the sign-in about 440 saved points may ride along with a
  // daily claim as with any award; the rest of what it asks is not kept.
  restartAt(signIn + 61 * 1000);
  auto r = call("addScore", awardBody(later, 5 + 5000, "daily"));
  ASSERT_EQ(code(r), 1) << r.body;
  const std::int64_t credited = r.parsed().value("points", std::int64_t(-1));
  EXPECT_GE(credited, 5 + 300) << "allowing for the time the sign-ins took";
  EXPECT_LT(credited, 5 + 5000);
  EXPECT_EQ(pointsOf(later), credited);
  EXPECT_EQ(award(later, 5 + 5000, "daily"), 2) << "and once a day";
}

TEST_F(ScoreAwards, TheDailyRewardStaysAt2560FromTheTenthDay) {
  const std::int64_t start = kMonday + 12 * 3600 * 1000;
  restartAt(start - kDayMs);
  ScorePlayer p = player();
  std::int64_t total = 0;
  for (int day = 0; day < 12; ++day) {
    restartAt(start + day * kDayMs);
    ASSERT_EQ(award(p, 5, "daily"), 1) << day;
    total += std::int64_t(5) << std::min(day, 9);
  }
  EXPECT_EQ(pointsOf(p), total);
}

TEST_F(ScoreAwards, WeeksStartOnMondayAndMonthsOnTheFirst) {
  // Sunday 5 May 2024, 23:59 UTC, then Monday 00:00:05.
  restartAt(kMonday - 60 * 1000);
  ScorePlayer p = player();
  ASSERT_EQ(award(p, 25), 1);
  restartAt(kMonday + 5 * 1000);
  EXPECT_EQ(pointsOf(p, "WEEK"), 0) << "a new week";
  ASSERT_EQ(award(p, 40), 1);
  EXPECT_EQ(pointsOf(p, "WEEK"), 40);
  EXPECT_EQ(pointsOf(p, "MONTH"), 65);
  EXPECT_EQ(pointsOf(p, "TOTAL"), 65);
  // Friday 31 May 23:59, then Saturday 1 June: the same week, a new month.
  const std::int64_t june = kMonday + 26 * kDayMs;
  restartAt(june - 60 * 1000);
  ASSERT_EQ(award(p, 10), 1);
  restartAt(june + 5 * 1000);
  ASSERT_EQ(award(p, 15), 1);
  EXPECT_EQ(pointsOf(p, "WEEK"), 25);
  EXPECT_EQ(pointsOf(p, "MONTH"), 15);
  EXPECT_EQ(pointsOf(p, "TOTAL"), 90);
}

}  // namespace
}  // namespace servertest
