#pragma once
// The list scaler: lines up a row of entities (the hand's tiles) along a line
// of fixed length, shrinks them together so they always fit, and eases them to
// their new places and sizes whenever the row changes.
#include <string>
#include <vector>

#include "engine/game.h"
#include "ui/list_fit.h"

class ListScaler : public engine::Entity {
 public:
  void onCreate() override;
  void onStep() override;

  std::string orientation = "H";
  double long_ = 0;  // "long": the length available
  double step = 0, sep = 0;
  int offset = 1;
  double maxSprScale = 1;
  std::vector<engine::Ref<engine::Entity>> list;  // the items, in order
  std::vector<double> list_x, list_y, list_scale;
  double K = 10;
  bool refresh_on = false;
  // For centred rows: the picture whose vertical origin offsets the start
  // ("" takes the first item's picture).
  std::string originSprite;

  // The targets for the items now in the list (dead items dropped first).
  void computeTargets();
};

// The scaler of each item, stored on the item side.
ListScaler* listScaler_owner(engine::Game& g, const engine::Entity& item);

ListScaler& ListScaler_create(engine::Game& g, double x, double y, const std::string& orientation,
                              double long_, double step, double sep, int offset, double maxSprScale,
                              std::vector<engine::Ref<engine::Entity>> list);
// Recomputes the targets and puts every item exactly there.
void ListScaler_set(ListScaler& s);
// Recomputes the targets and starts easing the items to them.
void ListScaler_refresh(ListScaler& s);
