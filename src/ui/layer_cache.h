#pragma once
// An opaque off-screen picture of part of a screen, painted only when asked to
// and copied whole (without blending) each frame: static backgrounds and idle
// scroll lists cost one plain copy instead of many blended drawings.
#include <functional>

#include "engine/game.h"

namespace ui {

class LayerCache {
 public:
  // Units x0..x0+w, y0..y0+h of the canvas c draws in, at c's pixel scale.
  // Repaints (fill, then paint) when marked dirty or when the pixel size
  // changed, then copies the picture to its place.
  void draw(engine::Canvas& c, engine::Game& g, double x0, double y0, double w, double h,
            engine::Colour fill, const std::function<void(engine::Canvas&)>& paint);
  void invalidate() { dirty_ = true; }
  bool dirty() const { return dirty_; }
  int repaints() const { return repaints_; }
  // Whether there is a layer to copy (else draw() paints straight through).
  bool ok() const { return surface_.ok(); }

 private:
  engine::Surface surface_;
  bool dirty_ = true;
  int repaints_ = 0;
};

}  // namespace ui
