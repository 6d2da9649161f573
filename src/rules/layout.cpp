/*
 * Places laid tiles on the plane and folds long lines back toward the table box. A round starts
 * with one centre tile, and each later tile is appended against an earlier one, turned so that
 * equal pips touch and linked through owner and child indices. Once tiles are laid and the caller
 * has flagged the spinner, the bending pass walks the child links outward and turns whole tails
 * about a pivot. Placement follows the line key and not any bend already made, so laying comes
 * before bending.
 */
#include "rules/layout.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace rules {
namespace {

int wrap360(int deg) {
  // The remainder keeps the sign of deg in C++, so -90 stays -90 here and needs the added 360 to
  // become 270.
  deg %= 360;
  return deg < 0 ? deg + 360 : deg;
}

std::string lowPip(const std::string& code) {
  if (code.size() != 2) return "";
  return std::string(1, std::min(code[0], code[1]));
}

std::string highPip(const std::string& code) {
  if (code.size() != 2) return "";
  return std::string(1, std::max(code[0], code[1]));
}

bool isDouble(const std::string& code) {
  return code.size() == 2 && code[0] == code[1];
}

LaidTile flatTile(const std::string& code, double w) {
  LaidTile t;
  t.dominoe = code;
  t.pips = {lowPip(code), "", highPip(code), ""};
  // These are half extents of a tile drawn at half scale: w = 200 gives 50 toward the short ends
  // and 25 toward the long sides.
  t.distances = {w / 4, w / 8, w / 4, w / 8};
  return t;
}

// Direction and outward side of each line.
bool lineDirection(const std::string& key, int& dir, int& side) {
  if (key == "L") {
    dir = 180, side = kLeft;
  } else if (key == "U") {
    dir = 90, side = kUp;
  } else if (key == "R") {
    dir = 0, side = kRight;
  } else if (key == "D") {
    dir = 270, side = kDown;
  } else {
    return false;
  }
  return true;
}

bool valid(const std::vector<LaidTile>& tiles, int i) {
  return i >= 0 && static_cast<size_t>(i) < tiles.size();
}

}  // namespace

void Layout_step(double r, int deg, double& dx, double& dy) {
  switch (wrap360(deg)) {
    case 0:
      dx = r, dy = 0;
      return;
    case 90:
      dx = 0, dy = -r;
      return;
    case 180:
      dx = -r, dy = 0;
      return;
    case 270:
      dx = 0, dy = r;
      return;
    default: {
      const double a = wrap360(deg) * std::numbers::pi / 180.0;
      dx = r * std::cos(a);
      dy = -r * std::sin(a);
    }
  }
}

void Dominoes_90plus(LaidTile& t) {
  t.angle = wrap360(t.angle + 90);
  // dir turns with the tile, so after a bend it still points along the tile's new run and a second
  // bend can start from it.
  t.dir = wrap360(t.dir + 90);
  // left -> down, up -> left, right -> up, down -> right
  const auto p = t.pips;
  const auto d = t.distances;
  for (int i = 0; i < 4; ++i) {
    t.pips[i] = p[(i + 1) % 4];
    t.distances[i] = d[(i + 1) % 4];
  }
}

void Dominoes_180(LaidTile& t) {
  t.angle = wrap360(t.angle + 180);
  std::swap(t.pips[kLeft], t.pips[kRight]);
  std::swap(t.pips[kUp], t.pips[kDown]);
  std::swap(t.distances[kLeft], t.distances[kRight]);
  std::swap(t.distances[kUp], t.distances[kDown]);
}

LaidTile Dominoes_createUnit_start(const std::string& code, double w, double cx, double cy) {
  LaidTile t = flatTile(code, w);
  t.x = cx;
  t.y = cy;
  if (isDouble(code)) Dominoes_90plus(t);
  return t;
}

int Dominoes_createUnit(std::vector<LaidTile>& tiles, const std::string& code, int prev,
                        const std::string& line_key, double w) {
  int D = 0, s = 0;
  if (!valid(tiles, prev) || !lineDirection(line_key, D, s)) return kNoTile;
  LaidTile t = flatTile(code, w);
  t.owner = prev;
  t.dir = D;
  t.line_key = line_key;
  if (s == kUp || s == kDown) {
    // Taking 90 off first cancels what the quarter turn adds to dir, so the tile stands upright
    // while dir still equals D.
    t.dir = wrap360(t.dir - 90);
    Dominoes_90plus(t);
  }
  const LaidTile& P = tiles[prev];
  if (!isDouble(code)) {
    // A double standing across the line shows "" toward s, so its pip comes from the code instead.
    const std::string match = isDouble(P.dominoe) ? lowPip(P.dominoe) : P.pips[s];
    // The matching pip must face prev. On "R" against a 5, tile 2-5 starts with its 5 outward and
    // is turned half round; 5-6 already has its 5 inward.
    if (t.pips[s] == match) Dominoes_180(t);
  } else {
    // A double lies across its line, which also leaves its dir a quarter turn past D.
    Dominoes_90plus(t);
  }
  double ax, ay, bx, by;
  // Centres are one half extent of each tile apart: with w = 200, two ordinary tiles stand 50 + 50
  // = 100 apart, an ordinary tile and a double 50 + 25 = 75.
  Layout_step(P.distances[s], D, ax, ay);
  Layout_step(t.distances[s], D, bx, by);
  t.x = P.x + ax + bx;
  t.y = P.y + ay + by;
  const int index = static_cast<int>(tiles.size());
  tiles.push_back(std::move(t));
  // Indexed afresh because push_back may move the list and leave P dangling. A spinner's child is
  // overwritten by each line laid against it.
  tiles[prev].child = index;
  return index;
}

void Dominoes_child_girate(std::vector<LaidTile>& tiles, double px, double py, int degrees, int t) {
  if (degrees % 90 != 0) return;
  const int quarters = wrap360(degrees) / 90;
  // Walked as a loop: a long line would otherwise recurse once per tile, and
  // the guard stops a child chain that loops back on itself.
  for (size_t guard = 0; valid(tiles, t) && guard < tiles.size(); ++guard) {
    LaidTile& tile = tiles[t];
    // A rigid turn about the pivot, so that a line turned before (a second
    // bend, a repeated tap) keeps its shape.
    double dx = tile.x - px, dy = tile.y - py;
    for (int q = 0; q < quarters; ++q) {
      // One counter-clockwise quarter with y growing downward: (100, 0) becomes (0, -100).
      // Swapping coordinates avoids the rounding of sines and cosines.
      const double ndx = dy, ndy = -dx;
      dx = ndx, dy = ndy;
    }
    tile.x = px + dx;
    tile.y = py + dy;
    for (int q = 0; q < quarters; ++q) Dominoes_90plus(tile);
    t = tile.child;
  }
}

void Dominoes_children_girate(std::vector<LaidTile>& tiles, int t, int degrees) {
  if (!valid(tiles, t)) return;
  const LaidTile& T = tiles[t];
  // The pivot makes the tail rest against t's long side, flush with its end. With w = 200 and t at
  // (0, 0) facing right, the pivot is (25, 0); an ordinary child at (100, 0) moves to (25, -75),
  // its lower end at -25, where t's upper side is.
  const double half = T.distances[(wrap360(T.dir) / 90) % 4] / 2;
  double dx, dy;
  Layout_step(half, T.dir, dx, dy);
  Dominoes_child_girate(tiles, T.x + dx, T.y + dy, degrees, T.child);
}

void Dominoes_toGame_order(std::vector<LaidTile>& tiles, double box_left, double box_right) {
  int spinner = kNoTile;
  for (size_t i = 0; i < tiles.size(); ++i) {
    if (tiles[i].spinner) {
      spinner = static_cast<int>(i);
      break;
    }
  }
  if (spinner == kNoTile) return;
  // Searches by owner and key, since the spinner's single child index cannot lead to all four
  // lines.
  auto root = [&](const char* key) {
    for (size_t i = 0; i < tiles.size(); ++i) {
      if (tiles[i].line_key == key && tiles[i].owner == spinner) return static_cast<int>(i);
    }
    return kNoTile;
  };
  for (const char* key : {"U", "D"}) {
    const int r = root(key);
    // The first tile stays upright and the rest turns: "U" runs on to the left, "D" to the right.
    if (r != kNoTile && tiles[r].child != kNoTile) Dominoes_children_girate(tiles, r, 90);
  }
  for (const char* key : {"L", "R"}) {
    int t = root(key);
    bool bent = false;
    int beyond = 0;
    for (size_t guard = 0; t != kNoTile && guard < tiles.size(); ++guard) {
      const LaidTile& tile = tiles[t];
      // The last tile has nothing beyond it to turn, so it never causes a bend.
      if (tile.child == kNoTile) break;
      const bool dbl = isDouble(tile.dominoe);
      if (!bent) {
        // Doubles are passed over because their dir points across the line, which would put the
        // pivot beside it. With box_left = 100 the first ordinary tile left of -200 bends the
        // line.
        if (!dbl && (tile.x < box_left - kBendMargin || tile.x > box_right + kBendMargin)) {
          Dominoes_children_girate(tiles, t, 90);
          bent = true;
        }
      } else if (++beyond > 2 && !dbl) {
        Dominoes_children_girate(tiles, t, 90);
        break;
      }
      t = tiles[t].child;
    }
  }
}

}  // namespace rules
