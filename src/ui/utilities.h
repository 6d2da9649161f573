#pragma once
// Small picture and input helpers shared by many screens, and the screenshot key.
#include <string>

#include "engine/game.h"

// True when a touch went down this frame inside the element's box in screen space.
bool isPressed_gui(const engine::Entity& e);
// True when the picture is one of the game's own built-in images; pictures
// loaded from files or addresses give false (only those are ever freed).
bool isSpriteNative(engine::Game& g, const std::string& picture);
// A new picture of width x height: the mask stretched to that size with the
// picture stretched over it, kept only where the mask is opaque; its origin is
// (originX, originY). The source picture is freed unless built-in. Returns the
// new picture's name ("" when either picture is unknown; nothing is freed then).
std::string sprite_mask_spr(engine::Game& g, const std::string& picture, int width, int height,
                            double originX, double originY, const std::string& mask);

// The P key saves the finished frame as "Screenshoot_" + n + ".png" in the data
// folder, n counting from 0 and continuing after the highest number already on
// file, so earlier shots are never overwritten and stay in order. Lives for the
// whole run.
class Screenshot : public engine::Entity {
 public:
  void onCreate() override;
  void onStep() override;
  void onDrawEnd(engine::Canvas& c) override;
  int n = 0;
  bool requested = false;
  std::string lastSaved;  // data-folder name of the last file written
};
Screenshot& Screenshot_ensure(engine::Game& g);
