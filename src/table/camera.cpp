/*
 * Eases the view toward a box around the laid tiles. A fit request only sets the target centre and
 * size, and each step then carries the view scaler a tenth of the remaining way until it can snap.
 * The view scaler holds the live view, and the view fields here are copies taken after each
 * change.
 */
#include "table/camera.h"

#include <algorithm>
#include <cmath>

#include "table/tiles.h"
#include "ui/view_scaler.h"

void Dominoes_camera::onCreate() {
  engine::Game& g = game();
  visible = false;
  cam_x = engine::kContentWidth / 2;
  cam_y = engine::kContentHeight / 2;
  cam_w = cam_h = kCameraMinimum;
  ViewScaler_customSafeZone(g, engine::kContentWidth / 2, engine::kContentHeight / 2,
                            engine::kContentWidth, engine::kContentHeight);
  g.setGuiSize(ViewScaler_getWidth(g), ViewScaler_getHeight(g));
  view_x = ViewScaler_getX(g);
  view_y = ViewScaler_getY(g);
  view_w = ViewScaler_getWidth(g);
  view_h = ViewScaler_getHeight(g);
}

void Dominoes_camera::onUser(int n) {
  if (n != 0) return;
  // The box always holds the point where the first tile of a round is laid.
  double left = engine::kContentWidth / 2, right = left;
  double top = engine::kContentHeight / 2, bottom = top;
  for (const Dominoe_game* t : game().all<Dominoe_game>()) {
    left = std::min(left, t->x);
    right = std::max(right, t->x);
    top = std::min(top, t->y);
    bottom = std::max(bottom, t->y);
  }
  cam_w = right - left + 2 * kCameraMargin;
  cam_h = bottom - top + 2 * kCameraMargin;
  cam_x = (left + right) / 2;
  // The centre is pulled a tenth toward zero: tiles centred on y 1000 give a target of 900.
  cam_y = (top + bottom) / 2 * 0.9;
  moving = true;
}

void Dominoes_camera::onStep() {
  if (!moving) return;
  engine::Game& g = game();
  double x = ViewScaler_getX(g), y = ViewScaler_getY(g);
  double w = ViewScaler_getWidth(g), h = ViewScaler_getHeight(g);
  const double dx = cam_x - x, dy = cam_y - y, dw = cam_w - w, dh = cam_h - h;
  // A gap of 100 shrinks to 90, then 81, and would not close by itself, so small gaps are snapped.
  if (std::fabs(dx) > 3 || std::fabs(dy) > 3 || std::fabs(dw) > 3 || std::fabs(dh) > 3) {
    x += dx / 10;
    y += dy / 10;
    w += dw / 10;
    h += dh / 10;
  } else {
    moving = false;
    x = cam_x;
    y = cam_y;
    w = cam_w;
    h = cam_h;
  }
  // One tile on the start point asks for only 500 x 500, twice the margin, so the floor applies.
  w = std::max(w, kCameraMinimum);
  h = std::max(h, kCameraMinimum);
  ViewScaler_customSafeZone(g, x, y, w, h);
  view_x = x;
  view_y = y;
  view_w = ViewScaler_getWidth(g);
  view_h = ViewScaler_getHeight(g);
}

void Dominoes_camera_fit(engine::Game& g) {
  if (Dominoes_camera* c = g.first<Dominoes_camera>()) c->onUser(0);
}
