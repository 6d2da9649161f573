#pragma once
// The advertising and analytics adapters. The ad network and the analytics
// service are outside components that this build does not carry; the adapters
// keep the game's side of the conversation (what is asked, and when) and log
// every call, so the moments are visible and testable on every system.
#include <string>

#include "engine/game.h"

// The advertising adapter, present from start-up for the whole run. On creation
// it initialises the ad network, registers the banner, interstitial and
// rewarded units (their ids on Android, empty texts elsewhere) and sets the
// child-directed treatment off. When the network reports it is ready (at once
// here) it creates the bottom banner and loads an interstitial and a rewarded ad.
class AdMob : public engine::Entity {
 public:
  void onCreate() override;
  void onAsync(const engine::AsyncEvent& e) override;

  // Shows the loaded interstitial, if any, then asks for the next one at once.
  void showInterstitial();

  bool initialised = false;
  bool bannerShown = false;
  bool interstitialLoaded = false;  // the network has one ready (never, without a network)
  int interstitialLoads = 0;        // loads asked for
  int interstitialsShown = 0;
  int rewardedLoads = 0;
  std::string bannerId, interstitialId, rewardedId;

 private:
  void loadInterstitial();
  void loadRewarded();
};
// The run's one AdMob (created on first use).
AdMob& AdMob_ensure(engine::Game& g);

// The analytics client, present from start-up: on Android it sets the build
// label and starts the service with the game and secret keys; elsewhere it does
// nothing. The game sends no events through it.
class GameAnalitycs : public engine::Entity {
 public:
  void onCreate() override;
  bool started = false;
};
GameAnalitycs& GameAnalitycs_ensure(engine::Game& g);

// Reports the screen's name to the backend's analytics.
void Analytics_setCurrentScreen(const std::string& screen);

// Creates both adapters, reports every screen start from now on and routes the
// table's interstitial hook to the advertising adapter. Safe to call again.
void Ads_startUp(engine::Game& g);
