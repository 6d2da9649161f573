#pragma once
// A seat's hand: tiles in deal order (drawn tiles appended) plus a mask.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rules/tile.h"

namespace rules {

// Tiles dealt to each seat: six each with four seats, else seven.
constexpr int handSize(std::size_t seats) {
  return seats == 4 ? 6 : 7;
}

// Fixed-capacity ordered tile list; order matters for ranking ties.
class Hand {
 public:
  Hand() = default;
  // A hand holding these tiles in order (duplicates are the caller's fault).
  explicit Hand(const std::vector<Tile>& tiles);

  int size() const { return n_; }
  bool empty() const { return n_ == 0; }
  Tile operator[](int i) const { return t_[std::size_t(i)]; }
  const Tile* begin() const { return t_.data(); }
  const Tile* end() const { return t_.data() + n_; }
  // Every tile of the hand as a mask.
  TileMask mask() const { return mask_; }
  bool contains(Tile t) const { return (mask_ & maskOf(t)) != 0; }
  // Appends a tile at the end (a draw); ignored when already held.
  void push_back(Tile t);
  // Removes a tile keeping the order of the rest; false when not held.
  bool erase(Tile t);
  void clear() { n_ = 0, mask_ = 0; }
  // Sum of the pips of every tile.
  int total() const;
  // The tiles as a vector, in order.
  std::vector<Tile> tiles() const { return {begin(), end()}; }
  bool operator==(const Hand& o) const;

 private:
  std::array<Tile, kTileCount> t_{};
  std::uint8_t n_ = 0;
  TileMask mask_ = 0;
};

}  // namespace rules
