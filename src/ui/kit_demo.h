#pragma once
// The kit's demonstration screen: queued popups, a yes/no question, code entry
// with paste, waiting indicators, a scroll list of 50 rows, a popup with a list,
// and a row of tiles under a list scaler that grows and shrinks.
#include <functional>
#include <string>

#include "engine/game.h"
#include "ui/layer_cache.h"
#include "ui/list_scaler.h"
#include "ui/popup.h"
#include "ui/scroll.h"
#include "ui/tween.h"

namespace ui {

// A labelled screen-space button; ignores presses while any popup is open.
class KitButton : public engine::Entity {
 public:
  void onCreate() override;
  void onStepEnd() override;
  void onDraw(engine::Canvas&) override {}  // the picture gives the box; drawn in screen space
  void onDrawGui(engine::Canvas& c) override;
  std::string label;
  std::function<void()> onPress;
  double press = 0;  // brief glow after a press
  // The button as it looks at rest (the screen bakes it into its background).
  void drawFace(engine::Canvas& c, engine::Colour tint = engine::colours::white);
};

// The sound switch of the demo: shows and toggles the adapter's state.
class KitSoundSwitch : public engine::Entity {
 public:
  void onCreate() override;
  void onStepEnd() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override { drawSelf(c); }
};

// A row of the demo lists: a badge with its number, a name, a score and a tile.
class KitRow : public Scroll_holder_GUI {
 public:
  void onStepEnd() override;
  void drawRow(engine::Canvas& c, double x, double y) override;
  std::string name, value;
  int number = 0, a = 0, b = 0;
  double width = 900;
  bool lit = false;
};

// A tile of the list-scaler row, lying on its side.
class KitTile : public engine::Entity {
 public:
  void onCreate() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;
  int a = 0, b = 0;
};

class KitListPopup : public popup_scroll {
 public:
  void onCreate() override;
  void onStepEnd() override;
  void onDrawGui(engine::Canvas& c) override;
  int arrivals = 0;

 protected:
  void arrived() override;

 private:
  TweenPhases tween_;
};

// The screen's controller: builds everything, keeps the status line.
class KitDemo : public engine::Entity {
 public:
  static constexpr int kCodeEntered = 10;  // user event from the code popup
  void onCreate() override;
  void onAlarm(int i) override;
  void onUser(int n) override;
  void onDrawGui(engine::Canvas& c) override;
  // The baked background is copied over the whole window.
  bool coversFrame() const override { return background.ok(); }
  void paintBackground(engine::Canvas& c);

  std::string status = "Нажмите любую кнопку";
  engine::Ref<Scroll_GUI> list;
  engine::Ref<ListScaler> hand;
  engine::Ref<Popup_textBox_code> codePopup;
  engine::Ref<engine::Entity> waiting;
  LayerCache background;  // felt, titles, frames and buttons: painted once

  void queuePopups();
  void ask();
  void enterCode();
  void wait(bool old);
  void listPopup();
  void addTile();
  void removeTile();

 private:
  double bakedW_ = 0, bakedH_ = 0;
  unsigned rnd_ = 12345;
  int nextRnd(int n);
};

void buildKitDemo(engine::Game& g);

}  // namespace ui
