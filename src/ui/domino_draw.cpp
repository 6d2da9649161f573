#include "ui/domino_draw.h"

#include <cmath>

namespace ui {
namespace {

// Pip positions on a unit half (-1..1 square) for 0..6 pips.
struct Pips {
  int n;
  double p[6][2];
};
const Pips kPips[7] = {
    {0, {}},
    {1, {{0, 0}}},
    {2, {{-1, -1}, {1, 1}}},
    {3, {{-1, -1}, {0, 0}, {1, 1}}},
    {4, {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}}},
    {5, {{-1, -1}, {1, -1}, {0, 0}, {-1, 1}, {1, 1}}},
    {6, {{-1, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {1, 1}}},
};

}  // namespace

void drawDomino(engine::Canvas& c, double cx, double cy, double length, int a, int b, double angle,
                double alpha) {
  const double w = length / 2;
  // The blank tile picture is 200 x 400 units with its origin at the centre.
  c.sprite("kit_tile", 0, cx, cy, length / 400, length / 400, angle, engine::colours::white, alpha);
  const double rad = angle * 3.14159265358979 / 180;
  const double cs = std::cos(rad), sn = std::sin(rad);
  // Counter-clockwise on screen, where y points down.
  auto at = [&](double lx, double ly) {
    return engine::Point{cx + lx * cs + ly * sn, cy - lx * sn + ly * cs};
  };
  const auto a255 = static_cast<uint8_t>(255 * alpha);
  auto d1 = at(-w * 0.36, 0), d2 = at(w * 0.36, 0);
  c.line(d1.x, d1.y, d2.x, d2.y, engine::Colour::rgb(150, 150, 140, a255), std::max(1.0, w * 0.03));
  const double r = w * 0.085, spread = w * 0.26;
  for (int half = 0; half < 2; ++half) {
    int v = half == 0 ? a : b;
    if (v < 0 || v > 6) continue;
    double oy = (half == 0 ? -1 : 1) * w / 2;
    for (int i = 0; i < kPips[v].n; ++i) {
      auto p = at(kPips[v].p[i][0] * spread, oy + kPips[v].p[i][1] * spread);
      // A pip picture copies far faster than a filled circle is rasterised.
      c.sprite("kit_pip", 0, p.x, p.y, r / 20, r / 20, 0, engine::colours::white, alpha);
    }
  }
}

}  // namespace ui
