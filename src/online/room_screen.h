#pragma once
// The matchmaking room screen: the room's code, rules, size, privacy and
// status, a card per player present, and the buttons of each stage.
#include <optional>
#include <string>

#include "engine/game.h"
#include "online/room_button.h"
#include "online/room_controller.h"
#include "profile/player_card_remote.h"
#include "ui/buttons.h"
#include "ui/tween.h"

// Texts of the room.
inline constexpr const char* kRoomWaitingText =
    "Oжидание соперника";  // Latin O, as the room has always shown it
inline constexpr const char* kRoomConfirmationsText = "Ожидание подтверждения игроков";
inline constexpr const char* kRoomAdminConfirmationText =
    "Ожидание автоматического подтверждения Админа";
inline constexpr const char* kRoomExcludedText = "Excluded";
// The time left to answer a start request: the words, then the seconds.
inline constexpr const char* kRoomTimeLeftText = "Время на ответ: ";
inline constexpr const char* kRoomSecondsText = " с";
// Why the room went back to waiting after a start request.
inline constexpr const char* kRoomBackTimeoutText =
    "Время на подтверждение истекло.\nКомната снова ждёт игроков";
inline constexpr const char* kRoomBackDeclinedText =
    "Игрок отказался от матча.\nКомната снова ждёт игроков";
inline constexpr const char* kRoomBackLeftText =
    "Игрок вышел из комнаты.\nКомната снова ждёт игроков";
inline constexpr const char* kRoomBackText = "Матч не начат.\nКомната снова ждёт игроков";
inline constexpr const char* kNotInvitedText = "Not Invited To This Match";

// Where the room's parts stand in the 1080 x 1920 content.
struct OnlineRoom_layout {
  static constexpr double kCardX[3] = {240, 540, 840};
  static constexpr double kCardY[2] = {820, 1200};
  static constexpr double kCardScale = 0.7;
  static constexpr double kCardSize = 260;  // before the scale
  static constexpr double kButtonsY = 1620;
  static constexpr double kAcceptX = 720, kRefuseX = 360;
};

// A player's card in the room, drawn in screen space with the name above.
class RealTime_OnlineRoom_viewer : public RealTime_PlayerProfile {
 public:
  void onCreate() override;
  void onStep() override;

  bool listed = true;  // false: excluded by the admin
  bool confirmed = false;
  bool admin = false;
  bool haveTime = false;
  double timestamp = 0, timestamp_ref = 0;
  // The share of the freshness bar to draw (0 ... 1).
  double freshness() const;
};

class Dominoes_Online_Matchmaking_viewer : public RealTime_OnlineRoom_viewer {
 public:
  void onDrawGui(engine::Canvas& c) override;
};

class Dominoes_Online_Matchmaking_controller : public RealTime_OnlineRoom_controller {
 public:
  void onCreate() override;
  void onStep() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;

  // The cards in join order.
  std::vector<Dominoes_Online_Matchmaking_viewer*> cards() const;
  Dominoes_Online_Matchmaking_viewer* card(const std::string& uid) const;
  bool iAmAdmin() const { return !myUid.empty() && admin == myUid; }
  void layoutCards();
  // Whole seconds left to answer the start request (nullopt: no limit known).
  std::optional<int> secondsLeft() const;
  // Why the room last went back to waiting, as the screen says it ("" when not shown).
  const std::string& backNotice() const { return backNotice_; }
  // This player refused the start: the room's going back needs no telling.
  bool refusedHere = false;

 protected:
  void adminChanged() override;
  void statusChanged() override;
  void playerJoined() override;
  void playerLeft() override;
  void playerConfirmed() override;
  void roomMissing() override;
  void timesArrived() override;
  void roomArrived(const nlohmann::ordered_json& record) override;

 private:
  void removeButtons();
  void createStart(bool able);
  void adminConfirmation();
  void toggleExclusion();
  nlohmann::ordered_json players_;     // "players" of the last record (from the start of the match)
  std::optional<double> statusUntil_;  // the record's "statusUntil", in the server's time
  std::string back_;                   // the record's "back"
  std::optional<double> serverNow_;    // the server's time now, estimated from the polls
  bool sawAsking_ = false;
  std::string backNotice_;
};

// The admin's start request. It pulses while the room can start.
class Dominoes_Online_Matchmaking_StartResquest : public RealTime_OnlineRoom_button_request {
 public:
  void onCreate() override;
  void onStep() override;
  void onStepEnd() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;
  void press();

  bool able = false;
  bool autoPress = false;  // the room filled up: pressed as soon as no popup is open
  engine::Rect box() const;

 protected:
  void succeeded(const nlohmann::ordered_json&) override { destroy(); }

 private:
  ui::TweenPhases tween_;
};

// Accept and refuse of a start request; the admin's refuse cancels it.
class Dominoes_Online_Matchmaking_Answer : public RealTime_OnlineRoom_button_request {
 public:
  void onStepEnd() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;
  bool confirmation = true;  // true: the answer is accept
  engine::Rect box() const;

 protected:
  void succeeded(const nlohmann::ordered_json&) override { destroy(); }
  ui::TweenPhases tween_;
};
class Dominoes_Online_Matchmaking_Accept : public Dominoes_Online_Matchmaking_Answer {
 public:
  void onCreate() override;
};
class Dominoes_Online_Matchmaking_Refuse : public Dominoes_Online_Matchmaking_Answer {
 public:
  void onCreate() override;
};

// The privacy toggle: sends the opposite of the room's privacy.
class Dominoes_Online_Matchmaking_Private : public engine::Entity {
 public:
  void onCreate() override;
  void onStepEnd() override;
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override;
};

// The room's exit: the button and the back key both lead to the lobby, and the
// room hears of it either way (the controller's removal sends the exit).
class Dominoes_Online_Matchmaking_Exit : public RoomBack_gui {
 public:
  void onCreate() override;
  void onStepEnd() override;
};

// A message that survives the change of screen it comes with.
void OnlineRoom_message(engine::Game& g, const std::string& title, const std::string& text);
