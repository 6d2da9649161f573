#pragma once
// Turn order, open ends, playable tiles, the boneyard and the end checks.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "rules/rng.h"
#include "rules/table.h"

namespace rules {

// Index of the seat that moves first on this deal (house tie rule: the
// earliest seat, then the earliest tile, among equal top priorities).
int Dominoes_firstPlayerTurn(const Table& t);
// Priority of a tile for the first-player rule of the variant.
int firstPlayerPriority(Tile tile, Variant rules);
// Index of the seat after playerTurn (wrapping).
int Dominoes_getNextPlayerTurn(const Table& t);

// Bit p set for every open-end pip that may be played (U/D only with spinner4).
std::uint8_t openEndPips(const Table& t);
// The distinct playable open-end pips in the order L, R, U, D.
std::vector<Pip> Dominoes_getEndpoints(const Table& t);
// Every present line's open end, whatever spinner4 says (nullopt: absent).
std::array<std::optional<Pip>, 4> Dominoes_getEndpoints_inMap(const Table& t);
// The playable tiles of a mask (all of them on an empty table).
TileMask validMask(const Table& t, TileMask hand);
// The playable tiles of the hand, in hand order, each once.
std::vector<Tile> Dominoes_getValid(const Table& t, const Hand& hand);

// Tiles in no hand and not on the table; 0 when the variant has no boneyard.
TileMask boneyardMask(const Table& t);
// The boneyard as a shuffled list.
std::vector<Tile> Dominoes_getBoneyard(const Table& t, Rng& rng);
// True when the round is blocked: boneyard empty and no hand can play; never on an empty table.
bool Dominoes_isStuck(const Table& t);
// Index of the first seat with an empty hand, or -1.
int Dominoes_whoPlayerDone(const Table& t);
// Index of the first seat with 150 points or more, or -1.
int Dominoes_Fives_whoPlayerDone(const Table& t);
// Index of the seat with the lowest hand total, the earliest among equals.
int blockedRoundWinner(const Table& t);

enum class EndCheckKind { Winner, RoundEnd, Blocked, Turn };
// "winner", "round_end", "blocked" or "turn".
std::string_view endCheckName(EndCheckKind k);

// The first end check that hits after a document is applied.
struct EndCheck {
  EndCheckKind kind = EndCheckKind::Turn;
  int seat = 0;   // the winner, the round's winner, or the seat to move
  int award = 0;  // Fives round end or blocked round: the points that seat receives
};
// Runs the checks in order: Fives 150, empty hand, blocked, turn.
EndCheck Dominoes_endCheck(const Table& t);

}  // namespace rules
