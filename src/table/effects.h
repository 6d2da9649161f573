#pragma once
// Table feedback: slide-in banners (match start, your turn, blocked), flying
// badges (pass, Fives points), falling +1/-1 markers; and the decorations
// (background, title lettering, spinning tile). Banners are not popups: the
// hand stays usable under them.
#include <string>
#include <vector>

#include "engine/game.h"
#include "rules/table.h"
#include "ui/tween.h"

class Dominoes_player;
class Game_vizual_feature;

// The name of a rules variant as the table and the ladder write it.
const char* Dominoes_rulesName(rules::Variant rules);
// Writes a text centred on (cx, cy) at the largest scale up to maxScale at
// which it fits a w x h box, broken at spaces onto more lines when that lets it
// stand larger.
void Dominoes_fitText(engine::Canvas& c, engine::Game& g, const std::string& text, double cx,
                      double cy, double w, double h, engine::Font font, engine::Colour colour,
                      double maxScale, double alpha = 1);

// --- slide-in banners ---------------------------------------------------
// Created at the common popup's start point (left of the screen), paused for a
// first wait (alarm 0), slides to the middle (1/5 of the way a frame), stays
// (alarm 1), then slides out to the right and is removed within 20 px of its
// exit point, running its user event 0 first.
class Game_vizual_inOut : public engine::Entity {
 public:
  void onCreate() override;
  void onStep() override;
  void onStepEnd() override;
  void onAlarm(int i) override;
  void onDrawGui(engine::Canvas& c) override;

  bool paused = true;
  bool exit_ = false;
  double goX = 0, goY = 0;
  double K = 5;
  double displayScale = 0.5;
  int firstWait = 1;  // frames before it starts to slide in
  int stayFrames = 30;
  std::string image;  // set when the first wait ends
  std::string label;  // words written on the banner
  engine::Colour labelColour = engine::colours::white;

  // Puts the banner at its start point, left of the screen by the width the
  // image will have at the display scale (1000 when unknown) + 100.
  void placeAtStart(const std::string& willShow);

 protected:
  // The first wait has ended: choose the image and start sliding in.
  virtual void shown();
  // Writes the label on the banner's band.
  void drawLabel(engine::Canvas& c);
  bool left_ = false;
};

// The match-start banner: scale 0.7, sound 13 at creation, shows the rules
// badge (rules_button, frame = the controller's rules) after its first wait.
class Game_start : public Game_vizual_inOut {
 public:
  void onCreate() override;
  void onDrawGui(engine::Canvas& c) override;

 protected:
  void shown() override;
};

// The your-turn banner: scale 1, a first wait of 30 frames, sound 7 when it
// shows; kept at a third of the screen height.
class Game_yourTurn : public Game_vizual_inOut {
 public:
  void onCreate() override;
  void onStep() override;

 protected:
  void shown() override;
};

// The blocked banner: block badges that stay at every seat, fading after 30
// frames; opens the count popup when it is removed.
class Game_blockedGame : public Game_vizual_inOut {
 public:
  void onCreate() override;
  void onAlarm(int i) override;
  void onUser(int n) override;

  std::vector<engine::Ref<Game_vizual_feature>> badges;  // the badges it keeps at the seats

 protected:
  void shown() override;
};

// --- flying badges ------------------------------------------------------
// 30 frames to the middle of the screen (1/10 a frame, scale toward 1), 60
// frames back to the start (scale back to startScale), then fading 0.05 a frame.
class Game_vizual_feature : public engine::Entity {
 public:
  void onCreate() override;
  void onStep() override;
  void onAlarm(int i) override;
  void onDraw(engine::Canvas&) override {}  // screen space only
  void onDrawGui(engine::Canvas& c) override;

  double startScale = 0.65;
  bool toCenter = true;
  bool alpha_out = false;
  double alpha_out_step = 0.05;
  double startX = 0, startY = 0;
  bool started_ = false;
  bool held = false;  // the flight is stopped, the badge stays where it is
  // Stops the flight: the badge stays where it is until fade() is called.
  void hold();
  void fade();
};

// The pass badge: start scale 0.4, sound 11.
class Game_block : public Game_vizual_feature {
 public:
  void onCreate() override;
};

// The Fives badge: frame (points / 5) - 1 set by the creator, sound 12.
class Game_addFives : public Game_vizual_feature {
 public:
  void onCreate() override;
  void onDrawGui(engine::Canvas& c) override;
};

// --- falling markers ----------------------------------------------------
// Hidden until its delay (alarm 0, set by the creator) runs out; then falls 3
// px and loses 0.05 opacity a frame, drawn after everything else.
class Game_vizual_one : public engine::Entity {
 public:
  void onCreate() override;
  void onAlarm(int i) override;
  void onStep() override;
  void onDraw(engine::Canvas&) override {}  // screen space only
  void onDrawEnd(engine::Canvas& c) override;

  engine::Ref<Dominoes_player> owner;
  double step_alpha = 0.05;
  double step_y = 3;
  bool shown = false;

 protected:
  virtual void appear() {}
};

class Game_onePlus : public Game_vizual_one {
 public:
  void onCreate() override;

 protected:
  void appear() override;  // sound 9
};

class Game_oneMinus : public Game_vizual_one {
 public:
  void onCreate() override;

 protected:
  void appear() override;  // sound 10
};

// --- decorations --------------------------------------------------------
// The backdrop stretched over the whole view, in the world, behind everything.
class background : public engine::Entity {
 public:
  void onCreate() override;
  void onDraw(engine::Canvas& c) override;
  std::string image = "background";
};

// The title lettering: its plaque at scale 0.75 with the game's name on it.
class Dominoes_Lettering : public engine::Entity {
 public:
  void onCreate() override;
  void onDraw(engine::Canvas&) override {}  // screen space only
  void onDrawGui(engine::Canvas& c) override;
  std::string text = "Домино";
};

// A tile that turns 1 degree a frame and shows a random face every 15 frames.
class Dominoes_smallAnimation : public engine::Entity {
 public:
  void onCreate() override;
  void onStep() override;
  void onAlarm(int i) override;
  void onDraw(engine::Canvas&) override {}  // screen space only
  void onDrawGui(engine::Canvas& c) override;

 private:
  unsigned rnd_ = 0x9E3779B9u;  // its own generator: decorations never move the game's deals
};
