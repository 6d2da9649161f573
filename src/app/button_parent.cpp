/*
 * Draws and handles a text button in screen space and supplies the small popups. The touch test
 * and the label fitting both use box(), so they agree on the area; derived buttons supply the
 * action in pressed().
 */
#include "app/button_parent.h"

#include <algorithm>

#include "ui/sound_adapter.h"
#include "ui/utilities.h"
#include "vscpu/popups.h"

bool App_popupShown(const engine::Game& g) {
  return Popup_isOn(g) > 0 || g.first<Popup_wait>() != nullptr;
}

void buttonParent::onCreate() {
  // A picture set earlier is kept, so a derived kind sets its sprite before calling this.
  if (sprite.empty()) sprite = "buttonParent";
  depth = -20;
}

engine::Rect buttonParent::box() const {
  const engine::Rect b = bounds();
  if (b.w > 0 && b.h > 0) return b;
  return {x - 260, y - 75, 520, 150};
}

void buttonParent::onStepEnd() {
  engine::Game& g = game();
  if (g.input().downs().empty() || App_popupShown(g) || !g.input().pressedGui(box())) return;
  Sound_Adapter_play(g, 0, 100, false);
  pressed();
}

void buttonParent::onDrawGui(engine::Canvas& c) {
  engine::Game& g = game();
  const engine::Rect b = box();
  if (g.sprites().has(sprite))
    drawSelf(c);
  else
    c.roundRect(b.x, b.y, b.x + b.w, b.y + b.h, b.h / 2, engine::Colour::hex(0xe8b548));
  if (text.empty()) return;
  engine::TextStyle st;
  st.font = engine::Font::Normal;
  st.colour = engine::colours::black;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Middle;
  const double room = b.w * 0.85;
  const double w = g.text().width(text, st.font);
  // The width is measured at scale 1, hence the factor scaleX. With scaleX 0.6, room 300 and a
  // text 600 wide, 360 is too much, so the scale becomes 0.6 * 300 / 360 = 0.5 and the text fills
  // the room. The floor of 0.1 keeps the divisor above zero.
  st.scale =
      std::max(scaleX, 0.1) * std::min(1.0, w > 0 ? room / (w * std::max(scaleX, 0.1)) : 1.0);
  c.text(text, x, y - b.h * 0.04, st);
}

Popup_message::Popup_message(std::string t, std::string s) {
  title = std::move(t);
  text = std::move(s);
  panel = "popup_panel_small";  // before the base places the panel by its size
}

void Popup_message::onCreate() {
  Popup_ok::onCreate();
}

void Popup_message::setUpLines() {
  Popup_ok::setUpLines();
  const auto lines = 1 + std::count(text.begin(), text.end(), '\n');
  // Newlines are counted, leading ones too: three of them make four lines and a shift of 40.
  if (lines > 2) text_y += 20.0 * double(lines - 2);
}

Popup_ask& App_question(engine::Game& g, const std::string& title, const std::string& text,
                        std::function<void(int answer)> answer) {
  Popup_askSmall& p = g.create<Popup_askSmall>();
  p.title = title;
  p.text = text;
  p.onAnswer = std::move(answer);
  return p;
}
