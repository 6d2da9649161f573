#pragma once
// Scroll lists: row entities inside a fixed rectangle, laid out at a fixed
// step along one axis, dragged by the finger and eased to any position. Rows
// trail the list with an easing of their own and may carry sub-rows. `Scroll`
// lives in the world, `Scroll_GUI` in screen space; they behave the same.
#include <string>
#include <vector>

#include "engine/game.h"
#include "ui/layer_cache.h"
#include "ui/scroll_fit.h"

class Scroll_base;

// What every row (and every item inside a row) is.
class Scroll_parent_GUI : public engine::Entity {
 public:
  void onStep() override;
  void onDestroy() override;
  // Rows draw only through their list (clipped), never on the engine's own pass.
  void onDraw(engine::Canvas& c) override;
  void onDrawGui(engine::Canvas& c) override;

  engine::Ref<engine::Entity> owner;  // the list or the row holding it
  int ind = 0;
  engine::Ref<Scroll_base> master;
  // Laid-out offset from the owner's top-left corner with the list at 0 (for
  // items: their fixed offset inside the row).
  double Xstart = 0, Ystart = 0;
  double go = 0;
  bool going = false;
  double Xdraw = 0, Ydraw = 0;  // relative to the master's top-left corner
  bool draw = false;
  std::vector<engine::Ref<Scroll_parent_GUI>> list;  // sub-rows, owned
  bool placed = false;                               // has had a target once

  // Draws the row at (x, y) in the space's units; the default draws its sprite there.
  virtual void drawRow(engine::Canvas& c, double x, double y);
  // Follow the owner: new target, draw position, sub-rows.
  void follow();
  // Draw self and sub-rows with `draw` raised.
  void paint(engine::Canvas& c);
  // Places sub-rows at their offsets, one layer above.
  void layoutSubRows();

 protected:
  virtual bool inScreenSpace() const = 0;
};

class Scroll_holder : public Scroll_parent_GUI {
 protected:
  bool inScreenSpace() const override { return false; }
};
class Scroll_holder_GUI : public Scroll_parent_GUI {
 public:
  void onStepBegin() override;  // goes as soon as its owner is gone
 protected:
  bool inScreenSpace() const override { return true; }
};
// A fixed item inside a row: keeps its offset and draws its picture.
class Scroll_Item_GUI : public Scroll_holder_GUI {};

class Scroll_base : public engine::Entity {
 public:
  void onStep() override;
  void onDestroy() override;

  double width = 0, heigth = 0;
  std::vector<engine::Ref<Scroll_parent_GUI>> list;  // rows, owned
  std::string V_H = "V";
  double Holder_step = 0, sep = 0, Step = 0, length = 0, move_lenght = 0;
  double pixels = 0, pixels_transfer = 0;
  bool pressed = false;
  int press_steps = 0;
  double dragging_abs = 0;
  engine::Ref<Scroll_base> master;
  bool justCreated = true;
  // Lists behind an open popup take no new drags; a popup's own list sets this.
  bool insidePopup = false;
  // Opt-in: keep the drawn rows in an opaque canvas of this colour and redraw
  // them only when something moved or invalidate() was called (rows whose
  // look changes by itself must call it).
  bool cacheRows = false;
  engine::Colour background = engine::colours::black;
  void invalidate() { changed_ = true; }
  int repaints() const { return cache_.repaints(); }

  bool vertical() const { return V_H != "H"; }
  engine::Rect rect() const { return {x, y, width, heigth}; }
  void drawRows(engine::Canvas& c);
  virtual bool inScreenSpace() const = 0;

 private:
  void paintRows(engine::Canvas& c);
  int touchId_ = -1;
  double lastPos_ = 0;
  ui::LayerCache cache_;
  bool changed_ = true;  // since the last drawing
  double drawnX_ = 0, drawnY_ = 0;
};

class Scroll : public Scroll_base {
 public:
  void onDraw(engine::Canvas& c) override { drawRows(c); }
  bool inScreenSpace() const override { return false; }
};

class Scroll_GUI : public Scroll_base {
 public:
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override { drawRows(c); }
  bool inScreenSpace() const override { return true; }
};

// Makes a list one layer above depth (drawn over it), lays it out and returns it.
Scroll& Scroll_create(engine::Game& g, double left, double top, int depth, double width,
                      double height, std::vector<engine::Ref<Scroll_parent_GUI>> rows,
                      const std::string& V_H, double rowSize, double gap);
Scroll_GUI& Scroll_create_GUI(engine::Game& g, double left, double top, int depth, double width,
                              double height, std::vector<engine::Ref<Scroll_parent_GUI>> rows,
                              const std::string& V_H, double rowSize, double gap);
// Lays the list out again after rows were added, removed or replaced; brand-new
// rows appear at their places at once.
void Scroll_refresh(Scroll_base& s);
// Sets the target position, clamped to 0 ... move_lenght (0 when the rows fit).
void Scroll_moveToPixels(Scroll_base& s, double pos);
double Scroll_getPos(const Scroll_base& s);
void Scroll_callChildenMove(const std::vector<engine::Ref<Scroll_parent_GUI>>& rows);
void Scroll_draw_childs(engine::Canvas& c, const std::vector<engine::Ref<Scroll_parent_GUI>>& rows);
// Frees a list of rows: removes every row (and so its sub-rows) and empties it.
void Scroll_freeRows(std::vector<engine::Ref<Scroll_parent_GUI>>& rows);
