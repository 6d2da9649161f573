#pragma once
// The view scaler: which part of the world the one view shows, so that a
// chosen area fits on any display, plus the conversions between world and
// screen space. One ViewScaler entity per screen; the operations create it on
// demand.
#include <functional>
#include <string>

#include "engine/game.h"
#include "ui/view_fit.h"

class ViewScaler : public engine::Entity {
 public:
  void onCreate() override;
  void onUser(int n) override;  // 0 refresh, 1 move
  // A window that changed size refits the screen-space layer and refreshes.
  void onStepBegin() override;

  ui::ViewFit fit;
  int errors = 0;            // refreshes refused for an unknown mode
  int seenW = 0, seenH = 0;  // window size at the last refresh
  // Handed the view size after every move (a platform extension may listen).
  static std::function<void(double w, double h)> onViewSize;
};

// The scaler of the current screen, or nullptr (the handle "ViewScaler_Tolvek").
ViewScaler* ViewScaler_Tolvek(engine::Game& g);

// Create the scaler when missing, set it up and refresh.
void ViewScaler_roomWidth(engine::Game& g);
void ViewScaler_roomHeight(engine::Game& g);
void ViewScaler_customWidth(engine::Game& g, double x, double y, int alignH, int alignV,
                            double width);
void ViewScaler_customHeight(engine::Game& g, double x, double y, int alignH, int alignV,
                             double height);
void ViewScaler_roomSafeZone(engine::Game& g);
void ViewScaler_customSafeZone(engine::Game& g, double x, double y, double width, double height);

// On the existing scaler; without one they do nothing (readers give 0).
void ViewScaler_refresh(engine::Game& g);
void ViewScaler_move(engine::Game& g, double x, double y);
void ViewScaler_resize(engine::Game& g, double value);
void ViewScaler_align(engine::Game& g, int alignH, int alignV);
double ViewScaler_getX(engine::Game& g);
double ViewScaler_getY(engine::Game& g);
double ViewScaler_getFixedValue(engine::Game& g);

// The view itself, in world units.
double ViewScaler_getLeft(const engine::Game& g);
double ViewScaler_getTop(const engine::Game& g);
double ViewScaler_getRight(const engine::Game& g);
double ViewScaler_getBottom(const engine::Game& g);
double ViewScaler_getWidth(const engine::Game& g);
double ViewScaler_getHeight(const engine::Game& g);
double ViewScaler_getCenter(const engine::Game& g);
double ViewScaler_getMiddle(const engine::Game& g);

// Screen space (GUI layer units) <-> world units through the current view.
double X_fromGUI(const engine::Game& g, double screenX);
double Y_fromGUI(const engine::Game& g, double screenY);
double X_toGUI(const engine::Game& g, double worldX);
double Y_toGUI(const engine::Game& g, double worldY);

// The first touch's position in screen space.
double mouse_gui_x(const engine::Game& g);
double mouse_gui_y(const engine::Game& g);

// Screen start: a fresh scaler fitting the whole screen content, and the
// screen-space layer sized to the view (one screen unit = one world unit).
class ViewScaler_controller : public engine::Entity {
 public:
  void onCreate() override;
};
// The same without an entity of its own.
void ViewScaler_fitScreen(engine::Game& g);

// For a host page that embeds the game: {"w","h","x","y"} sizes and places the
// window and its drawing surface. Anything else is ignored (false).
bool window_set_size(engine::Game& g, const std::string& json);
