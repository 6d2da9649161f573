#pragma once
// The list scaler's arithmetic: where n items of a row go and how large they
// are, and one easing step of an item towards its target.
#include <vector>

namespace ui {

struct ListFit {
  double x = 0, y = 0;     // anchor of the row
  bool horizontal = true;  // "H": the row runs along x
  double long_ = 0;        // length available
  double step = 0;         // an item's size along the row at scale 1
  double sep = 0;          // gap between items at scale 1
  int offset = 1;          // 0 forward from the anchor, 1 centred, 2 backward
  double maxSprScale = 1;
  // The image origin that offsets the start: for offsets 0 and 2 the first
  // item's origin along the row, for offset 1 the fixed image's vertical origin.
  double origin = 0;

  struct Target {
    double x, y, scale;
  };
  // Nothing for n = 0.
  std::vector<Target> targets(int n) const;
  static double scaleFor(int n, double long_, double step, double sep, double maxSprScale);
};

struct ListItemState {
  double x, y, scale;
};

// One easing step with divisor k; true while the item is still moving. An item
// that is off its target on both axes jumps there (a new item shows up in place).
bool listScaler_ease(ListItemState& item, const ListFit::Target& target, double k);

}  // namespace ui
