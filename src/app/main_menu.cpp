#include "app/main_menu.h"

#include <algorithm>

#include "table/match_store.h"
#include "ui/popup.h"
#include "ui/sound_adapter.h"
#include "vscpu/backdrop.h"
#include "vscpu/popups.h"

namespace {

// The label fills the button right of its icon.
constexpr double kIconDX = -262, kLabelDX = 62, kLabelWidth = 500;

}  // namespace

void Menu_button::onCreate() {
  sprite = "Menu_button";
  depth = 100;
}

engine::Rect Menu_button::box() const {
  return {x - kWidth / 2, y - kHeight / 2, kWidth, kHeight};
}

void Menu_button::onStepEnd() {
  engine::Game& g = game();
  if (!enabled || g.input().downs().empty() || Popup_isOn(g) || !g.input().pressedGui(box()))
    return;
  Sound_Adapter_play(g, 0, 100, false);
  pressed();
}

void Menu_button::onDrawGui(engine::Canvas& c) {
  engine::Game& g = game();
  const double a = enabled ? 1.0 : 0.5;
  if (g.sprites().has(sprite)) {
    c.sprite(sprite, 0, x, y, 1, 1, 0, engine::colours::white, a);
  } else {
    const engine::Rect b = box();
    engine::Colour fill = engine::Colour::hex(0xe8b548);
    fill.a = static_cast<std::uint8_t>(255 * a);
    c.roundRect(b.x, b.y, b.x + b.w, b.y + b.h, kHeight / 2, fill);
  }
  c.sprite("Menu_icon", icon, x + kIconDX, y - 4, 1, 1, 0, engine::colours::white, a);
  engine::TextStyle st;
  st.font = engine::Font::Large;
  st.colour = kMenuInk;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Middle;
  st.alpha = a;
  st.scale = std::min(1.0, kLabelWidth / g.text().width(label, st.font));
  c.text(label, x + kLabelDX, y - 6, st);
}

void Menu_vsCPU::onCreate() {
  Menu_button::onCreate();
  label = "Против компьютера";
  icon = 0;
}

void Menu_vsCPU::pressed() {
  engine::Game& g = game();
  if (Dominoes_stage_exists())
    g.create<Popup_lastMatch>();
  else
    g.goTo("vsCPU_chooseRules");
}
