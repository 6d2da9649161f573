#pragma once
// The match controller: the state of the match on display (turn order, whose
// turn, the laid tiles, the rules and what they allow) and the move cycle that
// applies every game document to the table.
#include <optional>
#include <string>
#include <vector>

#include "engine/game.h"
#include "rules/game_doc.h"
#include "rules/table_build.h"

class Dominoes_controller : public engine::Entity {
 public:
  void onCreate() override;
  void onStep() override;
  void onAlarm(int i) override;
  void onKey(const engine::KeyEvent& k) override;
  void onDrawGui(engine::Canvas& c) override;

  std::string myUid;
  rules::GameDoc opening;  // the document the screen opened with
  bool hasOpening = false;
  std::vector<std::string> list_order;
  std::string playerTurn;
  rules::MatchLines match;  // re-rooted; empty while no tile is laid
  rules::Variant rules = rules::Variant::Draw;
  bool spinner4 = false;
  bool boneyard = true;
  int boneyardDraw = 0;
  int origin_ins = engine::kNone, spinner_ins = engine::kNone;  // laid-tile entity ids
  std::string origin_dominoe, spinner_dominoe;
  double bottom_playersInfo = 250;
  double dominoes_bbox_left_gui = engine::kUnset, dominoes_bbox_top_gui = engine::kUnset,
         dominoes_bbox_right_gui = engine::kUnset, dominoes_bbox_bottom_gui = engine::kUnset;
  double dominoes_bbox_left = engine::kUnset, dominoes_bbox_top = engine::kUnset,
         dominoes_bbox_right = engine::kUnset, dominoes_bbox_bottom = engine::kUnset;
  double text_alpha = 1;
  // The last document applied, as it was applied.
  rules::GameDoc applied;
  // Every document applied on this screen, oldest first: what each seat has
  // seen of the match, for the strong computer's knowledge.
  std::vector<rules::GameDoc> history;
  // The computers at this table are the strong opponent (offline only).
  bool strong = false;
  // The laid tiles as the rules core computed them; entities mirror these.
  rules::TableLayout layout;

  // The table as the rules core reads it: the map, flags and the seats' hands.
  rules::Table table() const;
  // The JSON text of the map ("{}" while empty).
  std::string matchText() const;
  // The document shown now (Dominoe_getGame).
  rules::GameDoc current() const;
};

// The one controller of the screen, or nullptr.
Dominoes_controller* Dominoes_ctrl(engine::Game& g);

// The carrier: survives one change of screen and hands a game document (json)
// or a rules choice (rules_indx) to the next screen.
class intent : public engine::Entity {
 public:
  void onCreate() override;
  void onAlarm(int i) override;
  std::string json;
  std::optional<rules::Variant> rules_indx;
};
intent& intent_create(engine::Game& g);

// Extra checks a document must pass before the table applies it, beyond
// parseGameDoc: "draw" 0-21, Fives "points" 0 or a multiple of 5 up to 60
// (a badge exists for it), the last tile on the table. "" when it passes.
std::string Dominoes_validate(const rules::GameDoc& doc);

// Applies a document (JSON text) to the play screen. A document that does not
// read or fails the checks is refused with a log line and changes nothing
// (false). `logged`: the move cycle has already written it to the match log.
bool Dominoes_recv(engine::Game& g, const std::string& json, bool logged = false);
// As above, with a document already read.
bool Dominoes_recv(engine::Game& g, const rules::GameDoc& doc, bool logged = false);
// Makes a move ("" tile and line: a pass) of the seat uid: builds the next
// document, saves it offline, applies it and publishes it online. False when
// the table refuses the move (nothing has changed then).
bool Dominoes_Move(engine::Game& g, const std::string& tile, const std::string& uid,
                   const std::string& line_key);
// Why the table would refuse that move now; "" when it takes it.
std::string Dominoes_moveRefusal(engine::Game& g, const std::string& tile, const std::string& uid,
                                 const std::string& line_key);
// Writes the document to the online room when this client holds the turn;
// true when the write was sent (never offline).
bool Dominoes_toOnline(engine::Game& g, const std::string& json);
// Lights (opacity 1) the hand tiles of the codes.
void Dominoes_lightHand(engine::Game& g, const std::vector<std::string>& codes);
// Rebuilds the laid-tile entities from the controller's layout.
void Dominoes_mirrorLayout(engine::Game& g);
// Turns the rest of a line beyond the laid tile (a tap) and refits the camera.
void Dominoes_children_girate(engine::Game& g, int layoutIndex, int degrees = 90);
// Documents applied since the start of the run (for watchers of progress).
long long Dominoes_appliedCount();
// The goal hint of a rules variant.
const char* Dominoes_goalHint(rules::Variant rules);
