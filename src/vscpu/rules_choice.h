#pragma once
// The rules choice: one card per rules variant; a card leads to the stage screen
// of its variant.
#include "engine/game.h"
#include "rules/table.h"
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

  rules::Variant rules_indx = rules::Variant::Draw;

  // The card's box in screen space.
  engine::Rect box() const;
};

// The opponent switch in screen space: the usual computer on the left half, the
// strong one on the right. A press on a half (no popup open) chooses it, keeps
// it in the profile ("strong") and sets vsCPU_strong.
class Dominoes_vsCPU_opponent : public engine::Entity {
 public:
  static constexpr double kWidth = 880, kHeight = 120;

  void onCreate() override;
  void onStep() override;
  void onStepEnd() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;

  bool strong = false;
  double knob = 0;  // where the knob is: 0 over the usual half, 1 over the strong one

  // A half's box in screen space (strong: the right one).
  engine::Rect half(bool strongHalf) const;
};

// "Обычный соперник" or "Сильный соперник".
const char* Dominoes_opponentName(bool strong);
// The opponent's knob with its name, centred on (x, y) at the scale.
void Dominoes_drawOpponent(engine::Canvas& c, engine::Game& g, bool strong, double x, double y,
                           double scale, double alpha = 1);

// A rules card (picture, name and summary) centred on (x, y) at the scale.
void Dominoes_drawRulesCard(engine::Canvas& c, engine::Game& g, rules::Variant rules, double x,
                            double y, double scale);

// The one-line summary of a rules variant ("" outside 0-2); the name is Dominoes_rulesName.
const char* Dominoes_rulesSummary(rules::Variant rules);
