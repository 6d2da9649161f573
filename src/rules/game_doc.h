#pragma once
// The game document: one JSON object that holds a whole match, read into a
// typed value and written back.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "rules/result.h"
#include "rules/rng.h"
#include "rules/table.h"

namespace rules {

// The move that produced a document.
struct LastMove {
  std::string player_uid;
  std::optional<Tile> dominoe;  // nullopt: a pass ("")
  int draw = 0;                 // tiles drawn from the boneyard this turn
  int points = 0;               // Fives points of the move
  bool operator==(const LastMove&) const = default;
};

struct GameDoc {
  // "order", hands, points, "matchInitData"/"rules", "playerTurn" and "match"
  // exactly as written: the map may still wait for re-rooting.
  Table table;
  std::optional<LastMove> lastMove;
  nlohmann::json timestamp;  // null when absent
  nlohmann::json extra =
      nlohmann::json::object();  // other top-level keys and the whole "matchInitData", kept
  nlohmann::json dataExtra = nlohmann::json::object();  // other "data" keys, kept
  bool operator==(const GameDoc&) const = default;
};

// A document read and checked: 2 to 4 distinct seats, rules 0..2, playerTurn
// in "order", canonical tile codes, a consistent map, no tile twice across
// hands and table. A missing "hand" is [], a missing "match" is {}. Never throws.
Result<GameDoc> parseGameDoc(const nlohmann::json& j);
// As above, from JSON text.
Result<GameDoc> parseGameDoc(std::string_view text);
inline Result<GameDoc> parseGameDoc(const std::string& text) {
  return parseGameDoc(std::string_view(text));
}
inline Result<GameDoc> parseGameDoc(const char* text) {
  return parseGameDoc(std::string_view(text));
}
// The document as JSON; "match" and "lastMove" only when present.
nlohmann::json toJson(const GameDoc& doc);

// The table as readers see the document: the map re-rooted, flags from rules.
Table Dominoes_read(const GameDoc& doc);

// A freshly dealt document for these seats (2 to 4 distinct uids): Fisher-Yates
// from rng, 7 tiles each (6 with four seats), points 0, first player chosen.
Result<GameDoc> Dominoes_init(Variant rules, std::vector<std::string> order, Rng& rng);
// As above, with the game's generator.
Result<GameDoc> Dominoes_init(Variant rules, std::vector<std::string> order);
// The signed-in player (first seat) against CPU_1..CPU_3 as flagged.
Result<GameDoc> Dominoes_vsCPU_init(Variant rules, const std::string& myUid, bool cpu1, bool cpu2,
                                    bool cpu3, Rng& rng);
// The document with "lastMove" set (replacing any earlier one).
GameDoc Dominoe_inject_lastMove(GameDoc doc, const std::string& player_uid,
                                std::optional<Tile> dominoe, int points, int draw);
// The document rebuilt from a creation document and the table as it stands:
// playerTurn, match, hands and points from now; everything else from creation.
GameDoc Dominoe_getGame(const GameDoc& creation, const Table& now);

// Tile codes of a JSON list, checked (canonical, no repeats).
Result<std::vector<Tile>> parseTileList(const nlohmann::json& j);
// A list of tiles as JSON codes.
nlohmann::json toJson(const std::vector<Tile>& tiles);

}  // namespace rules
