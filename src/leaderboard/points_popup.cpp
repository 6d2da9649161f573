#include "leaderboard/points_popup.h"

#include "leaderboard/online_points.h"
#include "table/hooks.h"
#include "table/online_seam.h"

namespace {
constexpr int kAwardAlarm = 5;
const engine::Colour kBrown = engine::Colour::rgb(74, 46, 14);
}  // namespace

const engine::DigitFont& Leaderboard_numberFont() {
  static const engine::DigitFont font{"Leaderboard_number", "+0123456789", -4};
  return font;
}

void Leaderboard_popup_points::onCreate() {
  Popup_ok::onCreate();
  panel = "popup_panel_small";
  points = 1;
  // The points stay on show over the screen the match leads to.
  carry();
  alarm[kAwardAlarm] = 1;
}

void Leaderboard_popup_points::onAlarm(int i) {
  Popup_ok::onAlarm(i);
  if (i != kAwardAlarm || sent) return;
  sent = true;
  Leaderboard_addScore(game(), points, kind, roomID);
}

void Leaderboard_popup_points::onDrawGui(engine::Canvas& c) {
  // The base class draws with an empty title because the lettering and text below take its place;
  // the string is put back afterwards.
  const std::string keep = title;
  title.clear();
  Popup_ok::onDrawGui(c);
  title = keep;
  c.sprite("Leaderboard_lettering", 0, x, y + title_y);
  engine::TextStyle st;
  st.font = engine::Font::Large;
  st.colour = kBrown;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Middle;
  st.scale = 0.75;
  c.text("Рейтинг", x, y + title_y - 4, st);
  c.digits(Leaderboard_numberFont(), "+" + std::to_string(points), x, y - 85,
           engine::HAlign::Center, engine::VAlign::Middle);
  c.sprite("Leaderboard_points_lettering", 0, x, y + 10);
  st.font = engine::Font::Normal;
  st.scale = 0.8;
  c.text("очков рейтинга", x, y + 10 - 3, st);
}

void Leaderboard_installPointsHook() {
  Dominoes_pointsHook = [](engine::Game& g, int amount) {
    // An online match pays only when the service says so (a match the other
    // players left at once pays nothing): its popup waits for the answer.
    if (Dominoes_Online_Game_controller* online = Dominoes_online(g)) {
      Leaderboard_addScore(g, amount, "match", online->roomID, true);
      return;
    }
    auto& p = g.create<Leaderboard_popup_points>();
    p.points = amount;
  };
}
