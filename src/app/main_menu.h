#pragma once
// The main menu's buttons.
#include <string>

#include "engine/game.h"

// A wide menu button in screen space: its picture, an icon on the left and a
// label. A button that is not enabled is drawn at half opacity and does nothing.
class Menu_button : public engine::Entity {
 public:
  static constexpr double kWidth = 760, kHeight = 190;

  void onCreate() override;
  void onStepEnd() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;

  std::string label;
  int icon = 0;  // frame of "Menu_icon"
  bool enabled = true;

  engine::Rect box() const;

 protected:
  // A touch went down on the enabled button while no popup was open; the click has played.
  virtual void pressed() {}
};

// Versus the computer: the resume question when an unfinished match is on file,
// else the rules choice.
class Menu_vsCPU : public Menu_button {
 public:
  void onCreate() override;

 protected:
  void pressed() override;
};
