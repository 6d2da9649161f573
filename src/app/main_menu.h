#pragma once
// The main menu's buttons and its back key.
#include <string>

#include "engine/game.h"
#include "ui/popup.h"
#include "ui/tween.h"

// A wide menu button in screen space: its picture, an icon on the left and a
// label. A button that is not enabled is drawn at half opacity and does nothing.
// Presses are ignored while a popup or the waiting indicator is up.
class Menu_button : public engine::Entity {
 public:
  static constexpr double kWidth = 760, kHeight = 190;

  void onCreate() override;
  void onStepEnd() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;

  std::string label;
  int icon = 0;  // frame of "Menu_icon"
  bool enabled = true;

  engine::Rect box() const;

 protected:
  // A touch went down on the enabled button while no popup was open; the click has played.
  virtual void pressed() {}
};

// Versus the computer: the resume question when an unfinished match is on file,
// else the rules choice.
class Menu_vsCPU : public Menu_button {
 public:
  void onCreate() override;

 protected:
  void pressed() override;
};

// A menu entry that needs the server. Signed in, it shows its message at once;
// not yet signed in, the waiting indicator, a check every 10 frames, and after
// 15 s a message that the server cannot be reached.
class Menu_serverButton : public Menu_button {
 public:
  void onAlarm(int i) override;
  int checks = 0;  // checks made while waiting

 protected:
  void pressed() override;
  // What the entry does once the player is signed in.
  virtual void reached() = 0;
  engine::Ref<Popup_wait> wait_;
};

// Online play. Asks for an interstitial first; online play itself comes in a
// later version, which its message says.
class Menu_online : public Menu_serverButton {
 public:
  void onCreate() override;

 protected:
  void pressed() override;
  void reached() override;
};

// The leaderboard: once signed in, asks for the weekly world list; the
// leaderboard popup opens over the menu when it arrives.
class Menu_leaderboard : public Menu_serverButton {
 public:
  void onCreate() override;

 protected:
  void reached() override;
};

// A round picture button in screen space with a caption under it. Ignores
// presses while a popup is up; the kinds play the click themselves.
class Menu_roundButton : public engine::Entity {
 public:
  static constexpr double kScale = 0.75;

  void onCreate() override;
  void onStepEnd() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;

  std::string caption;
  engine::Rect box() const;

 protected:
  virtual void pressed() {}
};

// The credits popup.
class Menu_credits : public Menu_roundButton {
 public:
  void onCreate() override;

 protected:
  void pressed() override;
};

// The game's social page in the browser; the button pulses.
class Menu_facebook : public Menu_roundButton {
 public:
  void onCreate() override;
  void onStep() override;

 protected:
  void pressed() override;
  ui::TweenPhases tween;
};

// Shares the store page: the share sheet on phones; on desktop the address goes
// to the clipboard and a toast says so.
class Menu_share : public Menu_roundButton {
 public:
  void onCreate() override;

 protected:
  void pressed() override;
};

// The back key on the main menu: the first press shows a toast, the second (at
// any time later) sends the game to the background.
class Android_minimize : public engine::Entity {
 public:
  void onCreate() override;
  void onStep() override;
  int count = 2;
};

inline constexpr const char* kCreditsTitle = "Создатели";
// The credits text with the configured names.
std::string Menu_creditsText();
inline constexpr const char* kMinimizeToast = "Нажмите еще раз, чтобы выйти";
inline constexpr const char* kShareCopiedToast = "Ссылка на игру скопирована";
inline constexpr const char* kOnlineTitle = "Онлайн";
inline constexpr const char* kOnlineLaterText = "\nОнлайн-игра появится\nв следующей версии.";
inline constexpr const char* kLeaderboardTitle = "Рейтинг";
inline constexpr const char* kLeaderboardLaterText =
    "\nРейтинг игроков появится\nв следующей версии.";
inline constexpr const char* kUnreachableTitle = "Нет связи";
inline constexpr const char* kUnreachableText =
    "\nНе удается связаться\nс сервером.\nПопробуйте позже.";
// Frames the server entries wait for sign-in before giving up (15 s).
inline constexpr int kMenuWaitFrames = 450;
