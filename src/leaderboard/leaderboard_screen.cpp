/*
 * Draws the leaderboard screen's buttons and the menu's round entry button, and runs what a press
 * on them asks for. The shared onStepEnd tests the press against box() and calls action, so a
 * button's onCreate only has to run the base and fill in its caption, action and any size of its
 * own. Leaderboard_buildScreen stacks the screen's buttons 200 units apart.
 */
#include "leaderboard/leaderboard_screen.h"

#include <algorithm>

#include "leaderboard/online_points.h"
#include "profile/player_card_remote.h"
#include "ui/popup.h"
#include "ui/sound_adapter.h"

namespace {
const engine::Colour kInk = engine::Colour::rgb(74, 46, 14);
const engine::Colour kCream = engine::Colour::hex(0xfff4d6);  // the menu's captions
}  // namespace

bool Leaderboard_developmentBuild() {
#ifdef NDEBUG
  return false;
#else
  return true;
#endif
}

void Leaderboard_button::onCreate() {
  depth = 100;
}

engine::Rect Leaderboard_button::box() const {
  return {x - w / 2, y - h / 2, w, h};
}

void Leaderboard_button::onStepEnd() {
  engine::Game& g = game();
  if (g.input().downs().empty() || Popup_isOn(g) || !g.input().pressedGui(box())) return;
  Sound_Adapter_play(g, 0, 100, false);
  if (action) action(g);
}

void Leaderboard_button::onDrawGui(engine::Canvas& c) {
  const engine::Rect b = box();
  if (game().sprites().has("Menu_button"))
    c.spriteStretched("Menu_button", 0, b.x, b.y, b.w, b.h);
  else
    c.roundRect(b.x, b.y, b.x + b.w, b.y + b.h, h / 2, engine::Colour::hex(0xe8b548));
  engine::TextStyle st;
  st.font = engine::Font::Large;
  st.colour = kInk;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Middle;
  // Shrinks a long caption to leave 30 units on each side: at w 600 a caption 900 wide gets 540 /
  // 900 = 0.6. The floor of 1.0 avoids dividing by zero for an empty text.
  st.scale = std::min(0.8, (w - 60) / std::max(1.0, game().text().width(text, st.font)));
  c.text(text, x, y - 6, st);
}

void Button_Leadeboard_see::onCreate() {
  Leaderboard_button::onCreate();
  text = "See Leaderbaord";
  action = [](engine::Game& g) { Leaderboard_getTopScore(g, "WEEK", ""); };
}

void Button_Leadeboard_add::onCreate() {
  Leaderboard_button::onCreate();
  text = "Add +1";
  action = [](engine::Game& g) { Leaderboard_addScore(g, 1); };
}

void Button_Leadeboard_backmenu::onCreate() {
  Leaderboard_button::onCreate();
  text = "Back";
  action = [](engine::Game& g) { g.goTo("MainMenu"); };
}

void Button_Leadeboard_goto::onCreate() {
  Leaderboard_button::onCreate();
  // The press box becomes a 120-unit square around the circle; the caption starts at y + 66, below
  // its edge at y + 60, so it takes no press.
  w = h = kSize;
  text = "Leaderboard";
  action = [](engine::Game& g) {
    if (PlayerProfile_signedInUid().empty())
      Leaderboard_errorPopup(g, "", "Login first");
    else
      g.goTo("Leaderboard");
  };
}

void Button_Leadeboard_goto::onDrawGui(engine::Canvas& c) {
  engine::Game& g = game();
  if (const engine::SpriteInfo* icon = g.sprites().info("Menu_icon")) {
    // The trophy of the menu's own leaderboard entry, at this button's size.
    const double s = kSize / std::max(1.0, icon->width);
    c.sprite("Menu_icon", 2, x, y, s, s);
  } else {
    c.circle(x, y, kSize / 2, engine::Colour::hex(0xe8b548));
  }
  engine::TextStyle st;
  st.font = engine::Font::Normal;
  st.colour = kCream;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Top;
  // The caption may be up to 192 units wide, more than the button itself: a width of 400 gives
  // 0.48.
  st.scale = std::min(0.6, 1.6 * kSize / std::max(1.0, g.text().width(text, st.font)));
  c.text(text, x, y + kSize / 2 + 6, st);
}

void Leaderboard_buildScreen(engine::Game& g, double x, double y) {
  g.createAt<Button_Leadeboard_see>(x, y);
  double next = y + 200;
  if (Leaderboard_developmentBuild()) {
    g.createAt<Button_Leadeboard_add>(x, next);
    next += 200;
  }
  // This button sits at y + 200, or at y + 400 when the development button takes the row between.
  g.createAt<Button_Leadeboard_backmenu>(x, next);
}
