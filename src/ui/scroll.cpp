/*
 * Runs draggable lists of row entities: it places the rows, follows a finger, eases the motion and
 * draws within the list's rectangle. Scroll_refresh computes the row offsets and the scroll range,
 * so it has to run after rows or sizes change. A drag moves only the target, pixels; the list
 * eases pixels_transfer towards it, each such change gives the rows new targets through follow,
 * and the rows then ease to those in their own steps. Drawing starts at the list that is its own
 * master and goes down through paint.
 */
#include "ui/scroll.h"

#include <cmath>

#include "ui/popup.h"

namespace {

// Step, length and move_lenght stay 0 in this copy, so clamp would return 0 until layout has run;
// ease needs only the two positions.
ui::ScrollFit fitOf(const Scroll_base& s) {
  ui::ScrollFit f;
  f.vertical = s.vertical();
  f.width = s.width;
  f.heigth = s.heigth;
  f.Holder_step = s.Holder_step;
  f.sep = s.sep;
  f.pixels = s.pixels;
  f.pixels_transfer = s.pixels_transfer;
  return f;
}

template <class L>
L& makeList(engine::Game& g, double left, double top, int depth, double width, double height,
            std::vector<engine::Ref<Scroll_parent_GUI>> rows, const std::string& V_H,
            double rowSize, double gap) {
  L& s = g.createAt<L>(left, top);
  s.depth = depth - 1;
  s.width = width;
  s.heigth = height;
  s.list = std::move(rows);
  s.V_H =
      std::string(V_H == "H" ? "H" : "V");  // (a move: g++ 12 warns falsely on char* assignment)
  s.Holder_step = rowSize;
  s.sep = gap;
  // Being its own master lets the list draw itself, since drawRows returns at once for any other.
  // The refresh comes last because it reads the sizes, rows and direction set above.
  s.master = &s;
  Scroll_refresh(s);
  return s;
}

}  // namespace

// ---------------------------------------------------------------- rows

void Scroll_parent_GUI::onDraw(engine::Canvas&) {}
void Scroll_parent_GUI::onDrawGui(engine::Canvas&) {}

void Scroll_parent_GUI::drawRow(engine::Canvas& c, double px, double py) {
  if (!sprite.empty()) c.sprite(sprite, frame, px, py, scaleX, scaleY, angle, colour, alpha);
}

void Scroll_parent_GUI::paint(engine::Canvas& c) {
  // Hiding a row hides its sub-rows too, as they are painted only from here.
  if (!visible) return;
  draw = true;
  Scroll_base* m = master.get();
  drawRow(c, (m ? m->x : 0) + Xdraw, (m ? m->y : 0) + Ydraw);
  Scroll_draw_childs(c, list);
  draw = false;
}

void Scroll_parent_GUI::layoutSubRows() {
  for (auto& r : list)
    if (Scroll_parent_GUI* s = r.get()) {
      // Owner and master must be set before follow runs: it does nothing without an owner and
      // measures the draw offsets from the master.
      s->owner = this;
      s->master = master;
      s->depth = depth - 1;
      s->layoutSubRows();
    }
  Scroll_callChildenMove(list);
}

void Scroll_parent_GUI::follow() {
  Scroll_base* m = master.get();
  engine::Entity* o = owner.get();
  if (!o) return;
  if (auto* l = dynamic_cast<Scroll_base*>(o)) {
    // With the list at y 100, a row at Ystart 180 and pixels_transfer 50, the target is 230.
    // Across the axis the row takes its place at once, without easing.
    const double along = (l->vertical() ? l->y + Ystart : l->x + Xstart) - l->pixels_transfer;
    go = along;
    if (l->vertical())
      x = l->x + Xstart;
    else
      y = l->y + Ystart;
    // The first target is taken directly, so a new row doesn't slide in from where it was created;
    // later targets are eased to.
    if (!placed) {
      (l->vertical() ? y : x) = go;
      placed = true;
    }
    going = true;
  } else {
    // A sub-row rides on its row at a fixed offset.
    x = o->x + Xstart;
    y = o->y + Ystart;
    going = false;
    placed = true;
  }
  Xdraw = x - (m ? m->x : 0);
  Ydraw = y - (m ? m->y : 0);
  if (m) m->invalidate();
  Scroll_callChildenMove(list);
}

void Scroll_parent_GUI::onStep() {
  if (!going) return;
  auto* l = dynamic_cast<Scroll_base*>(owner.get());
  if (!l) {
    going = false;
    return;
  }
  double& pos = l->vertical() ? y : x;
  // Within 0.2 px the row snaps to its target and stops, so a resting list no longer invalidates
  // its drawing each frame.
  if (!ui::scrollRow_ease(pos, go)) {
    pos = go;
    going = false;
  }
  Scroll_base* m = master.get();
  Xdraw = x - (m ? m->x : 0);
  Ydraw = y - (m ? m->y : 0);
  if (m) m->invalidate();
  Scroll_callChildenMove(list);
}

void Scroll_parent_GUI::onDestroy() {
  Scroll_freeRows(list);
}

void Scroll_holder_GUI::onStepBegin() {
  // An id that is set but no longer resolves means the owner is gone; a row that never had an
  // owner stays.
  if (owner.id() != engine::kNone && !owner) destroy();
}

// ---------------------------------------------------------------- lists

void Scroll_base::onStep() {
  engine::Game& g = game();
  const auto& in = g.input();
  auto along = [&](const engine::Touch& t) {
    const double px = inScreenSpace() ? t.guiX : t.worldX;
    const double py = inScreenSpace() ? t.guiY : t.worldY;
    return vertical() ? py : px;
  };
  // A list behind a popup takes no new drags; one inside a popup is drawn above it.
  const bool blocked = !in.downs().empty() && !insidePopup && Popup_isOn(g) > 0;
  if (!blocked)
    for (const auto& t : in.downs()) {
      const double px = inScreenSpace() ? t.guiX : t.worldX;
      const double py = inScreenSpace() ? t.guiY : t.worldY;
      Scroll_base* m = master.get();
      // A nested list can be pressed only where its master's rectangle shows it.
      if (rect().contains(px, py) && (!m || m == this || m->rect().contains(px, py))) {
        pressed = true;
        press_steps = 0;
        dragging_abs = 0;
        touchId_ = t.id;
        lastPos_ = along(t);
        break;
      }
    }
  if (pressed) {
    const engine::Touch* held = nullptr;
    for (const auto& t : in.touches())
      if (t.id == touchId_) held = &t;
    if (held) {
      ++press_steps;
      const double now = along(*held);
      const double d = now - lastPos_;
      // Distances add up regardless of direction: 10 px down and 10 px back give 20, though the
      // list is back where it began.
      dragging_abs += std::fabs(d);
      // The sign is reversed so that the content follows the finger: moving 30 px up raises pixels
      // by 30. As lastPos_ advances even while the target is clamped, turning back at an end takes
      // effect immediately.
      Scroll_moveToPixels(*this, pixels - d);
      lastPos_ = now;
    } else {
      pressed = false;  // no flinging: the list settles at the last target
      touchId_ = -1;
    }
  }
  ui::ScrollFit f = fitOf(*this);
  if (f.ease()) {
    pixels_transfer = f.pixels_transfer;
    Scroll_callChildenMove(list);
  }
}

void Scroll_base::onDestroy() {
  Scroll_freeRows(list);
}

void Scroll_base::drawRows(engine::Canvas& c) {
  if (master.get() != this) return;  // a nested list draws through its master
  if (cacheRows && background.a == 255) {
    if (x != drawnX_ || y != drawnY_) changed_ = true;
    drawnX_ = x;
    drawnY_ = y;
    if (!changed_) {
      // At rest: one copy of the rows as last painted (painted again once after moving).
      cache_.draw(c, game(), x, y, width, heigth, background,
                  [&](engine::Canvas& cc) { paintRows(cc); });
      return;
    }
    // Moving: drawn straight through, as painting the canvas too would only add a copy.
    changed_ = false;
    cache_.invalidate();
    // A plain fill: far cheaper in software than the canvas's anti-aliased shapes.
    const engine::Point a = c.transform().apply(x, y),
                        b = c.transform().apply(x + width, y + heigth);
    // SDL fills in the renderer's own coordinates, hence the transformed corners; the minimum and
    // absolute difference keep the size positive even if the transform flips an axis.
    const SDL_FRect r{float(std::min(a.x, b.x)), float(std::min(a.y, b.y)),
                      float(std::fabs(b.x - a.x)), float(std::fabs(b.y - a.y))};
    SDL_SetRenderDrawBlendMode(c.renderer(), SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(c.renderer(), background.r, background.g, background.b, 255);
    SDL_RenderFillRectF(c.renderer(), &r);
    SDL_SetRenderDrawBlendMode(c.renderer(), SDL_BLENDMODE_BLEND);
  }
  c.clip(rect());
  paintRows(c);
  c.noClip();
}

void Scroll_base::paintRows(engine::Canvas& c) {
  // The extra step above the top keeps a partly scrolled-off row: with y 100, Holder_step 80 and
  // sep 10, rows from position 10 on are painted.
  const double lo = (vertical() ? y : x) - Holder_step - sep;
  const double hi = vertical() ? y + heigth : x + width;
  for (auto& r : list)
    if (Scroll_parent_GUI* row = r.get()) {
      const double pos = vertical() ? row->y : row->x;
      if (pos < lo || pos > hi) continue;  // wholly outside: cut off anyway
      row->paint(c);
    }
}

Scroll& Scroll_create(engine::Game& g, double left, double top, int depth, double width,
                      double height, std::vector<engine::Ref<Scroll_parent_GUI>> rows,
                      const std::string& V_H, double rowSize, double gap) {
  return makeList<Scroll>(g, left, top, depth, width, height, std::move(rows), V_H, rowSize, gap);
}

Scroll_GUI& Scroll_create_GUI(engine::Game& g, double left, double top, int depth, double width,
                              double height, std::vector<engine::Ref<Scroll_parent_GUI>> rows,
                              const std::string& V_H, double rowSize, double gap) {
  return makeList<Scroll_GUI>(g, left, top, depth, width, height, std::move(rows), V_H, rowSize,
                              gap);
}

void Scroll_refresh(Scroll_base& s) {
  // Rows removed by their owners drop out of the list.
  std::erase_if(s.list, [](const engine::Ref<Scroll_parent_GUI>& r) { return !r; });
  ui::ScrollFit f = fitOf(s);
  f.layout(static_cast<int>(s.list.size()));
  s.Step = f.Step;
  s.length = f.length;
  s.move_lenght = f.move_lenght;
  // Five rows of 80 with a gap of 10 are 440 long; in a height of 300 the range is 140, so a
  // target of 200 drops to 140. The shown position is left alone and eases there. An empty list
  // gives a negative range and a target of 0.
  s.pixels = f.clamp(s.pixels);
  for (size_t i = 0; i < s.list.size(); ++i) {
    Scroll_parent_GUI& row = *s.list[i];
    const double start = static_cast<double>(i) * s.Step;
    row.Xstart = s.vertical() ? 0 : start;
    row.Ystart = s.vertical() ? start : 0;
    if (s.justCreated) row.placed = false;  // first layout: every row at its place at once
    row.owner = &s;
    row.ind = static_cast<int>(i);
    row.master = s.master;
    row.depth = s.depth - 1;
    // Needs the offsets, owner and master assigned above. Rows already placed ease to their new
    // slots.
    row.follow();
    row.layoutSubRows();
  }
  s.justCreated = false;
  s.invalidate();
}

void Scroll_moveToPixels(Scroll_base& s, double pos) {
  ui::ScrollFit f = fitOf(s);
  f.layout(static_cast<int>(s.list.size()));
  // The limits are those of the last Scroll_refresh, so rows added since then don't extend the
  // range yet.
  f.Step = s.Step, f.length = s.length, f.move_lenght = s.move_lenght;
  s.pixels = f.clamp(pos);
}

double Scroll_getPos(const Scroll_base& s) {
  // This is the target, which the shown position may still be easing towards.
  return s.pixels;
}

void Scroll_callChildenMove(const std::vector<engine::Ref<Scroll_parent_GUI>>& rows) {
  for (const auto& r : rows)
    if (Scroll_parent_GUI* row = r.get()) row->follow();
}

void Scroll_draw_childs(engine::Canvas& c,
                        const std::vector<engine::Ref<Scroll_parent_GUI>>& rows) {
  for (const auto& r : rows)
    if (Scroll_parent_GUI* row = r.get()) row->paint(c);
}

void Scroll_freeRows(std::vector<engine::Ref<Scroll_parent_GUI>>& rows) {
  // Destroying a row frees its sub-rows through its own onDestroy, so whole trees go; references
  // already empty are skipped.
  for (auto& r : rows)
    if (Scroll_parent_GUI* row = r.get()) row->destroy();
  rows.clear();
}
