#include "leaderboard/daily_streak.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/io/protected_file.h"

namespace {

constexpr std::int64_t kDayMs = 86400000;

// A missing file or key, a non-number and an out-of-range value all read as nothing. The bound
// also keeps the cast to an integer defined.
std::optional<std::int64_t> readNumber(const char* file, const char* key) {
  auto m = engine::readProtectedMap(file);
  if (!m || !m->contains(key) || !(*m)[key].is_number()) return std::nullopt;
  const double v = (*m)[key].get<double>();
  if (!std::isfinite(v) || std::fabs(v) > 1e12) return std::nullopt;
  return static_cast<std::int64_t>(std::floor(v));
}

}  // namespace

std::int64_t Daily_dayNumber(std::int64_t ms) {
  // Rounds down for negative times too: -1 ms is day -1, where plain division would give 0.
  return ms >= 0 ? ms / kDayMs : -((-ms + kDayMs - 1) / kDayMs);
}

int Daily_reward(int index) {
  if (index < 0) index = 0;
  // Index 3 gives 5 << 3 = 40. The cap holds later days at 5 << 9 = 2560 and keeps the shift in
  // range.
  return 5 << std::min(index, kDailyRows - 1);
}

bool DailyDay_check(std::int64_t day) {
  const auto last = readNumber(kDailyLastDayFile, "day");
  if (last && *last != day && *last + 1 != day) {
    engine::deleteProtectedMap(kDailyLastDayFile);
    engine::deleteProtectedMap(kDailyRewardFile);
  }
  // A file that does not read counts as no reward yet.
  return !last || *last != day;
}

int DailyReward_next() {
  const auto count = readNumber(kDailyRewardFile, "count");
  return count && *count >= 0 ? static_cast<int>(std::min<std::int64_t>(*count + 1, 100000)) : 0;
}

int DailyReward_advance(std::int64_t day) {
  const int index = DailyReward_next();
  // The day first: should the run end between the two, the day is not
  // rewarded twice (the streak's index only lags one day behind).
  engine::writeProtectedMap(kDailyLastDayFile, {{"day", day}});
  engine::writeProtectedMap(kDailyRewardFile, {{"count", index}});
  return index;
}
