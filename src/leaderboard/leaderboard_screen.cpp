/*
 * Builds a column of press buttons and ties each to a leaderboard request or a change of screen.
 * The base button does the hit test, the click sound and the drawing; a subclass calls the base
 * onCreate, then sets its text and action. List and award actions only start a request and return.
 */
#include "leaderboard/leaderboard_screen.h"

#include <algorithm>

#include "leaderboard/online_points.h"
#include "profile/player_card_remote.h"
#include "ui/popup.h"
#include "ui/sound_adapter.h"

namespace {
constexpr double kW = 600, kH = 150;
}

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
  // x and y are the centre: a button at (300, 400) covers 0 to 600 across and 325 to 475 down.
  return {x - kW / 2, y - kH / 2, kW, kH};
}

void Leaderboard_button::onStepEnd() {
  engine::Game& g = game();
  // While a popup is on, presses are ignored here, so a tap on the popup does not also work a
  // button beneath it.
  if (g.input().downs().empty() || Popup_isOn(g) || !g.input().pressedGui(box())) return;
  Sound_Adapter_play(g, 0, 100, false);
  if (action) action(g);
}

void Leaderboard_button::onDrawGui(engine::Canvas& c) {
  const engine::Rect b = box();
  if (game().sprites().has("Menu_button"))
    c.spriteStretched("Menu_button", 0, b.x, b.y, b.w, b.h);
  else
    c.roundRect(b.x, b.y, b.x + b.w, b.y + b.h, kH / 2, engine::Colour::hex(0xe8b548));
  engine::TextStyle st;
  st.font = engine::Font::Large;
  st.colour = engine::Colour::rgb(74, 46, 14);
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Middle;
  // Long text shrinks to leave 30 free at either end: a width of 1000 gives 540 / 1000 = 0.54. The
  // inner max keeps an empty text from dividing by zero.
  st.scale = std::min(0.8, (kW - 60) / std::max(1.0, game().text().width(text, st.font)));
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
  text = "Leaderboard";
  action = [](engine::Game& g) {
    if (PlayerProfile_signedInUid().empty())
      Leaderboard_errorPopup(g, "", "Login first");
    else
      g.goTo("Leaderboard");
  };
}

void Leaderboard_buildScreen(engine::Game& g, double x, double y) {
  g.createAt<Button_Leadeboard_see>(x, y);
  // Rows are 200 apart. Without "Add +1", "Back" moves up into its row and leaves no gap.
  double next = y + 200;
  if (Leaderboard_developmentBuild()) {
    g.createAt<Button_Leadeboard_add>(x, next);
    next += 200;
  }
  g.createAt<Button_Leadeboard_backmenu>(x, next);
}
