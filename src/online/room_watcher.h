#pragma once
// Being found while playing the computer: a public room made in the background,
// watched while the stage choice or the versus-computer table is shown, and
// left for the room screen as soon as an online player joins it.
#include "online/room_backoff.h"
#include "online/room_button.h"
#include "online/room_controller.h"
#include "ui/popup.h"
#include "vscpu/popups.h"

// Creates the background room; a failed creation is sent again with backoff.
class Dominoes_Online_Matchmaking_waiting_request : public RealTime_OnlineRoom_button_request {
 public:
  void onCreate() override;
  void onStep() override;
  void onAlarm(int i) override;
  void send();
  OnlineRoom_backoff backoff;

 protected:
  void succeeded(const nlohmann::ordered_json& answer) override;
  void failed(const engine::AsyncEvent& e) override;
};

// The background room watcher: a room controller that survives the versus-computer
// screens and goes 1 frame after any other screen starts. On the table it is a
// small button that leads to the room.
class Dominoes_Online_Matchmaking_waiting : public RealTime_OnlineRoom_controller {
 public:
  static constexpr double kScale = 0.25;
  void onCreate() override;
  void onStep() override;
  void onAlarm(int i) override;
  void onStepEnd() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;
  // Leaves the match for the room screen, keeping the player in the room.
  void goToRoom();
  engine::Rect box() const;

 protected:
  void playerJoined() override;
  void roomMissing() override;

 private:
  static constexpr int kLeaveAlarm = 0;
  bool leaving_ = false;
};

// "An online player found you."
class Dominoes_Online_Matchmaking_waiting_popup_found : public Popup_ok {
 public:
  void onCreate() override;
  void onDrawGui(engine::Canvas& c) override;
};

// "Leave the match for the waiting room?"
class Dominoes_Online_Matchmaking_waiting_popup_jump : public Popup_askSmall {
 public:
  void onCreate() override;
  void onUser(int n) override;
};

// True on the screens the background room is kept on.
bool OnlineRoom_watchedScreen(const std::string& screen);
