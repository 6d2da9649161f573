/*
 * Builds a ten-row reward list, lights the current streak day's row and awards its points from an
 * alarm set at creation. onCreate works out the day and the amount from the streak file, the alarm
 * sends and records them, and arrived() scrolls to the lit row. The amount drawn is the amount
 * sent, because both read value, which is set once in onCreate.
 */
#include "leaderboard/daily_reward.h"

#include <algorithm>

#include "leaderboard/daily_streak.h"
#include "leaderboard/leaderboard_view.h"
#include "leaderboard/online_points.h"
#include "leaderboard/points_popup.h"
#include "log/log.h"
#include "ui/sound_adapter.h"

namespace {
constexpr int kSetUpAlarm = 5;
constexpr double kListW = 491, kListH = 345, kListShift = 85, kRowH = 110, kGap = 3;
}  // namespace

void DailyReward_holder::drawRow(engine::Canvas& c, double px, double py) {
  const bool lit = frame == 1;
  c.sprite("DailyReward_holder", lit ? 1 : 0, px, py);
  const engine::DigitFont& f = Leaderboard_numberFont();
  c.digits(f, std::to_string(day_num + 1), px + 70, py + kRowH / 2, engine::HAlign::Center,
           engine::VAlign::Middle, 0.4);
  c.digits(f, "+" + std::to_string(value), px + 310, py + kRowH / 2, engine::HAlign::Center,
           engine::VAlign::Middle, 0.6);
}

void DailyReward::onCreate() {
  popup_scroll::onCreate();
  panel = "popup_panel";
  scroll_w = kListW;
  scroll_h = kListH;
  scroll_yoffet = kListShift;
  zone = "DailyReward_zone";
  // The rows are in place before the list is made on the first step.
  day = DailyReward_next();
  // Past the last row the last one stays lit: day 12 gives row 9, and Daily_reward caps the amount
  // there too, at 5 << 9 = 2560.
  const int lit = std::min(day, kDailyRows - 1);
  value = Daily_reward(day);
  for (int a = 0; a < kDailyRows; ++a) {
    auto& row = game().create<DailyReward_holder>();
    row.day_num = a;
    row.value = Daily_reward(a);
    row.frame = a == lit ? 1 : 0;
    list.emplace_back(&row);
  }
  alarm[kSetUpAlarm] = 1;
}

void DailyReward::onAlarm(int i) {
  popup_scroll::onAlarm(i);
  if (i != kSetUpAlarm || awarded) return;
  // Set before the sending, so a second run of this alarm cannot send the points twice.
  awarded = true;
  // Points that cannot go now are kept and sent later, so the day is rewarded.
  Leaderboard_addScore(game(), value, "daily");
  // DailyReward_advance reads the count again, so it records the same index as day as long as the
  // file has not changed since onCreate.
  if (today >= 0) DailyReward_advance(today);
  logging::info("DailyReward", "day " + std::to_string(day + 1) + " of the streak, " +
                                   std::to_string(value) + " points sent");
}

void DailyReward::setUpLines() {
  popup_scroll::setUpLines();
  button_y += 85;
}

void DailyReward::arrived() {
  atCentre = true;
  Scroll_GUI* s = scroll.get();
  if (!s) return;
  const int lit = std::min(day, kDailyRows - 1);
  // Each row takes 110 + 3 = 113 units, so day 3 scrolls to 339.
  Scroll_moveToPixels(*s, lit * (kRowH + kGap));
}

void DailyReward::onStepEnd() {
  popup_scroll::onStepEnd();
  if (paused || exit_ || goingToCenter || !alive()) return;
  engine::Game& g = game();
  // A 132-unit square centred on the button, which follows button_y as the drawing does.
  if (g.input().pressedGui({x - 66, y + button_y - 66, 132, 132})) {
    Sound_Adapter_play(g, 0, 100, false);
    onUser(0);
  }
}

void DailyReward::onDrawGui(engine::Canvas& c) {
  popup_scroll::onDrawGui(c);
  engine::TextStyle st;
  st.halign = engine::HAlign::Center;
  st.valign = engine::VAlign::Middle;
  const double top = y + title_y;
  c.sprite("DailyReward_lettering", 0, x, top + 10, 0.85, 0.85);
  st.font = engine::Font::Large;
  st.colour = engine::Colour::rgb(74, 46, 14);
  st.scale = 0.5;
  c.text("Ежедневная награда", x, top + 6, st);
  // The amount appears only once the popup has arrived, and its scale comes from growTween.
  if (atCentre) {
    numberScale = Tweetline_dif(growTween, 0.9, 0.1);
    c.digits(Leaderboard_numberFont(), "+" + std::to_string(value), x, top + 130,
             engine::HAlign::Center, engine::VAlign::Middle, numberScale);
  }
  // The headings stand on the light panel, so they take the panel's dark ink.
  st.font = engine::Font::Normal;
  st.colour = engine::Colour::rgb(74, 46, 14);
  st.scale = 0.8;
  c.text("DAY", x - 170, y - 120, st);
  c.text("REWARD", x + 70, y - 120, st);
  const double s = 0.55 * Tweetline_nullnulljumpjump(okTween, 0.3, "", 0.9, 1);
  c.sprite("popup_button_ok", 0, x, y + button_y, s, s);
}

DailyReward& DailyReward_open(engine::Game& g, std::int64_t today) {
  DailyReward& d = g.create<DailyReward>();
  // Assigned after create returns, so onCreate cannot rely on it; the alarm reads it later.
  d.today = today;
  return d;
}
