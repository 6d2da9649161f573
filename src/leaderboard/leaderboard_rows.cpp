/*
 * Turns a ranking answer into the rows to draw. Leaderboard_entries() reads the JSON leniently,
 * and Leaderboard_buildRows() picks the leading entries and the player's neighbours, adding
 * separators and the rank change. The remaining functions are small helpers for file names, number
 * display and country codes; nothing here keeps state between calls.
 */
#include "leaderboard/leaderboard_rows.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>

namespace {

std::optional<long long> wholeNumber(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  // Accepts 12.0 but not 12.5. The limit lies just below 2^53, up to which a double holds every
  // whole number exactly.
  if (!std::isfinite(v) || v != std::floor(v) || std::fabs(v) > 9e15) return std::nullopt;
  return static_cast<long long>(v);
}

// A value of another type counts as missing, so a number here gives "" and not its digits.
std::string text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  return "";
}

}  // namespace

std::vector<Leaderboard_entry> Leaderboard_entries(const nlohmann::json& ratingDatas) {
  std::vector<Leaderboard_entry> out;
  if (!ratingDatas.is_array()) return out;
  for (const auto& j : ratingDatas) {
    if (!j.is_object()) continue;
    const auto place = wholeNumber(j, "userPlace");
    // Without a valid place an entry cannot be positioned or compared with its neighbours, so it
    // is dropped whole.
    if (!place || *place < 1) continue;
    Leaderboard_entry e;
    e.userPlace = *place;
    e.userId = wholeNumber(j, "userId").value_or(-4);
    e.userRating = wholeNumber(j, "userRating").value_or(0);
    e.googleId = text(j, "googleId");
    e.userName = text(j, "userName");
    e.userCity = text(j, "userCity");
    out.push_back(std::move(e));
  }
  return out;
}

Leaderboard_rowsResult Leaderboard_buildRows(const std::vector<Leaderboard_entry>& entries,
                                             const std::string& myUid, int rangeTop,
                                             int rangeCenter,
                                             std::optional<long long> previousPlace) {
  Leaderboard_rowsResult r;
  std::vector<std::size_t> shown;
  // Holds indexes into entries, so that someone both among the leaders and near the player is
  // listed once.
  std::set<std::size_t> taken;
  for (std::size_t i = 0; i < entries.size() && static_cast<int>(i) < rangeTop; ++i) {
    shown.push_back(i);
    taken.insert(i);
  }
  // Searches all the entries, not just the leaders. An empty uid is skipped because it would match
  // entries without a googleId.
  if (!myUid.empty())
    for (const auto& e : entries)
      if (e.googleId == myUid) {
        r.myPlace = e.userPlace;
        break;
      }
  if (r.myPlace) {
    // Positive means a climb: from place 12 to place 9 gives +3. Without a previous place the
    // change stays 0.
    if (previousPlace) r.rankChange = *previousPlace - *r.myPlace;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const long long p = entries[i].userPlace;
      // With the player at 50 and a range of 2, places 48 to 52 qualify. They are added after the
      // leaders in the order of the answer.
      if (p >= *r.myPlace - rangeCenter && p <= *r.myPlace + rangeCenter && !taken.count(i)) {
        shown.push_back(i);
        taken.insert(i);
      }
    }
  }
  long long before = 0;
  for (std::size_t i : shown) {
    const Leaderboard_entry& e = entries[i];
    // before starts at 0, so a list opening with place 1 gets no separator. After places 1, 2, 3
    // an entry at 48 gets one, since 4 was expected.
    if (e.userPlace != before + 1) r.rows.push_back({true, {}, false, 0});
    Leaderboard_rowPlan row{false, e, !myUid.empty() && e.googleId == myUid, 0};
    if (row.mine) row.rating_update_dif = r.rankChange;
    r.rows.push_back(std::move(row));
    before = e.userPlace;
  }
  return r;
}

std::string Leaderboard_periodFile(const std::string& location, const std::string& period) {
  std::string name = "Leaderboard_";
  for (char c : location)
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  for (char c : period)
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name + ".dat";
}

double Leaderboard_placeScale(long long place) {
  if (place < 10000) return 1;
  if (place < 100000) return 0.7;
  return 0.6;
}

Leaderboard_ratingSplit Leaderboard_splitRating(long long rating) {
  if (rating < 1000) return {rating, ""};
  char low[8];
  // The padding keeps the zeros: 12005 splits into 12 and "005", where a bare "5" would read as
  // 125.
  std::snprintf(low, sizeof low, "%03lld", rating % 1000);
  return {rating / 1000, low};
}

bool Leaderboard_validCountry(const std::string& code) {
  // Only capital ASCII letters pass, so "de" is refused where "DE" is accepted.
  return code.size() == 2 && code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' && code[1] <= 'Z';
}
