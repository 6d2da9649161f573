#pragma once
// The one world view (camera) and the mapping of world units onto window pixels.
#include "engine/types.h"

namespace engine {

// The camera: which rectangle of the world is shown, and where in the window.
struct View {
  double x = 0, y = 0;                           // top-left corner in world units
  double w = kContentWidth, h = kContentHeight;  // size in world units
  double angle = 0;  // degrees, counter-clockwise, about the view's centre
  // The window rectangle (pixels) the view is shown in; a width or height <= 0
  // means the whole window.
  int portX = 0, portY = 0, portW = 0, portH = 0;
  bool enabled = true;  // false: the world layer is not drawn

  double left() const { return x; }
  double top() const { return y; }
  double right() const { return x + w; }
  double bottom() const { return y + h; }
  double centerX() const { return x + w / 2; }
  double centerY() const { return y + h / 2; }
};

// An affine map from some space's units to target pixels: p = origin + R(angle) * ((u - pivot) *
// scale).
struct Transform {
  double scaleX = 1, scaleY = 1;
  double pivotX = 0, pivotY = 0;    // unit point that maps to origin
  double originX = 0, originY = 0;  // pixels
  double angle = 0;                 // degrees, counter-clockwise (screen y points down)

  Point apply(double ux, double uy) const;
  Point invert(double px, double py) const;
  // The view's map onto a window of winW x winH pixels.
  static Transform ofView(const View& v, int winW, int winH);
  // The GUI layer's map (guiW x guiH units stretched over the whole window).
  static Transform ofGui(double guiW, double guiH, int winW, int winH);
};

}  // namespace engine
