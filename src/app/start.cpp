#include "app/start.h"

#include "backend/firebase.h"
#include "ui/sound_adapter.h"
#include "ui/utilities.h"

void Game_init::onCreate() {
  engine::Game& g = game();
  visible = false;
  if (!g.first<Firebase>()) g.create<Firebase>();
  Sound_Adapter_init(g);
  Screenshot_ensure(g);
  Firebase_Auth_signInAnonymously();
  alarm[0] = 1;
}

void Game_init::onAlarm(int i) {
  if (i == 0) game().goTo("MainMenu");
}
