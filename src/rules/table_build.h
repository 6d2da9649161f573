#pragma once
// The laid tiles of a round rebuilt from its match-lines map, in the order the
// table creates them, with their flags and their layout.
#include <string>
#include <vector>

#include "rules/layout.h"
#include "rules/match_lines.h"
#include "rules/table.h"

namespace rules {

// The match-lines map as the table reads it. An absent key is "".
struct TableLines {
  std::string origin;  // "0"
  std::string L, R, U, D;
  std::string S;

  const std::string& line(char key) const;
  std::string& line(char key);
  bool empty() const {
    return origin.empty() && L.empty() && R.empty() && U.empty() && D.empty() && S.empty();
  }
  bool operator==(const TableLines&) const = default;
};

// The text form of a typed map.
TableLines TableLines_of(const MatchLines& m);

// Re-roots the lines at their first double when no spinner exists yet and "L"
// or "R" ends with one; otherwise returns them unchanged.
TableLines TableLines_reroot(const TableLines& m);

// Where the table stands: the unit w, the world centre and the table box.
struct TableFrame {
  double w = kBlankTileWidth;
  double cx = kWorldCenterX;
  double cy = kWorldCenterY;
  double box_left = kBoxUnknown;
  double box_right = kBoxUnknown;
};

struct TableLayout {
  TableLines match;  // the lines the tiles were built from (re-rooted)
  bool spinner4 = false;
  bool start_marker = false;    // the table is empty
  std::vector<LaidTile> tiles;  // in creation order
  int spinner_ins = kNoTile;
  int origin_ins = kNoTile;

  // The laid tile with this code, or kNoTile.
  int find(const std::string& code) const;
};

// Rebuilds the laid tiles from the lines: the centre tile, then every line in
// the order L, R, U, D walked outward; re-roots first when a double is met
// before a spinner exists; sets the endpoint, spinner and origin flags; places
// every tile from the centre and bends the long lines against the table box.
TableLayout Dominoes_toGame(const TableLines& match, bool spinner4, const TableFrame& frame = {});

// As above, from a typed map.
TableLayout Dominoes_toGame(const MatchLines& match, bool spinner4, const TableFrame& frame = {});

// The laid tiles of a table as it stands (its map read, flags from its rules).
TableLayout Dominoes_toGame(const Table& table, const TableFrame& frame = {});

}  // namespace rules
