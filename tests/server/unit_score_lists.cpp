// The score service's calendar and its ranked list, in process.
#include <gtest/gtest.h>

#include "server/score/award_rules.h"
#include "server/score/periods.h"
#include "server/score/ranking.h"

namespace server::score {
namespace {

constexpr std::int64_t kDay = 86'400'000;

TEST(ScorePeriods, WeeksStartOnMondayMonthsOnTheFirstInUtc) {
  const std::int64_t monday = daysFromCivil(2024, 5, 6) * kDay;  // Monday 6 May 2024
  struct Case {
    std::int64_t at;
    // A week's key is the day number of its Monday; a month's is year * 12 plus the month counted
    // from 0.
    std::int64_t week, month;
  };
  // May is month 4 from 0, so the key is 24292.
  const std::int64_t may = 2024 * 12 + 4;
  const std::vector<Case> cases = {
      {monday, monday / kDay, may},
      {monday - 1, monday / kDay - 7, may},
      {monday + 7 * kDay - 1, monday / kDay, may},
      {daysFromCivil(2024, 6, 1) * kDay, monday / kDay + 21, may + 1},
      {daysFromCivil(2024, 6, 1) * kDay - 1, monday / kDay + 21, may},
      {0, -3, 1970 * 12},  // Thursday 1 January 1970: its week began on 29 December 1969
      {-1, -3, 1969 * 12 + 11},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(periodKey(Period::week, c.at), c.week) << c.at;
    EXPECT_EQ(periodKey(Period::month, c.at), c.month) << c.at;
    // The total has a single period, so its key is the same at any time.
    EXPECT_EQ(periodKey(Period::total, c.at), 0);
  }
  // Days round down, not towards zero: the last millisecond of 1969 belongs to day -1.
  EXPECT_EQ(dayOf(-1), -1);
  EXPECT_EQ(dayOf(daysFromCivil(2026, 1, 1) * kDay) - dayOf(daysFromCivil(2025, 12, 31) * kDay), 1);
}

TEST(ScorePeriods, SigningTimeIsFourHoursAheadOfUtc) {
  // 22:00:05 UTC on 31 December is 02:00:05 on 1 January four hours ahead, so day, month and year
  // all change.
  const std::int64_t t = daysFromCivil(2024, 12, 31) * kDay + 22 * 3600 * 1000 + 5000;
  EXPECT_EQ(signingTimeText(t), "20250101020005");
  EXPECT_EQ(signingTimeMs("20250101020005"), t);
  // Too short, 30 February, month 13, hour 24, a letter at the end, minute 60.
  for (const char* bad : {"2025010102000", "20250230120000", "20251301120000", "20250101240000",
                          "2025010102000x", "20250101026000"})
    EXPECT_FALSE(signingTimeMs(bad)) << bad;
}

TEST(ScoreRules, AwardAmounts) {
  using rules::Variant;
  EXPECT_EQ(matchPoints(2, false, false, Variant::Block), 5);
  EXPECT_EQ(matchPoints(4, true, false, Variant::Block), 55);
  // Differs from the next line only in the third argument, without which the award stops at the
  // offline maximum.
  EXPECT_EQ(matchPoints(4, true, false, Variant::Fives), kOfflineAwardMax);
  EXPECT_EQ(matchPoints(4, true, true, Variant::Fives), 880);
  EXPECT_EQ(matchPoints(3, true, true, Variant::Draw), 320);
  EXPECT_EQ(dailyAmount(0), 5);
  EXPECT_EQ(dailyAmount(9), kDailyMax);
  EXPECT_EQ(dailyAmount(40), kDailyMax);
  EXPECT_EQ(allowanceAt(0, 0, 30'000), 220);
  // The allowance grows in proportion to time: 220 in 30 s, so 330 in 45 s.
  EXPECT_EQ(allowanceAt(0, 0, 45'000), 330);
  EXPECT_EQ(allowanceAt(100, 50, 10), 100) << "a clock set back grows nothing";
  // A huge span must end at the cap and not overflow on the way.
  EXPECT_EQ(allowanceAt(0, 0, std::int64_t(1) << 50), kPendingMax);
}

TEST(ScoreRanking, PlacesNeighboursAndTies) {
  Ranking r;
  // Equal points: the earlier award first.
  r.insert({40, 7, 1});
  // Its second field, 3, is below the 7 of the entry before, so it ranks higher at the same 40
  // points.
  r.insert({40, 3, 2});
  r.insert({55, 9, 3});
  r.insert({5, 1, 4});
  EXPECT_EQ(r.placeOf({55, 9, 3}), 1u);
  EXPECT_EQ(r.placeOf({40, 3, 2}), 2u);
  EXPECT_EQ(r.placeOf({40, 7, 1}), 3u);
  EXPECT_EQ(r.at(4)->player, 4u);
  // Places count from 1, so 0 is as empty as the place after the last.
  EXPECT_FALSE(r.at(0));
  EXPECT_FALSE(r.at(5));
  EXPECT_TRUE(r.erase({40, 3, 2}));
  EXPECT_FALSE(r.erase({40, 3, 2}));
  // New points are an erase and an insert: player 2 comes back with 41, between 55 and 40, and the
  // size stays 4.
  r.insert({41, 10, 2});
  EXPECT_EQ(r.placeOf({41, 10, 2}), 2u);
  EXPECT_EQ(r.size(), 4u);
}

}  // namespace
}  // namespace server::score
