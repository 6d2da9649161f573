#pragma once
// The stage screen: 24 stages of one rules variant, open up to the one after the
// highest stage won, and the one-time review request.
#include <string>

#include "engine/game.h"
#include "rules/table.h"
#include "ui/tween.h"

inline constexpr int kStageCount = 24;

// Draws the variant's badge and the screen's plaque and lays out the stages
// below it; offers the online visibility when the screen opens from a rules card.
class Dominoes_vsCPU_stage_controller : public engine::Entity {
 public:
  // The plaque the stages hang from (world units).
  static constexpr double kPlaqueWidth = 620, kPlaqueHeight = 130;

  void onCreate() override;
  void onDraw(engine::Canvas& c) override;
  void onDestroy() override;

  rules::Variant rules_indx = rules::Variant::Draw;
  int success = 0;
  // The variant's number font, for the stage numbers.
  engine::DigitFont digits;

  // The plaque's lower edge: the stages are placed from it.
  double bottom() const { return y + kPlaqueHeight / 2; }
};

// A stage button in the world. A press on an open stage (no popup open) deals the
// match and opens the play screen.
class Dominoes_vsCPU_stage : public engine::Entity {
 public:
  static constexpr double kScale = 0.5;

  void onCreate() override;
  void onStep() override;
  void onStepEnd() override;
  void onDraw(engine::Canvas& c) override;

  int level = 1;
  bool current = false;  // the next stage to win
  bool won = false;      // the stage is won already (a star on it)
  engine::Ref<Dominoes_vsCPU_stage_controller> controller;
  ui::TweenPhases tween;

  bool open() const { return frame == 1; }
  // The button's box in world units at its resting scale.
  engine::Rect box() const;
};

// The picture set and digit font of a variant's stages.
std::string Dominoes_stagePicture(rules::Variant rules);
std::string Dominoes_stageDigits(rules::Variant rules);
// True when DOMINOES_OPEN_STAGES=1: every stage open (for trying the ladder).
bool Dominoes_openStages();

// Asks for a review of the game once per installation ("file_review.txt").
void Review();
