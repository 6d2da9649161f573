#pragma once
// Computer seats playing whole matches through the move cycle, for self-play,
// benchmarks and property tests.
#include <cstdint>
#include <functional>
#include <vector>

#include "rules/move.h"
#include "rules/options.h"
#include "rules/rng.h"
#include "rules/table.h"

namespace rules {

// What a computer turn did.
struct CpuTurn {
  Move move;
  int draw = 0;    // tiles drawn before moving
  int points = 0;  // Fives points scored
};
// Draws one tile at a time while the seat to move has no playable tile and the
// boneyard holds tiles; returns how many it drew.
int drawUntilPlayable(Table& t, Rng& rng);
// The computer's move for the seat to move: its top-ranked option, or a pass.
// The list is scratch space kept by the caller (filling a fresh one costs more
// than ranking).
Move bestMove(const Table& t, MoveList& list);
// One computer turn of the seat to move: draws one tile at a time while it
// has no playable tile and the boneyard holds tiles, then plays its best
// option or passes.
CpuTurn Dominoes_cpuTurn(Table& t, Rng& rng);

// Figures of one finished match.
struct MatchResult {
  int winner = -1;       // seat index
  int firstPlayer = -1;  // seat that moved first in the match
  int moves = 0;         // moves made, passes included
  int rounds = 0;        // deals played
  int blockedRounds = 0;
  std::vector<int> finalPoints;
  std::uint64_t checksum = 0;  // over every move, in order
};
// Called for each move with the table before it (after the draws) and after it.
using MoveObserver = std::function<void(const Table& before, const Table& after, const CpuTurn&)>;
// A whole match with computers on every seat; Fives runs rounds to 150.
MatchResult playMatch(Variant rules, int seats, Rng& rng, const MoveObserver& observe = {});

}  // namespace rules
