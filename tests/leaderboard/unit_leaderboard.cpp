// The leaderboard's pure parts: the rows of a ranked answer, signing, the
// daily streak, the saved points and the country code.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "codec/codec.h"
#include "config/settings.h"
#include "engine/io/protected_file.h"
#include "leaderboard/daily_streak.h"
#include "leaderboard/leaderboard_rows.h"
#include "leaderboard/local_notifications.h"
#include "leaderboard/pending_points.h"
#include "leaderboard/score_signing.h"

using nlohmann::json;

namespace {

// N entries in places FIRST.., the player ("me") at MINE.
std::vector<Leaderboard_entry> ranked(int n, int mine, int first = 1) {
  // The player's entry differs only in its id "me", and a MINE outside the range leaves the player
  // out. ranked(3, 0, 3) gives places 3, 4, 5 with nobody marked. Ratings fall as the place number
  // rises.
  std::vector<Leaderboard_entry> out;
  for (int p = first; p < first + n; ++p)
    out.push_back({p, p == mine ? "me" : "u" + std::to_string(p), "n", "RU", 10000 - p, p});
  return out;
}

// The places of the rows, 0 for a separator, negative for the player's row.
std::vector<long long> places(const Leaderboard_rowsResult& r) {
  // The separator is tested first, so its row is never read as an entry. Places here start at 1,
  // which keeps 0 free to mean a gap and the minus sign free to mark the player.
  std::vector<long long> out;
  for (const auto& row : r.rows)
    out.push_back(row.separator ? 0 : row.mine ? -row.entry.userPlace : row.entry.userPlace);
  return out;
}

// Both ends are included: seq(52, 62) has eleven numbers. With a greater than b the result is
// empty.
std::vector<long long> seq(long long a, long long b) {
  std::vector<long long> out;
  for (long long i = a; i <= b; ++i) out.push_back(i);
  return out;
}

// Each test gets a new folder, so points or a streak saved by one test cannot reach the next.
class DataDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/dominoes-lb-unit-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ::setenv("DOMINOES_DATA_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    // With an error_code, a folder that cannot be removed does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
};

}  // namespace

TEST(LeaderboardRows, LeadingPlacesTheNeighbourhoodAndSeparators) {
  // The ten leading places, a gap, then five places on either side of 57: 57 - 5 = 52 to 57 + 5 =
  // 62.
  std::vector<long long> at57 = seq(1, 10);
  at57.push_back(0);
  for (long long p : seq(52, 62)) at57.push_back(p == 57 ? -57 : p);
  // For the 8th the neighbourhood 3 to 13 overlaps the leading ten, so the rows run on to 13
  // without a separator or a repeated place. Index 7 holds place 8.
  std::vector<long long> at8 = seq(1, 13);
  at8[7] = -8;
  const struct {
    const char* name;
    std::vector<Leaderboard_entry> entries;
    std::vector<long long> rows;
  } cases[] = {
      {"57th of 100", ranked(100, 57), at57},
      {"8th of 100", ranked(100, 8), at8},
      {"not ranked", ranked(100, 0), seq(1, 10)},
      // The service answers the leading places, then the asker's neighbourhood only.
      {"first place of 3", ranked(3, 0, 3), {0, 3, 4, 5}},
      {"last of 12", ranked(12, 12), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 10 is the number of leading places and 5 the reach on each side of the player. With no
    // earlier place given, the change stays 0. An answer that starts at place 3 opens with a
    // separator, and for the last of 12 the neighbourhood simply ends with the list.
    const auto r = Leaderboard_buildRows(c.entries, "me", 10, 5, std::nullopt);
    EXPECT_EQ(places(r), c.rows);
    EXPECT_EQ(r.rankChange, 0);
  }
  // A sparse answer: places 1-10, then 52-62 given by the service, a gap between.
  std::vector<Leaderboard_entry> sparse = ranked(10, 0);
  for (auto& e : ranked(11, 57, 52)) sparse.push_back(e);
  EXPECT_EQ(places(Leaderboard_buildRows(sparse, "me", 10, 5, std::nullopt)), at57);
}

TEST(LeaderboardRows, RankChangeOnlyOnThePlayersRow) {
  // The change is the earlier place minus the present one, so climbing is positive: 20 to 15 gives
  // 5, and 15 to 20 gives -5. Without an earlier place it is 0.
  const struct {
    std::optional<long long> before;
    int now;
    long long change;
  } cases[] = {{std::nullopt, 15, 0}, {20, 15, 5}, {15, 20, -5}, {15, 15, 0}};
  for (const auto& c : cases) {
    const auto r = Leaderboard_buildRows(ranked(30, c.now), "me", 10, 5, c.before);
    EXPECT_EQ(r.rankChange, c.change);
    ASSERT_TRUE(r.myPlace);
    // The other rows, separators included, must carry 0, or the change would show against somebody
    // else.
    for (const auto& row : r.rows) EXPECT_EQ(row.rating_update_dif, row.mine ? c.change : 0);
  }
  // No player, no change, whatever was on file.
  EXPECT_FALSE(Leaderboard_buildRows(ranked(30, 0), "me", 10, 5, 3).myPlace);
  // An empty uid never matches entries without one.
  auto blank = ranked(3, 0);
  // Here the id asked for and the entry's id are both empty, so a plain comparison would take the
  // second entry for the player.
  blank[1].googleId = "";
  EXPECT_FALSE(Leaderboard_buildRows(blank, "", 10, 5, std::nullopt).myPlace);
}

TEST(LeaderboardRows, EntriesOfABadAnswerAreSkippedNotFatal) {
  // The place decides whether an entry is kept: text, a negative number and a fraction all drop
  // it. Other fields of the wrong type only fall back to empty or 0, so of the eight elements the
  // first and the last remain.
  const json answer = json::parse(R"([
    {"userId": 1, "googleId": "a", "userName": "A", "userCity": "RU", "userRating": 50, "userPlace": 1},
    "junk", 7, null,
    {"googleId": "b", "userPlace": "2"},
    {"googleId": "c", "userPlace": -3},
    {"googleId": "d", "userPlace": 2.5},
    {"googleId": ["e"], "userName": {"x": 1}, "userPlace": 4, "userRating": "many"}
  ])");
  const auto e = Leaderboard_entries(answer);
  // This has to stop the test on failure, because the lines below index both entries.
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].googleId, "a");
  EXPECT_EQ(e[0].userRating, 50);
  EXPECT_EQ(e[1].userPlace, 4);
  EXPECT_EQ(e[1].googleId, "");
  EXPECT_EQ(e[1].userName, "");
  EXPECT_EQ(e[1].userRating, 0);
  // An answer that is not an array, here an object and a null, gives no entries and does not
  // throw.
  EXPECT_TRUE(Leaderboard_entries(json::object()).empty());
  EXPECT_TRUE(Leaderboard_entries(json()).empty());
}

TEST(LeaderboardRows, RatingSplitPlaceScaleAndPeriodFiles) {
  // The rating is cut at the thousands. The low part is text padded to three digits, so 1005
  // becomes 1 and "005" and not 1 and "5"; below 1000 it is empty.
  EXPECT_EQ(Leaderboard_splitRating(999).low, "");
  EXPECT_EQ(Leaderboard_splitRating(999).high, 999);
  EXPECT_EQ(Leaderboard_splitRating(1000).high, 1);
  EXPECT_EQ(Leaderboard_splitRating(1000).low, "000");
  EXPECT_EQ(Leaderboard_splitRating(1005).low, "005");
  EXPECT_EQ(Leaderboard_splitRating(12345).high, 12);
  EXPECT_EQ(Leaderboard_splitRating(12345).low, "345");
  // The scale shrinks with the digits of the place: full size up to four, 0.7 from five and 0.6
  // from six.
  EXPECT_EQ(Leaderboard_placeScale(9999), 1);
  EXPECT_EQ(Leaderboard_placeScale(10000), 0.7);
  EXPECT_EQ(Leaderboard_placeScale(100000), 0.6);
  EXPECT_EQ(Leaderboard_periodFile("", "WEEK"), "Leaderboard_WEEK.dat");
  EXPECT_EQ(Leaderboard_periodFile("RU", "MONTH"), "Leaderboard_RUMONTH.dat");
  // The country becomes part of a file name, so dots and slashes are dropped: "../R/U" leaves "RU"
  // and the file stays in its folder.
  EXPECT_EQ(Leaderboard_periodFile("../R/U", "TOTAL"), "Leaderboard_RUTOTAL.dat");
}

TEST(LeaderboardCountry, OnlyTwoUpperCaseLetters) {
  for (const char* ok : {"RU", "DE", "ZZ"}) EXPECT_TRUE(Leaderboard_validCountry(ok)) << ok;
  // "Ё" takes two bytes in UTF-8, so a check of the length alone would accept it. The quoted and
  // the newline cases stand for an answer passed on without being unpacked.
  for (const char* bad : {"", "R", "RUS", "ru", "Ru", "R1", "error", "RU\n", "\"RU\"", " RU", "Ё"})
    EXPECT_FALSE(Leaderboard_validCountry(bad)) << bad;
}

TEST(ScoreSigning, UuidTimeAndHash) {
  // The server's time outlives a single call, so one set earlier in the same process would shift
  // the ids made below.
  Leaderboard_forgetServerTime();
  // 1970-01-01 00:00 UTC is 04:00 on the service's clock.
  EXPECT_EQ(Leaderboard_timeText(0), "19700101040000");
  // Four hours are added to UTC, so 19:59:59 is the last second of the year on that clock and the
  // next second is already 2024.
  EXPECT_EQ(Leaderboard_timeText(1704052799000LL), "20231231235959");  // 2023-12-31 19:59:59 UTC
  EXPECT_EQ(Leaderboard_timeText(1704052800000LL), "20240101000000");
  // std::regex on char works byte by byte, and "ñ" is two bytes in UTF-8. It therefore stands as a
  // group of its own, since inside the brackets each byte would count as a character.
  const std::regex form("^[0-9]{14}-((ñ)|[a-z0-9]){32}$");
  // Both ids may carry the same second, so the 32 characters after the hyphen have to make them
  // differ.
  const std::string a = Leaderboard_getUuid(), b = Leaderboard_getUuid();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
  // The signature is the MD5, in hex, of the id followed directly by the passphrase from the
  // settings.
  EXPECT_EQ(Leaderboard_getHash(a), codec::md5Hex(a + config::setting("SCORE_PASSPHRASE")));
  EXPECT_EQ(Leaderboard_getHash(a).size(), 32u);
  EXPECT_NE(Leaderboard_getHash(a), Leaderboard_getHash(b));
}

TEST(ScoreSigning, TimeFollowsTheServersClockOnceKnown) {
  Leaderboard_forgetServerTime();
  const std::int64_t local = Leaderboard_serverNowMs();
  // A server a day ahead of this machine.
  Leaderboard_setServerTime(local + 86400000LL);
  EXPECT_TRUE(Leaderboard_serverTimeKnown());
  const std::int64_t now = Leaderboard_serverNowMs();
  EXPECT_GE(now, local + 86400000LL);
  // The minute of slack covers the time that passes between the calls.
  EXPECT_LT(now, local + 86400000LL + 60000);
  // Only the date, the first eight characters, is compared, because the seconds may move on
  // between the two calls.
  EXPECT_EQ(getCurrentTime().substr(0, 8), Leaderboard_timeText(now).substr(0, 8));
  EXPECT_EQ(Leaderboard_getUuid().substr(0, 8), Leaderboard_timeText(now).substr(0, 8));
  // Puts the process back on the machine's own clock for the tests that follow.
  Leaderboard_forgetServerTime();
}

TEST_F(DataDir, DailyStreakCountsDaysSince1970) {
  const std::int64_t base = 19700;  // any day number
  struct Step {
    std::int64_t day;
    bool due;
    int reward;         // when due
    bool shown = true;  // the due reward reached the player (else it never did)
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"days 40, 41, 42, then 44",
       {{base + 40, true, 5}, {base + 41, true, 10}, {base + 42, true, 20}, {base + 44, true, 5}}},
      {"a second run the same day",
       {{base, true, 5}, {base, false, 0}, {base + 1, true, 10}, {base + 1, false, 0}}},
      {"a due reward never shown stays due that day",
       {{base, true, 5},
        {base + 1, true, 10, false},
        {base + 1, true, 10, false},
        {base + 1, true, 10},
        {base + 1, false, 0}}},
      {"a due reward never shown before the next day is lost with the streak",
       {{base, true, 5}, {base + 1, true, 10, false}, {base + 2, true, 5}}},
      {"31 December to 1 January continues",
       {{Daily_dayNumber(1703980800000LL), true, 5}, {Daily_dayNumber(1704067200000LL), true, 10}}},
      {"30 December to 1 January breaks",
       {{Daily_dayNumber(1703894400000LL), true, 5}, {Daily_dayNumber(1704067200000LL), true, 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one data folder, so both files must go for each case to start without a
    // streak.
    engine::deleteProtectedMap(kDailyLastDayFile);
    engine::deleteProtectedMap(kDailyRewardFile);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.day);
      // The check does not mark the day as used, which is why a reward that was never shown is due
      // again. It must come before the reward is read, as it restarts the streak after a missed
      // day.
      ASSERT_EQ(DailyDay_check(s.day), s.due);
      if (!s.due) continue;
      // Reading the next index changes nothing; advancing gives the same index and records the
      // day. When that step is skipped, the following day finds a gap of two and pays 5 again.
      EXPECT_EQ(Daily_reward(DailyReward_next()), s.reward);
      if (s.shown) EXPECT_EQ(Daily_reward(DailyReward_advance(s.day)), s.reward);
    }
  }
  // Whole days of 86400000 ms are counted, so the last millisecond of the year still belongs to
  // day 19722.
  EXPECT_EQ(Daily_dayNumber(1704067199999LL), 19722);  // 2023-12-31 23:59:59.999
  EXPECT_EQ(Daily_dayNumber(1704067200000LL), 19723);  // 2024-01-01
  // A day-of-year value from an older file only restarts the streak.
  engine::writeProtectedMap(kDailyLastDayFile, {{"day", 40}});
  // Count 4 would pay 80, but the stored day 40 is nowhere near day 19741, so the index goes back
  // to 0.
  engine::writeProtectedMap(kDailyRewardFile, {{"count", 4}});
  EXPECT_TRUE(DailyDay_check(base + 41));
  EXPECT_EQ(DailyReward_next(), 0);
}

TEST(DailyReward, TableDoublesToTheTenthDayThenStays) {
  // The amount is 5 doubled once per index: index 9 gives 5 * 512 = 2560, where it stops.
  const int expect[] = {5, 10, 20, 40, 80, 160, 320, 640, 1280, 2560, 2560, 2560};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(Daily_reward(i), expect[i]) << i;
  // A very large index is held at the maximum and a negative one counts as the first day.
  EXPECT_EQ(Daily_reward(1000), kDailyMaxReward);
  EXPECT_EQ(Daily_reward(-1), 5);
}

TEST_F(DataDir, PendingPointsAddSettleAndCap) {
  EXPECT_EQ(PendingPoints_get(), 0);
  EXPECT_EQ(PendingPoints_add(30), 30);
  EXPECT_EQ(PendingPoints_add(5), 35);
  // Zero and negative amounts leave the total alone and still return it.
  EXPECT_EQ(PendingPoints_add(0), 35);
  EXPECT_EQ(PendingPoints_add(-7), 35);
  // Settling takes off only what was delivered, so points added meanwhile stay: 35 - 30 = 5. At 0
  // the file itself is removed.
  EXPECT_EQ(PendingPoints_settle(30), 5);
  EXPECT_EQ(PendingPoints_settle(5), 0);
  EXPECT_FALSE(engine::protectedMapExists(kPendingPointsFile));
  EXPECT_EQ(PendingPoints_add(9990), 9990);
  // 9990 + 25 would be 10015, which is over the cap, so the total stops there and later additions
  // change nothing.
  EXPECT_EQ(PendingPoints_add(25), kPendingPointsCap);
  EXPECT_EQ(PendingPoints_add(1), kPendingPointsCap);
  // A file holding more (an older version, or edited) reads as the cap at most.
  engine::writeProtectedMap(kPendingPointsFile, {{"points", 1e9}});
  EXPECT_EQ(PendingPoints_get(), kPendingPointsCap);
  engine::writeProtectedMap(kPendingPointsFile, {{"points", "lots"}});
  // A value that is not a number reads as no points.
  EXPECT_EQ(PendingPoints_get(), 0);
}

TEST(LocalNotifications, DataCarriesTheIdAndDesktopHasNone) {
  // The texts are parsed before comparing, so the order of keys and the spacing do not matter.
  EXPECT_EQ(json::parse(LocalNotification_data("notification_1day", "")),
            json({{"localPushID_Key", "notification_1day"}}));
  // The id given in the call replaces one already in the data, while other keys are kept. Data
  // that is not an object, such as "[1]", is dropped and only the id remains.
  EXPECT_EQ(json::parse(LocalNotification_data("n", R"({"a": 1, "localPushID_Key": "old"})")),
            json({{"a", 1}, {"localPushID_Key", "n"}}));
  EXPECT_EQ(json::parse(LocalNotification_data("n", "[1]")), json({{"localPushID_Key", "n"}}));
  EXPECT_FALSE(LocalNotification_supported());
  EXPECT_FALSE(LocalNotification_create("notification_1day", 0, "Мирдоль", "x", ""));
  EXPECT_EQ(std::size(kLocalNotifications), 5u);
}
