/*
 * Runs the two waits of the first run: init_wait looks for a sign-in at each step, and init_OK
 * then makes sure the profile node is on the backend. An attempt of init_OK goes from press to
 * ask, gets its answer in onAsync, and ends in finish or giveUp. One alarm repeats the ask while
 * the other limits the whole attempt, and waiting tells late alarms and answers that the attempt
 * is over.
 */
#include "app/first_run.h"

#include <algorithm>

#include "backend/firebase.h"
#include "log/log.h"
#include "nlohmann/json.hpp"
#include "profile/profile_sync.h"

namespace {

constexpr int kAskAlarm = 0, kGiveUpAlarm = 1;
constexpr int kFirstDelay = 30, kLongestDelay = 240;  // 1 s, doubling up to 8 s
constexpr int kTokenPollFrames = 10;

bool signedIn() {
  return Firebase_Auth_getUserInfo() != "{}";
}

std::string signedInUid() {
  // With exceptions off, text that does not parse gives a value that is not an object, so the
  // result is "" and ask() tries again later.
  const auto info = nlohmann::json::parse(Firebase_Auth_getUserInfo(), nullptr, false);
  if (info.is_object() && info.contains("uid") && info["uid"].is_string())
    return info["uid"].get<std::string>();
  return "";
}

}  // namespace

// ---------------------------------------------------------------- init_wait

void init_wait::onCreate() {
  visible = false;
  game().create<Popup_wait>();
  alarm[0] = kFirstRunPatienceFrames;
}

void init_wait::onStep() {
  // The player's choice to go offline is acted on here too: the question's callback just sets the
  // flag, and the next step changes the screen.
  if (!signedIn() && !offline) return;
  game().goTo("FirstTimeOpen");
  destroy();
}

void init_wait::onAlarm(int i) {
  // While the question is up the alarm must not open a second one; answering no arms it again.
  if (i != 0 || offer.get()) return;
  engine::Game& g = game();
  g.destroyAll<Popup_wait>();
  logging::warning("init_wait", "no sign-in after 15 s, offering to play offline");
  // A sign-in can arrive while the question is up, and onStep then destroys this entity. The
  // callback therefore holds a Ref and checks it, not a bare this.
  engine::Ref<init_wait> self = ref<init_wait>();
  offer =
      engine::Ref<Popup_ask>(&App_question(g, kOfflineTitle, kOfflineOfferText, [self](int answer) {
        init_wait* w = self.get();
        if (!w) return;
        if (answer == 0) {
          logging::info("init_wait", "going on offline as a local guest");
          w->offline = true;
          return;
        }
        w->game().create<Popup_wait>();
        w->alarm[0] = kFirstRunPatienceFrames;
      }));
}

// ---------------------------------------------------------------- init_OK

void init_OK::onCreate() {
  buttonParent::onCreate();
  text = kInitOkText;
  uid = signedInUid();
}

void init_OK::press() {
  engine::Game& g = game();
  // A second touch during an attempt would put up another indicator and restart the give-up alarm.
  if (waiting) return;
  if (!signedIn()) {
    // An offline guest: the profile stays on this device until a sign-in succeeds,
    // when the node's owner writes it.
    logging::info("init_OK", "offline, to the menu");
    g.goTo("MainMenu");
    destroy();
    return;
  }
  waiting = true;
  delay = kFirstDelay;
  asks = 0;
  wait_ = engine::Ref<Popup_wait>(&g.create<Popup_wait>());
  alarm[kGiveUpAlarm] = kFirstRunPatienceFrames;
  ask();
}

void init_OK::ask() {
  if (!waiting) return;
  uid = signedInUid();
  if (uid.empty() || Firebase_Auth_getIdTokenLocal().empty()) {
    // Polling for the token leaves delay and asks alone; the give-up alarm still bounds it.
    alarm[kAskAlarm] = kTokenPollFrames;  // signed in, but no id token yet
    return;
  }
  request = Firebase_RealTime_Reference_exists(Firebase_ref("Users", uid));
}

void init_OK::onAlarm(int i) {
  if (i == kAskAlarm)
    ask();
  else if (i == kGiveUpAlarm && waiting)
    giveUp();
}

void init_OK::onAsync(const engine::AsyncEvent& e) {
  // Backend events reach every entity, so the id decides whether this one is ours; kNone means no
  // ask is pending.
  if (e.kind != engine::AsyncEvent::Kind::Backend || e.id != request || request == engine::kNone)
    return;
  request = engine::kNone;
  if (!waiting) return;
  if (e.data.is_object() && e.data.value("exists", 0) == 1) {
    finish();
    return;
  }
  // A failed request has no "exists". It says nothing about the node, so the profile is not
  // written again, but the pause still grows.
  if (e.data.is_object() && e.data.contains("exists")) {
    ++asks;
    Profile_sync_nickname(game());  // the node is missing: write the profile again
  }
  alarm[kAskAlarm] = delay;
  // The pauses are 30, 60, 120 and 240 frames, 450 together, so about four asks fit in before the
  // give-up alarm.
  delay = std::min(delay * 2, kLongestDelay);
}

void init_OK::finish() {
  engine::Game& g = game();
  waiting = false;
  if (Popup_wait* w = wait_.get()) w->destroy();
  alarm[kGiveUpAlarm] = alarm[kAskAlarm] = -1;
  g.goTo("MainMenu");
  destroy();
}

void init_OK::giveUp() {
  engine::Game& g = game();
  waiting = false;
  request = engine::kNone;  // a late answer is not waited for
  alarm[kAskAlarm] = -1;
  if (Popup_wait* w = wait_.get()) w->destroy();
  logging::error("init_OK", "the profile did not reach the server in 15 s");
  engine::Ref<init_OK> self = ref<init_OK>();
  App_question(g, kRetryTitle, kRetryText, [self](int answer) {
    init_OK* b = self.get();
    if (!b) return;
    if (answer == 0) {
      // waiting is already false here, so press() starts a full new attempt with the delay back at
      // 30.
      b->press();
      return;
    }
    b->game().goTo("MainMenu");
    b->destroy();
  });
}

void init_autoInit::onCreate() {
  init_OK::onCreate();
  // The base onCreate must come first, since press() may destroy the button at once when nobody is
  // signed in.
  press();
}
