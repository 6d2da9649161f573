#pragma once
// Buttons that many screens share: the back button, the sound switch, and the
// digit font the play screen writes scores with.
#include <string>

#include "engine/game.h"

// The score digits: frames 0-9 of "Spr_number_game", one unit apart.
extern engine::DigitFont Font_Spr_number_game;

// The back button in the world. A touch that goes down on it (not while a popup
// is open) or the back key (even while one is open) plays the click and goes to
// `target`.
class RoomBack : public engine::Entity {
 public:
  // Drawn this wide (and as high as the picture's proportions give).
  static constexpr double kSize = 120;

  void onCreate() override;
  void onStepEnd() override;
  void onDraw(engine::Canvas& c) override;

  std::string target = "MainMenu";

 protected:
  // A touch went down on the button this frame, in its own space.
  virtual bool touched() const;
  // The button's box in its own space (a square of kSize before the picture exists).
  engine::Rect box() const;
  void drawButton(engine::Canvas& c) const;
};

// The same button in screen space, tested with isPressed_gui.
class RoomBack_gui : public RoomBack {
 public:
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override { drawButton(c); }

 protected:
  bool touched() const override;
};

// The sound switch in screen space: frame 1 while sound is on, 0 while off.
// A touch inside its box switches; switching on plays the click. It works
// while a popup is open too (it changes nothing on the screen).
class sound_gui : public engine::Entity {
 public:
  static constexpr double kSize = 120;

  void onCreate() override;
  void onStepEnd() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;

 private:
  engine::Rect box() const;
};
