/*
 * Decides whether a tile fits a laid endpoint and which line the move extends. Both questions
 * split the same three ways: a spinner, a centre tile while no spinner exists, and the outer tile
 * of a line. Naming the line repeats the fit test first, so its later branches can rely on a
 * matching pip.
 */
#include "rules/endpoint_match.h"

#include <algorithm>

namespace rules {
namespace {

bool contains(const std::string& tile, char pip) {
  return tile.size() == 2 && (tile[0] == pip || tile[1] == pip);
}

bool valid(const TableLayout& table, int e) {
  return e >= 0 && static_cast<size_t>(e) < table.tiles.size();
}

char lowPip(const std::string& code) {
  return std::min(code[0], code[1]);
}
char highPip(const std::string& code) {
  return std::max(code[0], code[1]);
}

}  // namespace

std::vector<int> Dominoe_getEndpoints_ins(const TableLayout& table) {
  std::vector<int> out;
  for (size_t i = 0; i < table.tiles.size(); ++i) {
    if (table.tiles[i].endpoint) out.push_back(static_cast<int>(i));
  }
  return out;
}

bool Dominoe_canEndpointMatch(const TableLayout& table, int e, const std::string& tile) {
  if (!valid(table, e) || tile.size() != 2) return false;
  const LaidTile& E = table.tiles[e];
  const TableLines& m = table.match;
  if (E.spinner) return contains(tile, E.dominoe[0]);
  // A side of the centre tile is open while its line has length 1. With a 2-5 centre and both
  // sides open, a 5-6 fits through R; once R has grown, only a tile showing a 2 fits.
  if (E.origin && m.S.empty()) {
    return (m.L.size() == 1 && contains(tile, lowPip(E.dominoe))) ||
           (m.R.size() == 1 && contains(tile, highPip(E.dominoe)));
  }
  if (E.line_key.size() != 1) return false;
  const std::string& line = m.line(E.line_key[0]);
  return !line.empty() && contains(tile, line.back());
}

std::vector<int> Dominoes_getEndpointMatchs(const TableLayout& table, const std::string& tile) {
  std::vector<int> out;
  for (int e : Dominoe_getEndpoints_ins(table)) {
    if (Dominoe_canEndpointMatch(table, e, tile)) out.push_back(e);
  }
  return out;
}

std::string Dominoes_getLineOfMove(const TableLayout& table, int e, const std::string& tile) {
  if (table.tiles.empty()) return "L";
  if (!valid(table, e) || !table.tiles[e].endpoint || !Dominoe_canEndpointMatch(table, e, tile))
    return "";
  const LaidTile& E = table.tiles[e];
  const TableLines& m = table.match;
  // L and R are offered before U and D, and those two only under spinner4. With all of them taken
  // the result is "".
  if (E.spinner) {
    if (m.L.size() == 1) return "L";
    if (m.R.size() == 1) return "R";
    if (table.spinner4) {
      if (m.U.size() == 1) return "U";
      if (m.D.size() == 1) return "D";
    }
    return "";
  }
  if (E.origin && m.S.empty()) {
    // The side taken is the open one whose pip the tile shows.
    if (m.L.size() == 1 && contains(tile, lowPip(E.dominoe))) return "L";
    // The fit test has passed, so when L is ruled out R must be the side that matched.
    return "R";
  }
  return E.line_key;
}

}  // namespace rules
