#pragma once
// The plain leaderboard screen: ask for the weekly world list, award a point
// (development builds only: the service refuses it elsewhere) and go back.
#include <functional>
#include <string>

#include "engine/game.h"

class Leaderboard_button : public engine::Entity {
 public:
  void onCreate() override;
  void onStepEnd() override;
  void onDrawGui(engine::Canvas& c) override;
  std::string text;
  std::function<void(engine::Game&)> action;
  double w = 600, h = 150;  // the button's box, centred on (x, y)
  engine::Rect box() const;
};

// "See Leaderbaord": the weekly world list.
class Button_Leadeboard_see : public Leaderboard_button {
 public:
  void onCreate() override;
};
// "Add +1": one point.
class Button_Leadeboard_add : public Leaderboard_button {
 public:
  void onCreate() override;
};
// "Back": the main menu.
class Button_Leadeboard_backmenu : public Leaderboard_button {
 public:
  void onCreate() override;
};
// Opens the screen once signed in to the backend, else says "Login first".
// On the main menu: a round button with the leaderboard's trophy and its
// name under it, in the corner across from the sound switch.
class Button_Leadeboard_goto : public Leaderboard_button {
 public:
  static constexpr double kSize = 120;
  void onCreate() override;
  void onDrawGui(engine::Canvas& c) override;
};

// True in development builds, the only ones that offer "Add +1".
bool Leaderboard_developmentBuild();
// The screen's buttons, centred on x at the rows from y.
void Leaderboard_buildScreen(engine::Game& g, double x, double y);
