/*
 * Keeps one scaler entity whose fit turns an anchor, an alignment and a mode into the world
 * rectangle held in the engine's view. The setters change the fit and then run user event 0, which
 * recomputes the size and goes on to event 1, which places the corner; a plain move needs event 1
 * alone. A change of window size is noticed at the start of a step and refits both the
 * screen-space layer and the view. The edge getters and the coordinate conversions read the
 * engine's view directly, so they need no scaler.
 */
#include "ui/view_scaler.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "log/log.h"

std::function<void(double, double)> ViewScaler::onViewSize;

void ViewScaler::onCreate() {
  fit.fixed = "customW";
  fit.fixed_value = engine::kContentWidth / 2;
  fit.K_WH = engine::kUnset;
}

void ViewScaler::onUser(int n) {
  engine::Game& g = game();
  engine::View& v = g.view();
  if (n == 0) {
    // A port size set on the view, as window_set_size does, takes precedence over the window's own
    // size.
    double dw = v.portW > 0 ? v.portW : g.windowWidth();
    double dh = v.portH > 0 ? v.portH : g.windowHeight();
    // Recorded before the fit can fail, so an unknown mode is not tried and logged again on each
    // step while the window keeps its size.
    seenW = g.windowWidth();
    seenH = g.windowHeight();
    v.enabled = true;
    visible = true;
    if (!fit.refresh(dw, dh, engine::kContentWidth, engine::kContentHeight)) {
      ++errors;
      logging::error("ScalerError", "fixed wrong value");
      return;
    }
    v.w = fit.W;
    v.h = fit.H;
    onUser(1);
  } else if (n == 1) {
    v.x = fit.left();
    v.y = fit.top();
    if (onViewSize) onViewSize(fit.W, fit.H);
  }
}

void ViewScaler::onStepBegin() {
  engine::Game& g = game();
  if (g.windowWidth() == seenW && g.windowHeight() == seenH) return;
  // The screen-space layer keeps the whole screen content in view at the new aspect.
  ui::ViewFit gui;
  gui.fixed = "safeZone";
  gui.W = engine::kContentWidth;
  gui.H = engine::kContentHeight;
  if (gui.refresh(g.windowWidth(), g.windowHeight(), engine::kContentWidth, engine::kContentHeight))
    g.setGuiSize(gui.W, gui.H);
  onUser(0);
}

ViewScaler* ViewScaler_Tolvek(engine::Game& g) {
  return g.first<ViewScaler>();
}

namespace {

// The mode setters come through here and so create the scaler on first use; move, resize, align
// and refresh do nothing when there is none.
ViewScaler& scaler(engine::Game& g) {
  if (ViewScaler* s = g.first<ViewScaler>()) return *s;
  return g.create<ViewScaler>();
}

void setUp(engine::Game& g, double x, double y, int h, int v, const char* mode, double value,
           bool setValue) {
  ViewScaler& s = scaler(g);
  s.fit.x = x;
  s.fit.y = y;
  s.fit.alignH = h;
  s.fit.alignV = v;
  s.fit.fixed = mode;
  // The modes without a value of their own leave the previous fixed_value in place.
  if (setValue) s.fit.fixed_value = value;
  s.onUser(0);
}

}  // namespace

void ViewScaler_roomWidth(engine::Game& g) {
  setUp(g, 0, 0, 0, 0, "roomW", 0, false);
}
void ViewScaler_roomHeight(engine::Game& g) {
  setUp(g, 0, 0, 0, 0, "roomH", 0, false);
}

void ViewScaler_customWidth(engine::Game& g, double x, double y, int alignH, int alignV,
                            double width) {
  setUp(g, x, y, alignH, alignV, "customW", width, true);
}

void ViewScaler_customHeight(engine::Game& g, double x, double y, int alignH, int alignV,
                             double height) {
  setUp(g, x, y, alignH, alignV, "customH", height, true);
}

void ViewScaler_customSafeZone(engine::Game& g, double x, double y, double width, double height) {
  ViewScaler& s = scaler(g);
  // The zone fields are overwritten along with W and H because refitting starts from the stored
  // zone; an earlier zone left there would win over the new size.
  s.fit.W = s.fit.zoneW = width;
  s.fit.H = s.fit.zoneH = height;
  setUp(g, x, y, 1, 1, "safeZone", 0, false);
}

void ViewScaler_roomSafeZone(engine::Game& g) {
  ViewScaler_customSafeZone(g, engine::kContentWidth / 2, engine::kContentHeight / 2,
                            engine::kContentWidth, engine::kContentHeight);
}

void ViewScaler_refresh(engine::Game& g) {
  if (ViewScaler* s = g.first<ViewScaler>()) s->onUser(0);
}

void ViewScaler_move(engine::Game& g, double x, double y) {
  if (ViewScaler* s = g.first<ViewScaler>()) {
    s->fit.x = x;
    s->fit.y = y;
    // Size and offsets do not depend on the anchor, so placing the corner is enough.
    s->onUser(1);
  }
}

void ViewScaler_resize(engine::Game& g, double value) {
  if (ViewScaler* s = g.first<ViewScaler>()) {
    s->fit.fixed_value = value;
    s->onUser(0);
  }
}

void ViewScaler_align(engine::Game& g, int alignH, int alignV) {
  if (ViewScaler* s = g.first<ViewScaler>()) {
    s->fit.alignH = alignH;
    s->fit.alignV = alignV;
    // Event 1 only reads the stored offsets, so a new alignment needs the full refit.
    s->onUser(0);
  }
}

// Gives the anchor, which is the left edge only when the horizontal offset is 0; 0 without a
// scaler.
double ViewScaler_getX(engine::Game& g) {
  ViewScaler* s = g.first<ViewScaler>();
  return s ? s->fit.x : 0;
}
double ViewScaler_getY(engine::Game& g) {
  ViewScaler* s = g.first<ViewScaler>();
  return s ? s->fit.y : 0;
}
double ViewScaler_getFixedValue(engine::Game& g) {
  ViewScaler* s = g.first<ViewScaler>();
  return s ? s->fit.fixed_value : 0;
}

double ViewScaler_getLeft(const engine::Game& g) {
  return g.view().x;
}
double ViewScaler_getTop(const engine::Game& g) {
  return g.view().y;
}
double ViewScaler_getRight(const engine::Game& g) {
  return g.view().x + g.view().w;
}
double ViewScaler_getBottom(const engine::Game& g) {
  return g.view().y + g.view().h;
}
double ViewScaler_getWidth(const engine::Game& g) {
  return g.view().w;
}
double ViewScaler_getHeight(const engine::Game& g) {
  return g.view().h;
}
double ViewScaler_getCenter(const engine::Game& g) {
  return g.view().x + g.view().w / 2;
}
double ViewScaler_getMiddle(const engine::Game& g) {
  return g.view().y + g.view().h / 2;
}

// Scales the share of the screen-space width to the view's width. With the view at x 100 and 400
// wide on a layer 800 wide, sx 200 gives 100 + 200 / 800 * 400 = 200. X_toGUI is the inverse, so
// both sizes must be non-zero.
double X_fromGUI(const engine::Game& g, double sx) {
  return g.view().x + sx / g.guiWidth() * g.view().w;
}
double Y_fromGUI(const engine::Game& g, double sy) {
  return g.view().y + sy / g.guiHeight() * g.view().h;
}
double X_toGUI(const engine::Game& g, double wx) {
  return (wx - g.view().x) / g.view().w * g.guiWidth();
}
double Y_toGUI(const engine::Game& g, double wy) {
  return (wy - g.view().y) / g.view().h * g.guiHeight();
}

double mouse_gui_x(const engine::Game& g) {
  return g.input().firstGui().x;
}
double mouse_gui_y(const engine::Game& g) {
  return g.input().firstGui().y;
}

void ViewScaler_fitScreen(engine::Game& g) {
  // A fresh scaler: the old one may carry a zoom from the screen before.
  for (ViewScaler* s : g.all<ViewScaler>()) s->destroy();
  ViewScaler_roomSafeZone(g);
  // With the layer the same size as the view, one screen-space unit equals one world unit until
  // either is resized.
  g.setGuiSize(g.view().w, g.view().h);
}

void ViewScaler_controller::onCreate() {
  ViewScaler_fitScreen(game());
}

bool window_set_size(engine::Game& g, const std::string& json) {
  // With exceptions turned off, malformed text yields a discarded value, which the object test
  // below rejects.
  auto j = nlohmann::json::parse(json, nullptr, false);
  if (!j.is_object()) return false;
  double n[4];
  const char* keys[4] = {"w", "h", "x", "y"};
  for (int i = 0; i < 4; ++i) {
    if (!j.contains(keys[i]) || !j[keys[i]].is_number()) return false;
    n[i] = j[keys[i]].get<double>();
    // Read as a double first: a huge number must not overflow into an int.
    if (!(std::fabs(n[i]) <= 1e6)) return false;
  }
  const int w = static_cast<int>(n[0]), h = static_cast<int>(n[1]);
  // Tested after truncation, so a width of 0.5 becomes 0 and is refused. Nothing has been changed
  // up to this point.
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
  engine::View& v = g.view();
  v.portX = 0;
  v.portY = 0;
  v.portW = w;
  v.portH = h;
  // Without a renderer there is no window to position, but the port and the size are still
  // applied.
  if (SDL_Window* win = g.renderer() ? SDL_RenderGetWindow(g.renderer()) : nullptr)
    SDL_SetWindowPosition(win, static_cast<int>(n[2]), static_cast<int>(n[3]));
  g.resizeWindow(w, h);
  return true;
}
