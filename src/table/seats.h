#pragma once
// The seats: one per player, drawn as a player card at the top of the screen
// with the face-down tiles of its hand and, in Fives, its points.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "profile/player_card.h"
#include "rules/table.h"
#include "table/cpu_decision.h"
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
  bool itsMyTurn = false;
  double scale = 1;
  std::optional<rules::Variant> rules;
  ui::TweenPhases tween;

  // True while the turn timer runs.
  bool turnTimerRunning() const { return alarm[kSeatTurnAlarm] > 0; }

 protected:
  // One frame after creation: the picture and the name of the kind.
  virtual void setUpCard() {}
};

// The computer's seat. At a table of the strong opponent its play-best step
// hands the choice to a decision thread and makes the move on the frame the
// decision is ready (draws and passes stay the usual computer's).
class Dominoes_player_cpu : public Dominoes_player {
 public:
  void onUser(int n) override;
  void onAlarm(int i) override;
  void onStepEnd() override;
  void onDestroy() override;

  // True while the strong computer's decision is being made.
  bool thinking() const { return decision_ != nullptr; }

 protected:
  void setUpCard() override;

 private:
  // False when no decision could be started (the usual move is made instead).
  bool startDecision();
  std::unique_ptr<Dominoes_cpuDecision> decision_;
  long long decisionDocs_ = 0;  // documents applied when the decision started
};

class Dominoes_player_you : public Dominoes_player {
 public:
  void onUser(int n) override;
  void onAlarm(int i) override;

 protected:
  void setUpCard() override;
};

// The online part of a seat: the server time of the player's latest heartbeat
// (`timestamp`) and the estimate of the server's time now (`timestamp_ref`,
// advanced one frame's time every frame), both in milliseconds, and the
// freshness bar drawn from them beside the card.
class Dominoes_player_online {
 public:
  // The bar is empty once the heartbeat is this old.
  static constexpr double kFreshMs = 20000;
  std::optional<double> timestamp, timestamp_ref;
  // The share of the bar shown now: 1 fresh, 0 from kFreshMs on (0 while a time is unknown).
  double freshness() const;

 protected:
  void stepOnline();
  void drawFreshness(engine::Canvas& c, const Dominoes_player& seat) const;
};

// The local seat in an online match: local turns with the online additions.
class Dominoes_player_online_you : public Dominoes_player_you, public Dominoes_player_online {
 public:
  void onStep() override;
  void onDrawGui(engine::Canvas& c) override;
};

// A remote player's seat online: never acts by itself. Its card fills itself
// from "Users"/<uid>, hiding uploaded pictures from a player under 18 (the age
// read once, when the seat is made).
class Dominoes_player_online_other : public Dominoes_player, public Dominoes_player_online {
 public:
  void onStep() override;
  void onDrawGui(engine::Canvas& c) override;
  void onDestroy() override;
  // The player's node does not exist.
  bool error = false;

 protected:
  void setUpCard() override;
  engine::Ref<engine::Entity> card_;  // the hidden card that reads the node
};

// The bar picture of the online table's timers (drawn from its left end).
inline constexpr const char* kOnlineBar = "Online_game_bar";

// The seat with the uid, or nullptr.
Dominoes_player* Dominoes_seat(engine::Game& g, const std::string& uid);
