#pragma once
// Fives line points, the ranked options of a hand, the computer's best move
// and the opening rule for the human seat.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "rules/match_lines.h"
#include "rules/priority_queue.h"
#include "rules/table.h"

namespace rules {

// Open-end values that count now, by L, R, U, D and S (nullopt: not counted).
struct LinePoints {
  static constexpr int kS = 4;
  std::array<std::optional<int>, 5> value{};
  // Sum of the counted values.
  int sum() const;
  bool operator==(const LinePoints&) const = default;
};
// The line points of the table (Fives counting of the laid endpoints).
LinePoints Dominoes_Fives_getLinePoints(const Table& t);
// v rounded to the nearest multiple of 5 (1, 2 down; 3, 4 up).
int Dominoes_Fives_round(int v);
// Points of an open-end total: the total when a multiple of 5, else 0.
constexpr int fivesScore(int total) {
  return total % 5 == 0 ? total : 0;
}

// One ranked option: a tile on a line, its Fives points and its priority.
struct Option {
  Tile dominoe;
  LineKey line = LineKey::L;
  int points = 0;
  int priority = 0;
  bool operator==(const Option&) const = default;
};

// Options in the order they are added to the ranking queue.
class MoveList {
 public:
  static constexpr int kCapacity = 4 * kTileCount;
  void push(const Option& o) { v_[std::size_t(n_++)] = o; }
  int size() const { return n_; }
  bool empty() const { return n_ == 0; }
  void clear() { n_ = 0; }
  const Option& operator[](int i) const { return v_[std::size_t(i)]; }
  const Option* begin() const { return v_.data(); }
  const Option* end() const { return v_.data() + n_; }
  // The entry a ranking queue yields first (highest priority, first added); not empty.
  const Option& best() const;
  // The options in the order a ranking queue yields them.
  std::vector<Option> ranked() const;

 private:
  std::array<Option, kCapacity> v_{};
  int n_ = 0;
};

// Options of a hand for rules 0 and 1, in queue insertion order.
void generateOptions(const Table& t, const Hand& hand, MoveList& out);
// Options of a hand for rules 2, in queue insertion order.
void generateFivesOptions(const Table& t, const Hand& hand, MoveList& out);
// The options of the table's variant.
void generateRankedOptions(const Table& t, const Hand& hand, MoveList& out);

// The ranked queue of rules 0 and 1.
PriorityQueue<Option> Dominoes_getPriorityList(const Table& t, const Hand& hand);
// The ranked queue of rules 2.
PriorityQueue<Option> Dominoes_Fives_getPriorityList(const Table& t, const Hand& hand);
// The computer's move for the hand: the top option of its variant, or nullopt.
std::optional<Option> Dominoes_getBest(const Table& t, const Hand& hand);
// The tiles the human may open with (threshold 1 in Fives, -1 otherwise), in
// the order the rule keeps them; duplicates possible off an empty table.
std::vector<Tile> Dominoes_getValid_hand_first(const Table& t, const Hand& hand);
// Fives points of laying tile on key for this hand (tile still in it); 0 when
// no option matches.
int Dominoes_Fives_getPointsOfMove(const Table& t, Tile tile, LineKey key, const Hand& hand);

}  // namespace rules
