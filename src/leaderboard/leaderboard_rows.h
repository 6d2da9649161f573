#pragma once
// The rows of a ranked list, worked out from a "getTopScore" answer: the
// leading places, the places around the player, separators where places are
// skipped, and the player's rank change since the list was last shown.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

struct Leaderboard_entry {
  long long userId = -4;
  std::string googleId, userName, userCity;
  long long userRating = 0;
  long long userPlace = 0;
};

struct Leaderboard_rowPlan {
  bool separator = false;  // a separator row (the entry is unused)
  Leaderboard_entry entry;
  bool mine = false;
  long long rating_update_dif = 0;  // the player's own row only
};

struct Leaderboard_rowsResult {
  std::vector<Leaderboard_rowPlan> rows;
  // The player's place when the player is in the answer.
  std::optional<long long> myPlace;
  long long rankChange = 0;
};

// The entries of "ratingDatas" in the order given; entries without a whole
// positive "userPlace" are left out, other missing fields take defaults.
std::vector<Leaderboard_entry> Leaderboard_entries(const nlohmann::json& ratingDatas);

// The rows: the first RANGE_TOP entries, then (when MY_UID is found) those
// within RANGE_CENTER places of the player not shown yet, a separator before
// any entry whose place does not follow the one before (before the first: 1).
// PREVIOUS_PLACE, when known, gives the rank change (previous - now).
Leaderboard_rowsResult Leaderboard_buildRows(const std::vector<Leaderboard_entry>& entries,
                                             const std::string& myUid, int rangeTop,
                                             int rangeCenter,
                                             std::optional<long long> previousPlace);

// "Leaderboard_" + the location's letters and digits + period + ".dat".
std::string Leaderboard_periodFile(const std::string& location, const std::string& period);

// The place drawn at 1 below 10000, 0.7 below 100000, else 0.6.
double Leaderboard_placeScale(long long place);
// Ratings of 1000 or more split into thousands and a three-digit rest
// (12345 -> {12, "345"}); below 1000 the rest is empty.
struct Leaderboard_ratingSplit {
  long long high = 0;
  std::string low;
};
Leaderboard_ratingSplit Leaderboard_splitRating(long long rating);

// A location key as the service may be given it: the two-letter country code, or "".
bool Leaderboard_validCountry(const std::string& code);
