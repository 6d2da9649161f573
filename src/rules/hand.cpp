/*
 * Keeps the tile array, its count and the mask in step, so membership is a bit test while tile
 * order is preserved.
 */
#include "rules/hand.h"

#include <algorithm>

namespace rules {

Hand::Hand(const std::vector<Tile>& tiles) {
  for (Tile t : tiles) push_back(t);
}

void Hand::push_back(Tile t) {
  if (contains(t) || n_ >= kTileCount) return;
  t_[n_++] = t;
  mask_ |= maskOf(t);
}

bool Hand::erase(Tile t) {
  if (!contains(t)) return false;
  int i = 0;
  while (t_[std::size_t(i)] != t) ++i;
  // Later tiles shift one place left instead of the last filling the gap, because order settles
  // ranking ties.
  for (; i + 1 < n_; ++i) t_[std::size_t(i)] = t_[std::size_t(i) + 1];
  --n_;
  mask_ &= ~maskOf(t);
  return true;
}

int Hand::total() const {
  int s = 0;
  for (Tile t : *this) s += t.total();
  return s;
}

bool Hand::operator==(const Hand& o) const {
  return n_ == o.n_ && std::equal(begin(), end(), o.begin());
}

}  // namespace rules
