#include "app/start.h"

#include "app/ads.h"
#include "app/blocked.h"
#include "backend/firebase.h"
#include "leaderboard/geo_location.h"
#include "leaderboard/local_notifications.h"
#include "leaderboard/online_points.h"
#include "leaderboard/points_popup.h"
#include "profile/profile_picture.h"
#include "profile/profile_record.h"
#include "profile/profile_sync.h"
#include "ui/buttons.h"
#include "ui/sound_adapter.h"
#include "ui/utilities.h"

void Game_init::onCreate() {
  engine::Game& g = game();
  visible = false;
  if (Font_Spr_number_game.sprite.empty())
    Font_Spr_number_game = {"Spr_number_game", "0123456789", 1};
  const bool firstTime = !g.first<Firebase>();
  if (firstTime) g.create<Firebase>();
  Sound_Adapter_init(g);
  Screenshot_ensure(g);
  Gallery_ensure(g);
  Profile_sync_ensure(g);
  Ads_startUp(g);
  // The flag is asked once a run; a second visit to the start screen does not ask again.
  if (firstTime) BlockGame_remote_ensure(g);
  // The score service's client, the country and the reminders, once a run.
  if (!g.first<OnlinePoints_controller>()) g.create<OnlinePoints_controller>();
  if (firstTime) {
    g.create<GeoLocation>();
    g.create<LocalNotifications>();
  }
  Leaderboard_installPointsHook();
  alarm[0] = 1;
}

void Game_init::onAlarm(int i) {
  if (i != 0) return;
  Firebase_Auth_signInAnonymously();
  game().goTo(Profile_exists() ? "MainMenu" : "FirstTimeOpen_loading");
}
