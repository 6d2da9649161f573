#pragma once
// A short message near the bottom of the screen that fades by itself.
#include <string>

#include "engine/game.h"

// The message on show: a dark rounded band with white text, in screen space
// over everything, popups included. It is no popup: buttons keep working.
class Toast : public engine::Entity {
 public:
  // On show this many frames (about two seconds), the last kFadeFrames fading.
  static constexpr int kFrames = 60, kFadeFrames = 15;

  void onCreate() override;
  void onStep() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;

  std::string text;
  int left = kFrames;  // frames still to go
};

// Shows TEXT for about two seconds in screen space (a newer toast replaces an older one).
Toast& Toast_show(engine::Game& g, const std::string& text);
