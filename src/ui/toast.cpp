/*
 * Shows one message at a time as an entity that counts down its own frames, fades over the last of
 * them and destroys itself.
 */
#include "ui/toast.h"

#include <algorithm>

namespace {

constexpr double kPadX = 44, kPadY = 26;
// From the bottom of the screen to the band's centre.
constexpr double kFromBottom = 260;

}  // namespace

void Toast::onCreate() {
  depth = -2500000;  // above popups and the waiting indicator
}

void Toast::onStep() {
  if (--left <= 0) destroy();
}

void Toast::onDrawGui(engine::Canvas& c) {
  engine::Game& g = game();
  // Full strength until left drops below 15; at 6 the factor is 0.4, so with alpha 1 the band's
  // opacity is 225 * 0.4 = 90.
  const double a = std::clamp(static_cast<double>(left) / kFadeFrames, 0.0, 1.0) * alpha;
  engine::TextStyle st;
  st.colour = engine::colours::white;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Middle;
  // Four paddings: two inside the band and two left free at the screen edges. At 1080 wide, text
  // wraps at 904 and a full line gives a 992 band.
  st.wrapWidth = g.guiWidth() - 4 * kPadX;
  st.alpha = a;
  const engine::Point size = g.text().measure(text, st);
  const double cx = g.guiWidth() / 2, cy = g.guiHeight() - kFromBottom;
  const double hw = size.x / 2 + kPadX, hh = size.y / 2 + kPadY;
  engine::Colour band = engine::Colour::rgb(20, 34, 27, static_cast<std::uint8_t>(225 * a));
  c.roundRect(cx - hw, cy - hh, cx + hw, cy + hh, std::min(hh, 48.0), band);
  engine::Colour rim = engine::Colour::rgb(232, 181, 72, static_cast<std::uint8_t>(200 * a));
  c.roundRect(cx - hw, cy - hh, cx + hw, cy + hh, std::min(hh, 48.0), rim, true, 3);
  c.text(text, cx, cy, st);
}

Toast& Toast_show(engine::Game& g, const std::string& text) {
  g.destroyAll<Toast>();
  Toast& t = g.create<Toast>();
  t.text = text;
  return t;
}
