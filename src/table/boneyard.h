#pragma once
// The boneyard popup: every boneyard tile face down; the local player taps
// bones until a drawn tile can be played or the boneyard is empty.
#include <string>
#include <vector>

#include "rules/table.h"
#include "ui/popup.h"

class Dominoe_Boneyard_bone;

// The next tile a draw hands out under a fixed order of draws: the first code
// of ORDER still in the boneyard of T; "" when none is (or ORDER is empty).
std::string Dominoes_nextDraw(const rules::Table& t, const std::vector<std::string>& order);

class Dominoe_Boneyard : public Popup_system {
 public:
  void onCreate() override;
  void onStep() override;
  void onAlarm(int i) override;
  void onDrawGui(engine::Canvas& c) override;
  void onDestroy() override;

  std::vector<engine::Ref<Dominoe_Boneyard_bone>> backyard_list;
  double displayScale = 0.65;
  // Ends the drawing: no bone can be drawn any more, and the popup leaves.
  void finish();
  // 1 once the first wait is over (it slid in, or passed on an empty boneyard).
  bool released = false;
};

class Dominoe_Boneyard_bone : public engine::Entity {
 public:
  void onCreate() override;
  void onStep() override;
  void onDraw(engine::Canvas&) override {}  // screen space only
  void onDrawGui(engine::Canvas& c) override;

  std::string dominoe;
  bool going_out = false;
  bool canSelect = true;
  engine::Ref<Dominoe_Boneyard> popup;
  engine::Rect guiBox() const;
};
