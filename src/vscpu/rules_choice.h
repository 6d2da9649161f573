#pragma once
// The rules choice: one card per rules variant; a card leads to the stage screen
// of its variant.
#include "engine/game.h"
#include "table/effects.h"

// A rules card in screen space: the variant's picture, its name and a line on what
// sets it apart.
class Dominoes_vsCPU_rules : public engine::Entity {
 public:
  static constexpr double kWidth = 640, kHeight = 300;

  void onCreate() override;
  void onStepEnd() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;

  int rules_indx = 0;

  // The card's box in screen space.
  engine::Rect box() const;
};

// A rules card (picture, name and summary) centred on (x, y) at the scale.
void Dominoes_drawRulesCard(engine::Canvas& c, engine::Game& g, int rules, double x, double y,
                            double scale);

// The one-line summary of a rules variant ("" outside 0-2); the name is Dominoes_rulesName.
const char* Dominoes_rulesSummary(int rules);
