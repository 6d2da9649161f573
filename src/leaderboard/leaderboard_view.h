#pragma once
// The leaderboard popup: a ranked list with period buttons, the world or
// country toggle and OK. It is opened (or refreshed) only by a list answer.
#include <string>
#include <vector>

#include "engine/game.h"
#include "leaderboard/leaderboard_rows.h"
#include "ui/popup.h"
#include "ui/scroll.h"
#include "ui/tween.h"

class Leaderboard_view;
class RealTime_PlayerProfile;

inline const engine::Colour kLeaderboardInk = engine::Colour::rgb(222, 204, 153);
inline constexpr const char* kWorldwideText = "Worldwide";

// A ranked player's row.
class Leaderboard_holder : public Scroll_holder_GUI {
 public:
  void onAlarm(int i) override;
  void onDestroy() override;
  void drawRow(engine::Canvas& c, double x, double y) override;

  long long userId = -4;
  std::string googleId, userName, userCity;
  long long userRating = 0, userPlace = 0;
  long long rating_update_dif = 0;
  bool mine = false;
  double place_scale = 1;
  long long userRating_high = 0;
  std::string userRating_low;
  // The picture comes through a hidden player card: it checks the uid before
  // reading "Users"/<uid>, fetches only from our storage and applies the
  // under-18 rule, as every card showing other players does.
  engine::Ref<RealTime_PlayerProfile> photo;

  // Takes the entry's fields and the derived place scale and rating split.
  void setUp(const Leaderboard_rowPlan& plan);
  // The picture drawn: the card's once it has one, else the default avatar.
  std::string shownPicture() const;
};

class Leaderboard_holder_separation : public Scroll_holder_GUI {
 public:
  void drawRow(engine::Canvas& c, double x, double y) override;
};

// A period button of the popup; dx, dy place it from the popup's centre.
class Leaderboard_period : public engine::Entity {
 public:
  void onStepEnd() override;
  void onDrawGui(engine::Canvas& c) override;
  std::string key;
  int image = 0;
  bool selected = false;
  double dx = 0, dy = 0;
  engine::Ref<Leaderboard_view> view;
  engine::Rect box() const;
};

class Leaderboard_location : public engine::Entity {
 public:
  void onCreate() override;
  void onStepEnd() override;
  void onDrawGui(engine::Canvas& c) override;

  std::string worldwide_key;
  std::string worldwide_text = kWorldwideText;
  std::string local_key;
  bool worldwide = true;
  std::string key;
  std::string text;
  double dx = 0, dy = 0;
  engine::Ref<Leaderboard_view> view;
  engine::Rect box() const;
  // Flips between the world and the country.
  void toggle();
};

class Leaderboard_view : public popup_scroll {
 public:
  static constexpr double kListW = 491, kListH = 545, kRowH = 110;

  void onCreate() override;
  void onStep() override;
  void onStepEnd() override;
  void onAlarm(int i) override;
  void onDestroy() override;
  void onDrawGui(engine::Canvas& c) override;

  engine::Ref<Leaderboard_period> ins_week, ins_month, ins_year;
  engine::Ref<Leaderboard_location> ins_location;
  // The button line and the OK and toggle positions, from the centre.
  double line_y = 0, ok_dx = 125, location_dx = -125;

  // Replaces the rows (frees the old ones) and centres the player's row.
  void setRows(std::vector<engine::Ref<Scroll_parent_GUI>> rows);
  // Removes every row and separator (the rows stay empty until an answer).
  void clearRows();
  void selectPeriod(const std::string& key);
  std::string selectedPeriod() const;
  // Centres the player's row in the list (the top without one).
  void scrollToMe();
  // True when the popup takes presses (arrived, not leaving).
  bool interactive() const;

 protected:
  void setUpLines() override;
  void arrived() override;
  ui::TweenPhases okTween;
};

// Shows ROWS: refreshes the open leaderboard popup, else opens one. PERIOD
// (when not "") selects that period button.
void Leaderboard_showList(engine::Game& g, std::vector<Leaderboard_rowPlan> rows,
                          const std::string& period);
// Closes every leaderboard popup.
void Leaderboard_closeAll(engine::Game& g);
// The location toggle's key when a leaderboard popup has one, else "".
std::string Leaderboard_toggleKey(engine::Game& g);
