// Turning and placing single laid tiles, and turning the rest of a line.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "rules/layout.h"

namespace rules {
namespace {

constexpr double w = kBlankTileWidth;
using Pips = std::array<std::string, 4>;
using Dist = std::array<double, 4>;

TEST(Layout, QuarterTurnRotatesSidesAndWrapsAngles) {
  LaidTile t = Dominoes_createUnit_start("25", w, 0, 0);
  t.angle = 270;
  t.dir = 270;
  Dominoes_90plus(t);
  EXPECT_EQ(t.angle, 0);
  EXPECT_EQ(t.dir, 0);
  // The left value moves down, up to left, right to up, down to right.
  EXPECT_EQ(t.pips, (Pips{"", "5", "", "2"}));
  EXPECT_EQ(t.distances, (Dist{w / 8, w / 4, w / 8, w / 4}));
}

TEST(Layout, HalfTurnSwapsOppositeSidesAndKeepsDir) {
  LaidTile t = Dominoes_createUnit_start("25", w, 0, 0);
  t.dir = 90;
  Dominoes_180(t);
  EXPECT_EQ(t.angle, 180);
  EXPECT_EQ(t.dir, 90);
  EXPECT_EQ(t.pips, (Pips{"5", "", "2", ""}));
  Dominoes_180(t);
  EXPECT_EQ(t.angle, 0);
  EXPECT_EQ(t.pips, (Pips{"2", "", "5", ""}));
}

TEST(Layout, CentreTile) {
  struct Case {
    std::string code;
    int angle, dir;
    Pips pips;
    Dist dist;
  };
  const std::vector<Case> cases = {
      {"25", 0, 0, {"2", "", "5", ""}, {w / 4, w / 8, w / 4, w / 8}},
      {"33", 90, 90, {"", "3", "", "3"}, {w / 8, w / 4, w / 8, w / 4}},
      {"00", 90, 90, {"", "0", "", "0"}, {w / 8, w / 4, w / 8, w / 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const LaidTile t = Dominoes_createUnit_start(c.code, w, 540, 960);
    EXPECT_EQ(t.angle, c.angle);
    EXPECT_EQ(t.dir, c.dir);
    EXPECT_EQ(t.pips, c.pips);
    EXPECT_EQ(t.distances, c.dist);
    EXPECT_EQ(t.x, 540);
    EXPECT_EQ(t.y, 960);
    EXPECT_EQ(t.owner, kNoTile);
    EXPECT_EQ(t.child, kNoTile);
    EXPECT_EQ(t.line_key, "");
  }
}

TEST(Layout, NextTileOfALine) {
  struct Case {
    std::string centre, code, key;
    int angle, dir;
    Pips pips;
    double dx, dy;  // from the centre tile's centre
  };
  const std::vector<Case> cases = {
      // Open pip outward already: no turn, end to end.
      {"25", "56", "R", 0, 0, {"5", "", "6", ""}, w / 2, 0},
      // Its outward side would show the matched 5: half turn.
      {"25", "35", "R", 180, 0, {"5", "", "3", ""}, w / 2, 0},
      {"25", "12", "L", 0, 180, {"1", "", "2", ""}, -w / 2, 0},
      {"25", "26", "L", 180, 180, {"6", "", "2", ""}, -w / 2, 0},
      // A double lies across its line and counts w/8 for its own half.
      {"25", "55", "R", 90, 90, {"", "5", "", "5"}, w / 4 + w / 8, 0},
      {"25", "22", "L", 90, 270, {"", "2", "", "2"}, -(w / 4 + w / 8), 0},
      // Against the upright spinner.
      {"33", "34", "U", 90, 90, {"", "4", "", "3"}, 0, -w / 2},
      {"33", "23", "U", 270, 90, {"", "2", "", "3"}, 0, -w / 2},
      {"33", "34", "D", 270, 270, {"", "3", "", "4"}, 0, w / 2},
      {"33", "13", "D", 90, 270, {"", "3", "", "1"}, 0, w / 2},
      {"33", "36", "R", 0, 0, {"3", "", "6", ""}, w / 8 + w / 4, 0},
      {"33", "36", "L", 180, 180, {"6", "", "3", ""}, -(w / 8 + w / 4), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.centre + " " + c.code + " " + c.key);
    std::vector<LaidTile> tiles{Dominoes_createUnit_start(c.centre, w, 540, 960)};
    const int i = Dominoes_createUnit(tiles, c.code, 0, c.key, w);
    ASSERT_EQ(i, 1);
    const LaidTile& t = tiles[1];
    EXPECT_EQ(t.angle, c.angle);
    EXPECT_EQ(t.dir, c.dir);
    EXPECT_EQ(t.pips, c.pips);
    EXPECT_DOUBLE_EQ(t.x, 540 + c.dx);
    EXPECT_DOUBLE_EQ(t.y, 960 + c.dy);
    EXPECT_EQ(t.owner, 0);
    EXPECT_EQ(t.line_key, c.key);
    EXPECT_EQ(tiles[0].child, 1);
  }
}

TEST(Layout, TileAfterADoubleOnALineMatchesTheDoublesPip) {
  std::vector<LaidTile> tiles{Dominoes_createUnit_start("66", w, 0, 0)};
  Dominoes_createUnit(tiles, "56", 0, "R", w);
  Dominoes_createUnit(tiles, "55", 1, "R", w);
  const int i = Dominoes_createUnit(tiles, "45", 2, "R", w);
  EXPECT_EQ(tiles[i].pips, (Pips{"5", "", "4", ""}));
  // 25 + 50 | 50 + 25 | 25 + 50
  EXPECT_DOUBLE_EQ(tiles[i].x, w / 8 + w / 4 + w / 4 + w / 8 + w / 8 + w / 4);
}

TEST(Layout, UnknownLineOrOwnerCreatesNothing) {
  std::vector<LaidTile> tiles{Dominoes_createUnit_start("25", w, 0, 0)};
  EXPECT_EQ(Dominoes_createUnit(tiles, "56", 0, "X", w), kNoTile);
  EXPECT_EQ(Dominoes_createUnit(tiles, "56", 3, "R", w), kNoTile);
  EXPECT_EQ(tiles.size(), 1u);
}

TEST(Layout, TurningTheRestOfAStraightLineIsARigidQuarterTurn) {
  std::vector<LaidTile> tiles{Dominoes_createUnit_start("01", w, 0, 0)};
  Dominoes_createUnit(tiles, "12", 0, "R", w);  // x 100
  Dominoes_createUnit(tiles, "23", 1, "R", w);  // x 200
  Dominoes_createUnit(tiles, "34", 2, "R", w);  // x 300
  Dominoes_children_girate(tiles, 1, 90);
  // Pivot w/8 beyond the centre of "12" toward the open end: (125, 0).
  EXPECT_DOUBLE_EQ(tiles[2].x, 125);
  EXPECT_DOUBLE_EQ(tiles[2].y, -75);
  EXPECT_DOUBLE_EQ(tiles[3].x, 125);
  EXPECT_DOUBLE_EQ(tiles[3].y, -175);
  EXPECT_EQ(tiles[2].angle, 90);
  EXPECT_EQ(tiles[2].dir, 90);
  EXPECT_EQ(tiles[2].pips, (Pips{"", "3", "", "2"}));
  // The tile itself and those before it stay.
  EXPECT_DOUBLE_EQ(tiles[1].x, 100);
  EXPECT_EQ(tiles[1].angle, 0);
  // The first tile beyond touches its long side: bottom edge on top of "12".
  EXPECT_DOUBLE_EQ(tiles[2].y + tiles[2].distances[kDown], tiles[1].y - tiles[1].distances[kUp]);
  EXPECT_DOUBLE_EQ(tiles[2].x + tiles[2].distances[kRight],
                   tiles[1].x + tiles[1].distances[kRight]);
  // Four taps bring the line back.
  for (int i = 0; i < 3; ++i) Dominoes_children_girate(tiles, 1, 90);
  EXPECT_DOUBLE_EQ(tiles[3].x, 300);
  EXPECT_NEAR(tiles[3].y, 0, 1e-9);
  EXPECT_EQ(tiles[3].angle, 0);
  EXPECT_EQ(tiles[3].pips, (Pips{"3", "", "4", ""}));
}

TEST(Layout, TurningBeyondADoubleKeepsTheRestClearOfTheLine) {
  std::vector<LaidTile> tiles{Dominoes_createUnit_start("01", w, 0, 0)};
  Dominoes_createUnit(tiles, "11", 0, "R", w);  // across the line at x 75
  Dominoes_createUnit(tiles, "12", 1, "R", w);  // x 150
  Dominoes_children_girate(tiles, 1, 90);
  // The pivot lies w/8 up from the double's centre; the rest of the line
  // stands upright on the double's top edge instead of folding back over it.
  EXPECT_DOUBLE_EQ(tiles[2].x, 75 + w / 8);
  EXPECT_DOUBLE_EQ(tiles[2].y + tiles[2].distances[kDown], tiles[1].y - tiles[1].distances[kUp]);
  EXPECT_EQ(tiles[2].dir, 90);
}

TEST(Layout, TurningAnOpenEndOrAMissingTileChangesNothing) {
  std::vector<LaidTile> tiles{Dominoes_createUnit_start("01", w, 0, 0)};
  Dominoes_createUnit(tiles, "12", 0, "R", w);
  const auto before = tiles;
  Dominoes_children_girate(tiles, 1, 90);
  Dominoes_children_girate(tiles, 7, 90);
  Dominoes_children_girate(tiles, kNoTile, 90);
  EXPECT_EQ(tiles[1].x, before[1].x);
  EXPECT_EQ(tiles[1].angle, before[1].angle);
}

}  // namespace
}  // namespace rules
