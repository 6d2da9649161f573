/*
 * Keeps a running total of saved points in a protected file, with no copy in memory. Adding and
 * settling both read the total, change it and write the file whole again. A total of zero is
 * stored as no file, which reads back as 0.
 */
#include "leaderboard/pending_points.h"

#include <algorithm>

#include "engine/io/protected_file.h"
#include "log/log.h"

namespace {

bool write(int points) {
  if (points <= 0) return engine::deleteProtectedMap(kPendingPointsFile);
  // The old file goes first, as with every protected file rewritten whole.
  engine::deleteProtectedMap(kPendingPointsFile);
  return engine::writeProtectedMap(kPendingPointsFile, {{"points", points}});
}

}  // namespace

int PendingPoints_get() {
  auto m = engine::readProtectedMap(kPendingPointsFile);
  if (!m || !m->contains("points") || !(*m)["points"].is_number()) return 0;
  const double v = (*m)["points"].get<double>();
  if (!(v > 0)) return 0;
  // Capped while still a double, because converting one too large for int is undefined behaviour.
  return static_cast<int>(std::min<double>(v, kPendingPointsCap));
}

int PendingPoints_add(int points) {
  const int had = PendingPoints_get();
  if (points <= 0) return had;
  long long sum = static_cast<long long>(had) + points;
  if (sum > kPendingPointsCap) {
    logging::warning("OnlinePoints_controller",
                     "pending points capped at " + std::to_string(kPendingPointsCap) + ", " +
                         std::to_string(sum - kPendingPointsCap) + " dropped");
    sum = kPendingPointsCap;
  }
  if (!write(static_cast<int>(sum))) {
    logging::error("OnlinePoints_controller", "pending points could not be saved");
    return had;
  }
  return static_cast<int>(sum);
}

int PendingPoints_settle(int points) {
  const int had = PendingPoints_get();
  if (points <= 0) return had;
  // Settling 70 with 50 saved leaves 0, not -20, and write(0) then deletes the file.
  const int left = std::max(0, had - points);
  write(left);
  return left;
}
