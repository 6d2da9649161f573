#pragma once
// The end of a round or a match: the winner popup, the Fives round-end popup
// and the count popup of a blocked table.
#include <map>
#include <string>
#include <vector>

#include "rules/table.h"
#include "ui/popup.h"

// The winner popup: one confirm button; offline it deletes the resume file
// and records a won stage when it opens; the award goes to the points hook.
class Popup_Dominoes_winner : public Popup_ok {
 public:
  void onCreate() override;
  void onAlarm(int i) override;
  void onUser(int n) override;  // 0: dismissed and slid out
  void onDrawGui(engine::Canvas& c) override;
  void onDestroy() override;

  std::string uid;  // the winner, set by the creator in the frame of creation
  std::string myUid;
  bool imOnline = false;
  std::string picture;
  std::string nickname;

  // Offline, records the stage as won when the local player is the winner;
  // once, as soon as the uid is known (the creator calls it, else one frame later).
  void recordResult();

 private:
  bool recorded_ = false;
};

// A seat's row in the round-end and count popups.
struct Dominoes_endRow {
  std::string spr;
  std::string nickname;
  int points = 0;
  std::vector<std::string> hand_list;
};

// The rows' common part. No confirm button: the timers alone close them, so
// no round's points are lost by closing early.
class Popup_Dominoes_roundBase : public Popup_system {
 public:
  void onCreate() override;
  void onDestroy() override;

  std::vector<std::string> list_order;
  std::map<std::string, Dominoes_endRow> map_players;
  std::string roundWinner;
  int winnerRow = -1;
  double goToWinner_x = 0, goToWinner_y = 0;
  double scaler = 0.6;
  double yofsset = -190;
  double sep = 150;
  bool showPoints = true;  // the rows' points (Fives)

 protected:
  // Copies the turn order and the seats into the rows.
  void copySeats();
  // Adds the points to the winner's row and seat.
  void award(int points);
  void drawRows(engine::Canvas& c, bool hands, bool toWinner, int framesLeft);
};

class Popup_Dominoes_Fives_roundEnd : public Popup_Dominoes_roundBase {
 public:
  void onCreate() override;
  void onAlarm(int i) override;
  void onUser(int n) override;  // 0: slid out, the next round is dealt
  void onDrawGui(engine::Canvas& c) override;
  void onDestroy() override;

  int added = 0;  // the round's points, once they are added
};

class Popup_Dominoes_blockedGame_points : public Popup_Dominoes_roundBase {
 public:
  void onCreate() override;
  void onAlarm(int i) override;
  void onDrawGui(engine::Canvas& c) override;
  void onDestroy() override;

  void onUser(int n) override;  // 0: slid out, the winner popup or the next round follows

  std::vector<int> list_results;
  bool draw_results = false;
  bool draw_dominoes = true;
  bool fives_goingToAdd = false;
  rules::Variant rules = rules::Variant::Draw;  // the variant of the blocked round
  int added = 0;                                // Fives: the points added to the round's winner
};

// Opens the winner popup for the uid (the match log notes the end).
Popup_Dominoes_winner& Dominoes_openWinner(engine::Game& g, const std::string& uid);
// Deals the next Fives round with the opener and applies it.
void Dominoes_Fives_newRound(engine::Game& g, const std::string& opener);
