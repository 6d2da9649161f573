#pragma once
// The view scaler's arithmetic, apart from any entity or window: which part
// of the world the view shows for a fitting mode, an alignment and a display
// aspect ratio.
#include <string>

#include "engine/types.h"

namespace ui {

struct ViewFit {
  double x = 0, y = 0;  // anchor, world units
  int alignH = 0;       // 0 left, 1 centre, 2 right edge on the anchor
  int alignV = 0;       // 0 top, 1 middle, 2 bottom edge on the anchor
  std::string fixed = "customW";
  double fixed_value = 0;
  double W = 0, H = 0;  // view size; in "safeZone" first the area that must stay visible
  // The "safeZone" area itself, kept apart from W x H so that refitting after a
  // resize starts from the area again rather than from the grown view. Taken
  // from W x H by the first refresh when not set.
  double zoneW = 0, zoneH = 0;
  double offsetX = 0, offsetY = 0;
  double K_WH = engine::kUnset;  // display width / height; unset until the first refresh

  // Sizes the view for a display of displayW x displayH with screen content of
  // roomW x roomH. False (and nothing changed but K_WH) for an unknown mode.
  bool refresh(double displayW, double displayH, double roomW, double roomH);
  // Offsets of the view's top left corner from the anchor, from the alignment.
  void align();
  double left() const { return x + offsetX; }
  double top() const { return y + offsetY; }
};

}  // namespace ui
