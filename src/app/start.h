#pragma once
// Start-up: the services that live for the whole run, then the main menu.
#include "engine/game.h"

// Creates the backend entity (once per run), the sound adapter and the screenshot
// key, asks for anonymous sign-in and, one frame later, opens the main menu. It
// does not wait for the sign-in: only the online entry needs it.
class Game_init : public engine::Entity {
 public:
  void onCreate() override;
  void onAlarm(int i) override;
};
