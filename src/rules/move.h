#pragma once
// The pure move cycle: a move by the seat to move gives the next table or
// document; plus drawing and the next Fives round.
#include <optional>
#include <string>
#include <string_view>

#include "rules/game_doc.h"
#include "rules/match_lines.h"
#include "rules/table.h"

namespace rules {

// A tile on a line, or a pass (no tile).
struct Move {
  std::optional<Tile> tile;
  LineKey line = LineKey::L;
  bool isPass() const { return !tile.has_value(); }
  bool operator==(const Move&) const = default;
};

// Why the seat to move may not make this move, or "" when it may: the tile
// must be in its hand and fit the line (the opening rule on an empty table);
// a pass only without a playable tile and with an empty boneyard.
std::string Dominoes_checkMove(const Table& t, const Move& m);
// Makes the move of the seat to move, unchecked: Fives points, map (re-rooted),
// hand, points, next turn. Returns the points scored.
int Dominoes_Move(Table& t, const Move& m);
// The next document of the move cycle made by "playerTurn", checked; its
// "lastMove" records the move with draw tiles drawn. The map is left as
// Dominoes_add gives it (readers re-root).
Result<GameDoc> Dominoes_Move(const GameDoc& doc, const Move& m, int draw = 0);
// The document with a boneyard tile appended to the hand of "playerTurn".
Result<GameDoc> Dominoes_draw(const GameDoc& doc, Tile tile);
// The next Fives round: a new deal for the same order and rules, points
// kept, the opener to move.
Result<GameDoc> Dominoes_Fives_newRound(const GameDoc& doc, std::string_view opener, Rng& rng);
// As above on a table, in place (opener is a seat index).
void Dominoes_Fives_newRound(Table& t, int opener, Rng& rng);
// Deals a new round into the table: hands from a shuffle, map emptied.
void dealInto(Table& t, Rng& rng);

}  // namespace rules
