#pragma once
// One ranked list (a period of the world or of a country): players ordered by
// points, falling, equal points by who reached them first. Place lookup,
// the player at a place and changes are O(log n), so a list of a million
// players answers without a scan.
#include <cstdint>
#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>
#include <optional>

namespace server::score {

// Where a player stands in a list: the points and the sequence number of the
// award that brought them (earlier awards rank first among equal points).
struct Standing {
  std::int64_t points = 0;
  std::uint64_t seq = 0;
  std::uint32_t player = 0;
  bool operator==(const Standing&) const = default;
};

struct StandingOrder {
  bool operator()(const Standing& a, const Standing& b) const {
    if (a.points != b.points) return a.points > b.points;
    if (a.seq != b.seq) return a.seq < b.seq;
    return a.player < b.player;
  }
};

class Ranking {
 public:
  // Adds `s` (the player must not be in the list).
  void insert(const Standing& s) { tree_.insert(s); }
  // Removes exactly `s`; false when it is not there.
  bool erase(const Standing& s) { return tree_.erase(s); }
  // The place of `s` (1 = first); `s` must be in the list.
  std::uint64_t placeOf(const Standing& s) const { return tree_.order_of_key(s) + 1; }
  // The standing at `place` (1-based), nullopt past the end.
  std::optional<Standing> at(std::uint64_t place) const {
    if (place == 0 || place > tree_.size()) return std::nullopt;
    return *tree_.find_by_order(place - 1);
  }
  std::uint64_t size() const { return tree_.size(); }
  void clear() { tree_.clear(); }

 private:
  __gnu_pbds::tree<Standing, __gnu_pbds::null_type, StandingOrder, __gnu_pbds::rb_tree_tag,
                   __gnu_pbds::tree_order_statistics_node_update>
      tree_;
};

}  // namespace server::score
