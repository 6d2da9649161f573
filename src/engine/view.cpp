/*
 * Converts points between world or GUI units and window pixels. ofView() and ofGui() build a
 * Transform. apply() then subtracts the pivot, scales, rotates and adds the origin, and invert()
 * undoes those steps in reverse, so the two must change together.
 */
#include "engine/view.h"

#include <cmath>

namespace engine {

namespace {
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
}

Point Transform::apply(double ux, double uy) const {
  double dx = (ux - pivotX) * scaleX, dy = (uy - pivotY) * scaleY;
  if (angle != 0) {
    // Counter-clockwise on a y-down screen.
    const double c = std::cos(angle * kDegToRad), s = std::sin(angle * kDegToRad);
    // At 90 degrees an offset of (10, 0) becomes (0, -10), which is upwards on screen.
    const double rx = dx * c + dy * s, ry = -dx * s + dy * c;
    dx = rx;
    dy = ry;
  }
  return {originX + dx, originY + dy};
}

Point Transform::invert(double px, double py) const {
  double dx = px - originX, dy = py - originY;
  if (angle != 0) {
    const double c = std::cos(angle * kDegToRad), s = std::sin(angle * kDegToRad);
    const double rx = dx * c - dy * s, ry = dx * s + dy * c;
    dx = rx;
    dy = ry;
  }
  // A zero scale has squeezed that axis to one point, so the pivot's coordinate is returned
  // instead of dividing by zero.
  return {pivotX + (scaleX != 0 ? dx / scaleX : 0), pivotY + (scaleY != 0 ? dy / scaleY : 0)};
}

Transform Transform::ofView(const View& v, int winW, int winH) {
  const bool whole = v.portW <= 0 || v.portH <= 0;
  const double px = whole ? 0 : v.portX, py = whole ? 0 : v.portY;
  const double pw = whole ? winW : v.portW, ph = whole ? winH : v.portH;
  Transform t;
  // A view of 1080 x 1920 in a 540 x 960 window gets scale 0.5, and its centre (540, 960) lands on
  // pixel (270, 480).
  t.scaleX = v.w > 0 ? pw / v.w : 1;
  t.scaleY = v.h > 0 ? ph / v.h : 1;
  t.pivotX = v.x + v.w / 2;
  t.pivotY = v.y + v.h / 2;
  t.originX = px + pw / 2;
  t.originY = py + ph / 2;
  // Turning the camera one way turns the world the other way on screen.
  t.angle = -v.angle;
  return t;
}

Transform Transform::ofGui(double guiW, double guiH, int winW, int winH) {
  Transform t;
  t.scaleX = guiW > 0 ? winW / guiW : 1;
  t.scaleY = guiH > 0 ? winH / guiH : 1;
  return t;
}

}  // namespace engine
