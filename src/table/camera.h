#pragma once
// The table camera: eases the view to fit the laid tiles with a margin,
// never closer than 760 x 760.
#include "engine/game.h"

inline constexpr double kCameraMargin = 250;
inline constexpr double kCameraMinimum = 760;

class Dominoes_camera : public engine::Entity {
 public:
  void onCreate() override;
  void onStep() override;
  void onUser(int n) override;  // 0: fit

  double cam_x = 0, cam_y = 0, cam_w = kCameraMinimum, cam_h = kCameraMinimum;
  bool moving = false;
  // The view's current centre and size as this camera last set them.
  double view_x = 0, view_y = 0, view_w = 0, view_h = 0;
};

// Asks the camera to fit the laid tiles (nothing without a camera).
void Dominoes_camera_fit(engine::Game& g);
