#pragma once
// The daily reward popup: the ten days of the streak with today's row lit,
// and today's points, awarded as soon as it opens; only then is the day
// recorded as rewarded.
#include <cstdint>
#include <string>

#include "engine/game.h"
#include "ui/popup.h"
#include "ui/scroll.h"
#include "ui/tween.h"

class DailyReward_holder : public Scroll_holder_GUI {
 public:
  void drawRow(engine::Canvas& c, double x, double y) override;
  int day_num = 0;
  int value = 0;
};

class DailyReward : public popup_scroll {
 public:
  void onCreate() override;
  void onAlarm(int i) override;
  void onStepEnd() override;
  void onDrawGui(engine::Canvas& c) override;

  int day = 0;  // the streak's index
  int value = 0;
  std::int64_t today = -1;  // days since 1970 of the day rewarded (-1: none recorded)
  bool awarded = false;

 protected:
  void setUpLines() override;
  void arrived() override;
  ui::TweenPhases okTween, growTween;
  double numberScale = 0;
  bool atCentre = false;
};

// Opens the popup for day TODAY (days since 1970); the streak advances and the
// day is recorded as the points are sent.
DailyReward& DailyReward_open(engine::Game& g, std::int64_t today);
