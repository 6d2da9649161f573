#include "ui/buttons.h"

#include <algorithm>

#include "ui/popup.h"
#include "ui/sound_adapter.h"
#include "ui/utilities.h"

engine::DigitFont Font_Spr_number_game{"Spr_number_game", "0123456789", 1};

namespace {

// Scales the entity so that its picture is `size` wide (nothing while the picture is unknown).
void fitWidth(engine::Entity& e, double size) {
  const engine::SpriteInfo* i = e.game().sprites().info(e.sprite);
  if (i && i->width > 0) e.scaleX = e.scaleY = size / i->width;
}

// The entity's picture box, or a square of `size` centred on it while the picture is unknown.
engine::Rect boxOf(const engine::Entity& e, double size) {
  const engine::Rect b = e.bounds();
  if (b.w > 0 && b.h > 0) return b;
  return {e.x - size / 2, e.y - size / 2, size, size};
}

// A plain stand-in for a missing picture: a round badge with an arrow or a note.
void drawStandIn(engine::Canvas& c, double x, double y, double size, bool arrow, bool on) {
  const engine::Colour fill = engine::Colour::rgb(250, 244, 228);
  const engine::Colour ink = engine::Colour::rgb(74, 48, 18);
  c.circle(x, y, size / 2, fill);
  c.circle(x, y, size / 2, ink, true, 4);
  const double r = size * 0.22;
  if (arrow) {
    c.line(x + r, y, x - r, y, ink, 8);
    c.line(x - r, y, x, y - r, ink, 8);
    c.line(x - r, y, x, y + r, ink, 8);
  } else {
    c.circle(x - r / 2, y + r / 2, r / 2, ink);
    c.line(x, y + r / 2, x, y - r, ink, 6);
    if (!on) c.line(x - r * 1.3, y - r * 1.3, x + r * 1.3, y + r * 1.3, engine::colours::red, 7);
  }
}

}  // namespace

// ---------------------------------------------------------------- back button

void RoomBack::onCreate() {
  sprite = "RoomBack";
  depth = -100;
  fitWidth(*this, kSize);
}

engine::Rect RoomBack::box() const {
  return boxOf(*this, kSize);
}

bool RoomBack::touched() const {
  return game().input().pressedWorld(box());
}

bool RoomBack_gui::touched() const {
  if (bounds().w > 0) return isPressed_gui(*this);
  return game().input().pressedGui(box());
}

void RoomBack::onStepEnd() {
  engine::Game& g = game();
  // The back key leaves even from under a popup; a touch only when none is open.
  const bool back = g.input().backPressed();
  if (!back && (g.input().downs().empty() || Popup_isOn(g) || !touched())) return;
  Sound_Adapter_play(g, 0, 100, false);
  g.goTo(target);
}

void RoomBack::onDraw(engine::Canvas& c) {
  drawButton(c);
}

void RoomBack::drawButton(engine::Canvas& c) const {
  if (game().sprites().has(sprite))
    drawSelf(c);
  else
    drawStandIn(c, x, y, kSize, true, true);
}

// ---------------------------------------------------------------- sound switch

void sound_gui::onCreate() {
  sprite = "sound_gui";
  depth = -100;
  frame = Sound_Adapter_get() ? 1 : 0;  // frame 1: on
  fitWidth(*this, kSize);
}

engine::Rect sound_gui::box() const {
  return boxOf(*this, kSize);
}

void sound_gui::onStepEnd() {
  engine::Game& g = game();
  const bool on = Sound_Adapter_get();
  frame = on ? 1 : 0;
  if (g.input().downs().empty() || !g.input().pressedGui(box())) return;
  if (on) {
    Sound_Adapter_set(g, false);
  } else {
    Sound_Adapter_set(g, true);
    Sound_Adapter_play(g, 0, 100, false);
  }
  frame = Sound_Adapter_get() ? 1 : 0;
}

void sound_gui::onDrawGui(engine::Canvas& c) {
  if (game().sprites().has(sprite))
    drawSelf(c);
  else
    drawStandIn(c, x, y, kSize, false, frame != 0);
}
