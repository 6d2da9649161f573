#pragma once
// The match-lines map: the tiles of the current round as up to four lines of
// pips growing out of the centre tile.
#include <array>
#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "rules/result.h"
#include "rules/tile.h"

namespace rules {

// A line of the map; the order L, R, U, D is also the order of every walk.
enum class LineKey : std::uint8_t { L = 0, R = 1, U = 2, D = 3 };
inline constexpr std::array<LineKey, 4> kLineKeys{LineKey::L, LineKey::R, LineKey::U, LineKey::D};

// "L", "R", "U" or "D".
std::string_view lineKeyName(LineKey k);
// The key named by "L", "R", "U" or "D"; nullopt for anything else.
std::optional<LineKey> parseLineKey(std::string_view name);

// A line text: pips from the centre outwards; the last one is the open end.
struct Line {
  // A line never holds more than 28 tiles plus its first pip.
  static constexpr int kCapacity = 32;
  std::uint8_t len = 0;  // 0: the line is absent from the map
  std::array<std::uint8_t, kCapacity> pips{};

  bool present() const { return len > 0; }
  // True once a tile lies on the line (its text is longer than one pip).
  bool started() const { return len > 1; }
  // The open end; the line must be present.
  Pip end() const {
    assert(len > 0 && "the end of an absent line");
    return pips[len - 1];
  }
  // The pip where the line leaves the centre; the line must be present.
  Pip front() const {
    assert(len > 0 && "the front of an absent line");
    return pips[0];
  }
  // The digits as text, e.g. "233".
  std::string text() const;
  // The line made of a digit text; no validation beyond the capacity.
  static Line fromText(std::string_view digits);
  bool operator==(const Line& o) const;
};

// The whole map. Empty (no origin) while no tile of the round is laid.
struct MatchLines {
  std::optional<Tile> origin;   // "0": the first tile of the round
  std::optional<Tile> spinner;  // "S": the first double, once the map is re-rooted at it
  std::array<Line, 4> lines{};  // by LineKey; U and D are present exactly with a spinner
  TileMask laid = 0;            // every tile on the table

  // True while no tile is laid.
  bool empty() const { return !origin.has_value(); }
  // The line under a key (absent lines have len 0).
  const Line& line(LineKey k) const { return lines[std::size_t(k)]; }
  Line& line(LineKey k) { return lines[std::size_t(k)]; }
  // Number of laid tiles.
  int tileCount() const { return countOf(laid); }
  // True when no "S" is held and "L" or "R" ends in a double, so readers re-root.
  bool needsReroot() const;
  bool operator==(const MatchLines& o) const;
};

// The map with the tile added on key (ignored for the first tile); not
// re-rooted. Trusts that the move is legal.
MatchLines Dominoes_add(const MatchLines& match, Tile tile, LineKey key);
// As Dominoes_add, in place.
void Dominoes_addInPlace(MatchLines& match, Tile tile, LineKey key);
// The map re-rooted at its first double; unchanged when the condition does not hold.
MatchLines Dominoes_reroot(const MatchLines& match);
// As Dominoes_reroot, in place; true when it changed the map.
bool Dominoes_rerootInPlace(MatchLines& match);
// True when the tile may be appended to key: the line is present, the tile
// shows its open end and is not on the table yet (any tile fits an empty map).
bool Dominoe_fitsLine(const MatchLines& match, Tile tile, LineKey key);

// The map read from its JSON object, checked: tile codes, line texts of pips,
// lines that start at the centre tile, no tile laid twice, "0"/"S" consistent,
// a double before the spinner only at the end of its line. Never throws.
Result<MatchLines> parseMatch(const nlohmann::json& j);
// The JSON object of the map ({} when empty); line texts are strings.
nlohmann::json toJson(const MatchLines& match);

}  // namespace rules
