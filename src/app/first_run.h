#pragma once
// The first run: waiting for the first sign-in, the profile, and the button that
// ends the first run once the profile has reached the backend.
#include <string>

#include "app/button_parent.h"

// Sign-in waits longer than this many frames (15 s): offer to go on offline.
inline constexpr int kFirstRunPatienceFrames = 450;

// On "FirstTimeOpen_loading": goes to "FirstTimeOpen" as soon as the player is
// signed in. After 15 s without sign-in it asks whether to go on offline (a
// local guest: the profile is made on this device and the computer matches are
// all there); no waits another 15 s. Sign-in arriving at any time still leads on.
class init_wait : public engine::Entity {
 public:
  void onCreate() override;
  void onStep() override;
  void onAlarm(int i) override;

  engine::Ref<Popup_ask> offer;  // the offline question while it is up
  bool offline = false;          // the player chose to go on offline
};

// The confirming button of "FirstTimeOpen". Touched while signed in: the waiting
// indicator, then "Users"/<uid> is asked for (once an id token is there); a
// missing node has the nickname written again and is asked for again after 1 s,
// then 2, 4 and 8 s apart. Once it exists: "MainMenu". After 15 s without it the
// indicator goes and a question offers to try again (no goes on offline to the
// menu). Touched while not signed in (the offline guest): "MainMenu" at once.
class init_OK : public buttonParent {
 public:
  void onCreate() override;
  void onAlarm(int i) override;
  void onAsync(const engine::AsyncEvent& e) override;

  std::string uid;  // read from user info on creation and again at each attempt
  int request = engine::kNone;
  bool waiting = false;  // the check runs (the waiting indicator is up)
  int delay = 30;        // frames before the next ask after a missing node
  int asks = 0;          // answers "missing" in this attempt

  // What a touch does (also used by init_autoInit).
  void press();

 protected:
  void pressed() override { press(); }

 private:
  void ask();
  void finish();
  void giveUp();
  engine::Ref<Popup_wait> wait_;
};

// An init_OK that presses itself when it is created.
class init_autoInit : public init_OK {
 public:
  void onCreate() override;
};

inline constexpr const char* kInitOkText = "Продолжить";
inline constexpr const char* kOfflineTitle = "Нет связи";
inline constexpr const char* kOfflineOfferText =
    "\nНе удается связаться\nс сервером.\nИграть без сети?";
inline constexpr const char* kRetryTitle = "Сервер не отвечает";
inline constexpr const char* kRetryText =
    "\nПрофиль пока не сохранен\nна сервере.\nПопробовать еще раз?";
