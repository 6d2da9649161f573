#pragma once
// Whether one game document may follow another: what a server checks before
// it stores a document written by the seat that holds the turn.
#include <string>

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

}  // namespace rules
