#pragma once
// The points popup shown after every match: "+" and the amount, and the award
// itself, sent one frame after the popup is made (not when it is closed).
#include <string>

#include "engine/game.h"
#include "engine/text.h"
#include "ui/popup.h"

// The number font of the points and the daily reward: "+0123456789".
const engine::DigitFont& Leaderboard_numberFont();

class Leaderboard_popup_points : public Popup_ok {
 public:
  void onCreate() override;
  void onAlarm(int i) override;
  void onDrawGui(engine::Canvas& c) override;

  int points = 1;
  // What the award is for: "match" (with the room online), "daily", or "".
  std::string kind = "match";
  std::string roomID;
  bool sent = false;
};

// Fills the table's points hook: the winner popup opens a points popup for
// the amount (online with the match's room).
void Leaderboard_installPointsHook();
