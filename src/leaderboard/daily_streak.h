#pragma once
// The daily reward's streak on file: "DailyDay_lastday.data" ("day": days
// since 1970-01-01 UTC of the last day rewarded) and "DailyReward.dat"
// ("count": the streak day last rewarded, 0 for the first). Both are written
// only once a day's reward has been shown and sent, so a reward that was due
// but never reached the player is still due at the next check. Counting days since 1970 rather
// than days of the year lets 31 December lead into 1 January like any other
// night, and a gap across New Year break the streak like any other gap.
#include <cstdint>

inline constexpr const char* kDailyLastDayFile = "DailyDay_lastday.data";
inline constexpr const char* kDailyRewardFile = "DailyReward.dat";
inline constexpr int kDailyRows = 10;
inline constexpr int kDailyMaxReward = 2560;

// Days since 1970-01-01 UTC of a time in milliseconds (negative times count down).
std::int64_t Daily_dayNumber(std::int64_t ms);
// The reward of streak day INDEX (0 = first day): 5 doubling daily, from the
// tenth day (index 9) on 2,560.
int Daily_reward(int index);
// The daily check for day DAY: forgets a broken streak (a gap of more than one
// day since the last day rewarded) and tells whether DAY's reward is due (not
// rewarded yet). Records nothing else.
bool DailyDay_check(std::int64_t day);
// The streak index a due reward has: 0 without a "DailyReward.dat", else its
// "count" + 1. Nothing is saved.
int DailyReward_next();
// A due reward of day DAY has been shown and sent: records DAY and advances the
// streak; returns the index rewarded (as DailyReward_next gave it).
int DailyReward_advance(std::int64_t day);
