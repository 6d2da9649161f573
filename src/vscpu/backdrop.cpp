#include "vscpu/backdrop.h"

engine::Point Menu_origin(const engine::Game& g) {
  return {(g.guiWidth() - engine::kContentWidth) / 2, (g.guiHeight() - engine::kContentHeight) / 2};
}

void Menu_backdrop::onCreate() {
  sprite = "menu_background";
  depth = 100000;
}

bool Menu_backdrop::coversFrame() const {
  return game().sprites().has(sprite);
}

void Menu_backdrop::onDrawGui(engine::Canvas& c) {
  engine::Game& g = game();
  if (g.sprites().has(sprite))
    c.spriteStretched(sprite, 0, 0, 0, g.guiWidth(), g.guiHeight());
  else
    c.rect(0, 0, g.guiWidth(), g.guiHeight(), engine::Colour::hex(0x17523a));
}

void Menu_title::onCreate() {
  depth = 1000;
}

void Menu_title::onDrawGui(engine::Canvas& c) {
  engine::TextStyle st;
  st.font = engine::Font::Large;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Middle;
  st.scale = textScale;
  st.colour = engine::Colour::rgb(0, 0, 0);
  st.alpha = 0.35;
  c.text(text, x + 3, y + 5, st);
  st.colour = kMenuCream;
  st.alpha = 1;
  c.text(text, x, y, st);
}
