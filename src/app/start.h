#pragma once
// Start-up: the services that live for the whole run, then the first screen.
#include "engine/game.h"

// Creates the run's services once (the backend, the sound adapter, the
// screenshot key, the picture picker, the profile node's owner, the ad and
// analytics adapters, the block-flag check, the score service's client, the
// country fetch and the local reminders). One frame later it asks for
// anonymous sign-in and opens the main menu when "myProfile.data" exists, else
// the first run. It never waits for the sign-in: only the online parts need it.
class Game_init : public engine::Entity {
 public:
  void onCreate() override;
  void onAlarm(int i) override;
};
