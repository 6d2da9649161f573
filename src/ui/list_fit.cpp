/*
 * Computes the places and shared scale of a row of items, and moves one item a step closer to its
 * place. It keeps no state between calls.
 */
#include "ui/list_fit.h"

#include <algorithm>
#include <cmath>

namespace ui {

double ListFit::scaleFor(int n, double long_, double step, double sep, double maxSprScale) {
  // There is a gap before, between and after the items, hence n + 1.
  double full = sep * (n + 1) + step * n;
  if (n <= 0 || full <= 0) return maxSprScale;
  return std::min(long_ / full, maxSprScale);
}

std::vector<ListFit::Target> ListFit::targets(int n) const {
  std::vector<Target> out;
  if (n <= 0) return out;
  out.reserve(n);
  double scale = scaleFor(n, long_, step, sep, maxSprScale);
  double real = (sep * (n + 1) + step * n) * scale;
  double p = offset == 0   ? origin * scale
             : offset == 1 ? origin * scale - real / 2
                           : -origin * scale;
  double dir = offset == 2 ? -1 : 1;
  for (int i = 0; i < n; ++i) {
    // The gap is added before an item is recorded and the item's length after, so p is always that
    // item's own position.
    p += dir * sep * scale;
    out.push_back(horizontal ? Target{x + p, y, scale} : Target{x, y + p, scale});
    p += dir * step * scale;
  }
  return out;
}

bool listScaler_ease(ListItemState& item, const ListFit::Target& target, double k) {
  bool moving = false;
  if (item.x != target.x && item.y != target.y) {
    item.x = target.x;
    item.y = target.y;
  } else {
    auto axis = [&](double& v, double to) {
      if (std::fabs(v - to) > 1) {
        // Each step covers 1/k of the distance left: with k = 10, 100 units shrink to 90, then 81.
        // Within 1 unit the value snaps, which ends the approach.
        v += (to - v) / k;
        moving = true;
      } else {
        v = to;
      }
    };
    axis(item.x, target.x);
    axis(item.y, target.y);
  }
  if (std::fabs(item.scale - target.scale) > 0.05) {
    item.scale += (target.scale - item.scale) / k;
    moving = true;
  } else {
    item.scale = target.scale;
  }
  return moving;
}

}  // namespace ui
