#pragma once
// The seats: one per player, drawn as a player card at the top of the screen
// with the face-down tiles of its hand and, in Fives, its points.
#include <string>
#include <vector>

#include "profile/player_card.h"
#include "ui/tween.h"

// User events of a seat.
inline constexpr int kSeatTurnStart = 0;
inline constexpr int kSeatPlayBest = 1;
inline constexpr int kSeatPass = 2;
// The seat's turn timer (think time of a computer, turn delay of the local player).
inline constexpr int kSeatTurnAlarm = 0;
// Frames of the turn timers.
inline constexpr int kCpuThinkFrames = 60;
inline constexpr int kLocalTurnFrames = 10;
inline constexpr int kFirstMoveFrames = 45;

class Dominoes_player : public PlayerProfile_gui {
 public:
  void onCreate() override;
  void onStep() override;
  void onAlarm(int i) override;
  void onDrawGui(engine::Canvas& c) override;

  int turn = engine::kNone;
  std::vector<std::string> hand_list;
  int points = 0;
  int itsMyTurn = 0;
  double scale = 1;
  int rules = engine::kNone;
  ui::TweenPhases tween;

  // True while the turn timer runs.
  bool turnTimerRunning() const { return alarm[kSeatTurnAlarm] > 0; }

 protected:
  // One frame after creation: the picture and the name of the kind.
  virtual void setUpCard() {}
};

class Dominoes_player_cpu : public Dominoes_player {
 public:
  void onUser(int n) override;
  void onAlarm(int i) override;

 protected:
  void setUpCard() override;
};

class Dominoes_player_you : public Dominoes_player {
 public:
  void onUser(int n) override;
  void onAlarm(int i) override;

 protected:
  void setUpCard() override;
};

// The local seat in an online match: local turns with the online additions.
class Dominoes_player_online_you : public Dominoes_player_you {};

// A remote player's seat online: never acts by itself.
class Dominoes_player_online_other : public Dominoes_player {};

// The seat with the uid, or nullptr.
Dominoes_player* Dominoes_seat(engine::Game& g, const std::string& uid);
