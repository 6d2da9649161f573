/*
 * Keeps the game's side of its advertising and analytics without a network behind it: requests
 * become log lines, counters and flags. Ads_startUp creates both adapters and connects the screen
 * and interstitial hooks to them. AdMob posts its own ready event on creation, and the first ad
 * loads are asked for when that event comes back through onAsync. From then on, each attempt to
 * show an interstitial asks for the next load.
 */
#include "app/ads.h"

#include "backend/firebase.h"
#include "config/settings.h"
#include "log/log.h"
#include "table/hooks.h"

namespace {

#if defined(__ANDROID__)
constexpr bool kAndroid = true;
#else
constexpr bool kAndroid = false;
#endif

// The unit ids are the configured ones on Android only; other systems register empty ids.
std::string unitId(const char* setting) {
  // Off Android the setting is not even read, so the logs there report empty ids.
  return kAndroid ? config::setting(setting) : std::string();
}

// Ids are not secret, but a log needs only whether one is there.
const char* described(const std::string& id) {
  return id.empty() ? "an empty id" : "its configured id";
}

}  // namespace

// ---------------------------------------------------------------- AdMob

void AdMob::onCreate() {
  persistent = true;
  visible = false;
  bannerId = unitId("AD_BANNER_ID");
  interstitialId = unitId("AD_INTERSTITIAL_ID");
  rewardedId = unitId("AD_REWARDED_ID");
  logging::info("AdMob", "initialise");
  logging::info("AdMob", std::string("banner unit registered with ") + described(bannerId));
  logging::info("AdMob",
                std::string("interstitial unit registered with ") + described(interstitialId));
  logging::info("AdMob", std::string("rewarded unit registered with ") + described(rewardedId));
  logging::info("AdMob", "child-directed treatment off");
  // No ad network here: its "initialised" report comes at once, at the next delivery point.
  engine::AsyncEvent ready;
  ready.kind = engine::AsyncEvent::Kind::Custom;
  ready.data = {{"type", "AdMob"}, {"event", "initialised"}};
  // The banner and the first loads wait for this event in onAsync, so they follow the same path as
  // a report from a network.
  game().async().post(std::move(ready));
}

void AdMob::onAsync(const engine::AsyncEvent& e) {
  // Other senders may post Custom events too, so the type field decides. The object check comes
  // first because value() needs a JSON object.
  if (e.kind != engine::AsyncEvent::Kind::Custom || !e.data.is_object() ||
      e.data.value("type", "") != "AdMob")
    return;
  const std::string event = e.data.value("event", "");
  if (event == "initialised") {
    // A repeated report must not ask for the first loads again.
    if (initialised) return;
    initialised = true;
    bannerShown = true;
    logging::info("AdMob", "banner created, standard size, bottom centre");
    loadInterstitial();
    loadRewarded();
  } else if (event == "interstitial_loaded") {
    interstitialLoaded = true;
  } else if (event == "rewarded_closed" || event == "rewarded_failed" ||
             event == "rewarded_earned") {
    if (event == "rewarded_earned") logging::info("AdMob", "User Earned Reward");
    // A rewarded ad that was closed, failed or earned is followed by a request for another.
    loadRewarded();
  }
}

void AdMob::showInterstitial() {
  if (interstitialLoaded) {
    // Cleared before the next request, so one loaded ad is shown once. Without an
    // interstitial_loaded event nothing is shown: after start-up and one call, interstitialLoads
    // is 2 and interstitialsShown is 0.
    interstitialLoaded = false;
    ++interstitialsShown;
    logging::info("AdMob", "interstitial shown");
  } else {
    logging::info("AdMob", "no interstitial loaded, nothing shown");
  }
  loadInterstitial();
}

void AdMob::loadInterstitial() {
  ++interstitialLoads;
  logging::info("AdMob", "interstitial load asked for");
}

void AdMob::loadRewarded() {
  ++rewardedLoads;
  logging::info("AdMob", "rewarded ad load asked for");
}

AdMob& AdMob_ensure(engine::Game& g) {
  if (AdMob* a = g.first<AdMob>()) return *a;
  return g.create<AdMob>();
}

// ---------------------------------------------------------------- analytics

void GameAnalitycs::onCreate() {
  persistent = true;
  visible = false;
  if (!kAndroid) {
    logging::info("GameAnalitycs", "not on Android, the analytics client is not started");
    return;
  }
  // The keys go to the client only; they are never written to a log.
  const bool keys = !config::setting("ANALYTICS_GAME_KEY").empty() &&
                    !config::setting("ANALYTICS_SECRET_KEY").empty();
  logging::info("GameAnalitycs", std::string("build android 1.0.0, initialise ") +
                                     (keys ? "with the configured keys" : "without keys"));
  // True only on Android with both keys set; one missing key leaves it false.
  started = keys;
}

GameAnalitycs& GameAnalitycs_ensure(engine::Game& g) {
  if (GameAnalitycs* a = g.first<GameAnalitycs>()) return *a;
  return g.create<GameAnalitycs>();
}

void Analytics_setCurrentScreen(const std::string& screen) {
  Firebase_Analytics_setCurrentScreen(screen);
}

void Ads_startUp(engine::Game& g) {
  // An existing AdMob stands for the whole start-up. Calling AdMob_ensure before this function
  // would therefore leave out the analytics adapter and both hooks.
  if (g.first<AdMob>()) return;  // once a run: the screen hook must not be added twice
  AdMob_ensure(g);
  GameAnalitycs_ensure(g);
  g.onScreenStart([](const std::string& name) { Analytics_setCurrentScreen(name); });
  // The adapter is looked up at each call, so the hook holds no reference to an entity.
  Dominoes_interstitialHook = [](engine::Game& game) { AdMob_ensure(game).showInterstitial(); };
}
