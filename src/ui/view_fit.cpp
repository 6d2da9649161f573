/*
 * Works out view size and corner offsets from a mode and a display ratio; refresh settles the
 * ratio, then the size, and ends in align because the offsets depend on W and H.
 */
#include "ui/view_fit.h"

namespace ui {

bool ViewFit::refresh(double displayW, double displayH, double roomW, double roomH) {
  if (displayW > 0 && displayH > 0) K_WH = displayW / displayH;
  if (K_WH <= 0) K_WH = roomW > 0 && roomH > 0 ? roomW / roomH : 1;  // no display yet
  double w, h;
  if (fixed == "safeZone") {
    if (zoneW <= 0 || zoneH <= 0) zoneW = W, zoneH = H;
    w = zoneW;
    h = zoneH > 0 ? zoneH : 1;
    // One side grows and the zone still fits: 1080 x 1920 at ratio 0.75 becomes 1440 x 1920.
    if (w / h > K_WH)
      h = w / K_WH;
    else
      w = h * K_WH;
  } else if (fixed == "roomW" || fixed == "customW") {
    if (fixed == "roomW") fixed_value = roomW;
    w = fixed_value;
    h = fixed_value / K_WH;
  } else if (fixed == "roomH" || fixed == "customH") {
    if (fixed == "roomH") fixed_value = roomH;
    w = fixed_value * K_WH;
    h = fixed_value;
  } else {
    return false;
  }
  W = w;
  H = h;
  align();
  return true;
}

void ViewFit::align() {
  int h = alignH < 0 ? 0 : alignH > 2 ? 2 : alignH;
  int v = alignV < 0 ? 0 : alignV > 2 ? 2 : alignV;
  offsetX = -W * h / 2.0;
  offsetY = -H * v / 2.0;
}

}  // namespace ui
