#pragma once
// What one seat knows of a round: the table, its own hand, every seat's hand
// size and score, and the tiles each other seat cannot hold because it drew
// or passed on the open ends it faced. Built from public facts only, so a
// player that reads nothing else cannot peek at a hidden hand.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "rules/game_doc.h"
#include "rules/hand.h"
#include "rules/match_lines.h"
#include "rules/result.h"
#include "rules/rng.h"
#include "rules/table.h"

namespace rules {

inline constexpr int kMaxSeats = 4;

struct SeatKnowledge {
  Variant rules = Variant::Draw;
  bool boneyard = true;
  bool spinner4 = false;
  int seats = 2;
  int seat = 0;                           // the seat that knows this
  int playerTurn = 0;                     // the seat to move
  MatchLines match;                       // re-rooted
  Hand hand;                              // the seat's own hand, in order
  std::array<int, kMaxSeats> handSize{};  // every seat's, its own included
  std::array<int, kMaxSeats> points{};
  // Tiles a seat is known not to hold; the knowing seat's own entry stays 0.
  std::array<TileMask, kMaxSeats> cannotHold{};
  // True while the round's opener was picked by the first-player rule (the
  // first deal of a match), so its opening tile also bounds the other hands.
  bool openerByRule = true;

  // Tiles the seat has not seen: neither in its hand nor on the table.
  TileMask unseen() const { return kFullSet & ~hand.mask() & ~match.laid; }
  // Unseen tiles in no hand: the boneyard (or, in block, the tiles out of play).
  int pileSize() const;
  bool operator==(const SeatKnowledge&) const = default;
};

// A move as every seat sees it: who, which tile (nullopt: a pass), how many
// tiles it drew first.
struct SeenMove {
  int seat = 0;
  std::optional<Tile> tile;
  int draw = 0;
};

// The knowledge of seat at a point with no history: the table's public facts
// and the seat's own hand; of the others only what its own best tile says
// when it is to open a deal whose opener the first-player rule picked.
SeatKnowledge SeatKnowledge_of(const Table& t, int seat, bool openerByRule);
// Follows one move: what the mover drew or passed on bounds its hand, then the
// public facts (map, sizes, scores, turn) and the own hand come from after,
// the table once the move is made. A new deal in after starts afresh (with
// openerByRule false: later rounds are opened by the last round's winner).
void SeatKnowledge_observe(SeatKnowledge& k, const SeenMove& m, const Table& after);
// The public facts refreshed from the table with no move seen (a turn passed
// on time-out): what was known of the hands stays.
void SeatKnowledge_refresh(SeatKnowledge& k, const Table& t);
// The knowledge of the seat uid after a run of applied documents, oldest
// first, the way the table screen keeps them; an error for an empty run or a
// uid that holds no seat. A document without "lastMove" that deals a new
// round starts afresh; one that does not, or one that repeats the last
// document's "lastMove" (a tile drawn mid-turn), only refreshes the facts.
Result<SeatKnowledge> SeatKnowledge_fromDocs(const std::vector<GameDoc>& docs,
                                             std::string_view uid);

// The hands of every seat for one sampled deal, each in the order it was
// dealt; the own hand is the known one.
struct SampledDeal {
  std::array<Hand, kMaxSeats> hands{};
  TileMask pile = 0;
  bool constrained = true;  // false when no deal fits what is known (then the limits were dropped)
};
// A deal of the unseen tiles that fits what the seat knows: each other seat
// gets its hand size, never a tile it cannot hold; the rest is the pile.
// Uniform among fitting deals while plain rejection finds one quickly, else
// built seat by seat keeping the rest fillable.
SampledDeal sampleDeal(const SeatKnowledge& k, Rng& rng);
// True when some deal fits (Hall's condition over the other seats).
bool dealExists(const SeatKnowledge& k);

}  // namespace rules
