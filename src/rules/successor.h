#pragma once
// Whether one game document may follow another: what a server checks before
// it stores a document written by the seat that holds the turn.
#include <optional>
#include <string>
#include <vector>

#include "rules/game_doc.h"

namespace rules {

// "" when next is a legal successor of prev, else why not. Legal successors:
// a move or pass by prev's "playerTurn" (after drawing one tile at a time
// while no tile was playable, as many as "lastMove"/"draw" says, ending at the
// first playable tile or an empty boneyard); a turn passed on time-out (no
// "lastMove", hands, points and map unchanged, the turn to the next seat);
// or, in Fives once a round has ended or is blocked, the next round dealt
// with the round's award added and its winner to open. Both must hold the
// same seats and rules.
std::string Dominoes_checkSuccessor(const GameDoc& prev, const GameDoc& next);

// What a host that deals and seats the match itself adds to the check.
struct SuccessorLimits {
  // Seats still in the match: a turn passed on time-out goes to the next of
  // these. Empty: every seat.
  std::vector<std::string> present;
  // The order in which the boneyard hands out its tiles: draws must be the
  // first tiles of this list still in no hand and not on the table.
  // nullopt: any boneyard tile.
  std::optional<std::vector<Tile>> drawOrder;
  // False when only the host deals new rounds.
  bool newRounds = true;
};
std::string Dominoes_checkSuccessor(const GameDoc& prev, const GameDoc& next,
                                    const SuccessorLimits& limits);

}  // namespace rules
