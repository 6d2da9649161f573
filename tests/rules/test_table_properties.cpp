// The laid-tile rebuild checked on every position of seeded computer matches:
// the layout holds exactly the laid tiles, neighbours touch and show matching
// pips, and endpoint matching agrees with the rules core's playable tiles.
#include <gtest/gtest.h>

#include <string>

#include "rules/autoplay.h"
#include "rules/endpoint_match.h"
#include "rules/table_build.h"
#include "rules/turns.h"

namespace rules {
namespace {

constexpr double w = kBlankTileWidth;

// An unknown key falls through to the down side here and to 270 below, so both helpers treat it
// alike.
int lineSide(const std::string& key) {
  return key == "L" ? kLeft : key == "U" ? kUp : key == "R" ? kRight : kDown;
}
int lineDir(const std::string& key) {
  return key == "L" ? 180 : key == "U" ? 90 : key == "R" ? 0 : 270;
}

// Failures are reported once per match, with the map, to keep output readable.
struct Checker {
  std::string failure;

  // Keeps the first failure, since later ones in the same match often follow from it.
  void fail(const Table& t, const std::string& what) {
    if (failure.empty())
      failure = what + " in " + TableLines_of(t.match).L + "|" + TableLines_of(t.match).R + "|" +
                TableLines_of(t.match).U + "|" + TableLines_of(t.match).D;
  }

  void check(const Table& t) {
    if (t.match.empty()) return;
    TableFrame straight;
    // Edges this far out keep L and R from bending, so each tile can be compared with its owner
    // along one fixed direction.
    straight.box_left = -1e9;
    straight.box_right = 1e9;
    const TableLayout L = Dominoes_toGame(t.match, t.spinner4, straight);
    TileMask seen = 0;
    int origins = 0, spinners = 0;
    for (const LaidTile& tile : L.tiles) {
      const auto code = parseTile(tile.dominoe);
      // Each tile has its own bit in the mask, so an overlap with those already seen means the
      // tile was laid twice.
      if (!code || (seen & maskOf(*code)))
        return fail(t, "tile " + tile.dominoe + " twice or ill-formed");
      seen |= maskOf(*code);
      origins += tile.origin;
      spinners += tile.spinner;
    }
    if (seen != t.match.laid) return fail(t, "laid tiles differ from the map");
    if (origins != 1) return fail(t, "origin count");
    // A spinner must be flagged exactly when the position has one, and it must be the first tile,
    // from which the lines start.
    if (spinners != (t.match.spinner ? 1 : 0) || (spinners && !L.tiles[0].spinner))
      return fail(t, "spinner not at the centre");

    // Starts at 1 because the centre has no owner.
    for (size_t i = 1; i < L.tiles.size(); ++i) {
      const LaidTile& tile = L.tiles[i];
      if (tile.owner < 0) return fail(t, "tile without owner");
      const LaidTile& P = L.tiles[std::size_t(tile.owner)];
      // The up and down lines always turn after their first tile.
      if ((tile.line_key == "U" || tile.line_key == "D") && !P.spinner) continue;
      const int s = lineSide(tile.line_key), D = lineDir(tile.line_key);
      const Tile c = *parseTile(tile.dominoe);
      const Tile p = *parseTile(P.dominoe);
      // A double shows the same pip at both ends and lies across the line, so its pip comes from
      // its value. Any other owner must show the matching pip on the side towards this tile.
      const std::string facing =
          p.isDouble() ? std::string(1, char('0' + p.lo())) : P.pips[std::size_t(s)];
      if (c.isDouble()) {
        // A double is turned a quarter from its line, so it has no pips along it. On R the
        // direction is 0 + 90 = 90. On D it is 270 + 90, brought back to 0 by the remainder.
        if (!tile.pips[std::size_t(s)].empty() || tile.dir != (D + 90) % 360)
          return fail(t, tile.dominoe + " does not lie across its line");
        if (std::string(1, char('0' + c.lo())) != facing)
          return fail(t, tile.dominoe + " does not match " + P.dominoe);
      } else if (tile.pips[std::size_t((s + 2) % 4)] != facing || tile.dir != D) {
        return fail(t, tile.dominoe + " does not face " + P.dominoe + " with its matching pip");
      }
      double ux, uy;
      // Two tiles touch when their centres are as far apart as the sum of their half extents along
      // the line. The comparison is exact, with no tolerance.
      Layout_step(P.distances[std::size_t(s)] + tile.distances[std::size_t(s)], D, ux, uy);
      if (tile.x != P.x + ux || tile.y != P.y + uy)
        return fail(t, tile.dominoe + " does not touch");
    }

    // Bent with the real box, every tile keeps its shape.
    TableFrame real;
    real.box_left = 10;
    real.box_right = 1070;
    for (const LaidTile& tile : Dominoes_toGame(t.match, t.spinner4, real).tiles) {
      // Bending may move and turn a tile but must not change its form. An upright tile reaches w /
      // 8 sideways and w / 4 up and down, a flat one the reverse, and pips belong to the short
      // ends.
      const bool across = tile.angle % 180 != 0;
      if (tile.distances[kLeft] != (across ? w / 8 : w / 4) ||
          tile.distances[kUp] != (across ? w / 4 : w / 8))
        return fail(t, tile.dominoe + " extents do not follow its angle");
      if (tile.pips[across ? kLeft : kUp] != "" || tile.pips[across ? kRight : kDown] != "")
        return fail(t, tile.dominoe + " shows pips on a long side");
    }

    // Against which laid tile each unlaid tile can go, cross-checked.
    for (int i = 0; i < kTileCount; ++i) {
      const Tile x{std::uint8_t(i)};
      // Goes through all tiles not yet laid, whoever holds them, so the two ways of finding a move
      // are also compared for tiles that the seat to move does not have.
      if (t.match.laid & maskOf(x)) continue;
      const auto against = Dominoes_getEndpointMatchs(L, x.code());
      if (against.empty() != (validMask(t, maskOf(x)) == 0))
        return fail(t, x.code() + ": endpoint matching disagrees with the playable tiles");
      for (int e : against) {
        const std::string key = Dominoes_getLineOfMove(L, e, x.code());
        // Having an endpoint is not enough: the line named for it must exist and accept the tile,
        // and U and D may be named only when the table plays with spinner4.
        const auto k = parseLineKey(key);
        if (!k || !Dominoe_fitsLine(t.match, x, *k) ||
            ((*k == LineKey::U || *k == LineKey::D) && !t.spinner4))
          return fail(t, x.code() + " against " + L.tiles[std::size_t(e)].dominoe +
                             " goes on a line it does not fit: " + key);
      }
    }
  }
};

TEST(TableProperties, EveryPositionOfSeededMatches) {
  for (Variant rules : kAllVariants) {
    for (int seats = 2; seats <= 4; ++seats) {
      for (std::uint64_t match = 0; match < 60; ++match) {
        // Rules and seats form one number, such as 23 for rules 2 with three seats. It differs for
        // each pairing because seats stay below ten, and the fixed seeds make a reported match
        // repeatable.
        Rng rng(1000 + match, std::uint64_t(toInt(rules) * 10 + seats));
        Checker checker;
        // Checks the second table passed for each turn and ignores the first. Once a match has
        // failed, its remaining positions are skipped.
        playMatch(rules, seats, rng, [&](const Table&, const Table& t, const CpuTurn&) {
          if (checker.failure.empty()) checker.check(t);
        });
        ASSERT_EQ(checker.failure, "")
            << "rules " << toInt(rules) << ", " << seats << " seats, match " << match;
      }
    }
  }
}

}  // namespace
}  // namespace rules
