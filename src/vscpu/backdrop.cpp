/*
 * Paints the shared menu look: a backdrop that fills either the view or the screen layer, as world
 * decides, and a title drawn twice for its shadow.
 */
#include "vscpu/backdrop.h"

engine::Point Menu_origin(const engine::Game& g) {
  // Half the surplus on each axis: a 1440 x 1920 layer gives (180, 0).
  return {(g.guiWidth() - engine::kContentWidth) / 2, (g.guiHeight() - engine::kContentHeight) / 2};
}

void Menu_backdrop::onCreate() {
  sprite = "menu_background";
  depth = 100000;
}

bool Menu_backdrop::coversFrame() const {
  // The plain colour fallback doesn't count: without the picture this is false even though paint
  // fills the layer.
  return !world && game().sprites().has(sprite);
}

void Menu_backdrop::paint(engine::Canvas& c, double x, double y, double w, double h) const {
  if (game().sprites().has(sprite))
    c.spriteStretched(sprite, 0, x, y, w, h);
  else
    c.rect(x, y, x + w, y + h, engine::Colour::hex(0x17523a));
}

void Menu_backdrop::onDraw(engine::Canvas& c) {
  const engine::View& v = game().view();
  if (world) paint(c, v.x, v.y, v.w, v.h);
}

void Menu_backdrop::onDrawGui(engine::Canvas& c) {
  if (!world) paint(c, 0, 0, game().guiWidth(), game().guiHeight());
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
  // Drawn first so that the cream text covers it.
  c.text(text, x + 3, y + 5, st);
  st.colour = kMenuCream;
  st.alpha = 1;
  c.text(text, x, y, st);
}
