// Rebuilding the laid tiles of a round from its match-lines map.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "rules/endpoint_match.h"
#include "rules/table_build.h"

namespace rules {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the type
// and outside the unnamed one. Without it a failed comparison would not print the map in readable
// form.
void PrintTo(const TableLines& m, std::ostream* os) {
  *os << "0:" << m.origin << " L:" << m.L << " R:" << m.R << " U:" << m.U << " D:" << m.D
      << " S:" << m.S;
}

namespace {

constexpr double w = kBlankTileWidth;

// Each line is a chain of pips in which two neighbouring digits make one tile: an L of 233 holds
// 23 and then 33. A single digit is an open side with nothing laid. U, D and S stay empty for a
// round without a spinner.
TableLines lines(std::string o, std::string L, std::string R, std::string U = "",
                 std::string D = "", std::string S = "") {
  return TableLines{std::move(o), std::move(L), std::move(R),
                    std::move(U), std::move(D), std::move(S)};
}

// Keeps the order in which the tiles were created, so the expected lists below check that order as
// well as the content.
std::vector<std::string> codes(const TableLayout& t, bool endpointsOnly = false) {
  std::vector<std::string> out;
  for (const LaidTile& tile : t.tiles) {
    if (!endpointsOnly || tile.endpoint) out.push_back(tile.dominoe);
  }
  return out;
}

// Turns a link into text, with a dash for no tile, so that a missing link can be compared like any
// other.
std::string code(const TableLayout& t, int i) {
  return i == kNoTile ? "-" : t.tiles[i].dominoe;
}

// Re-rooting makes a double at the end of a line the new centre and joins the rest into one line
// on the opposite side. For 25 with L 233, the 33 becomes the centre, and 23 and 25 follow on R as
// 325. A double at the end of R sends the rest to L: 14 with R 466 gives L 641. U and D start open
// with the double's pip.
TEST(TableReroot, AtTheFirstDouble) {
  struct Case {
    TableLines in, out;
  };
  const std::vector<Case> cases = {
      {lines("25", "233", "5"), lines("25", "3", "325", "3", "3", "33")},
      {lines("14", "1", "466"), lines("14", "641", "6", "6", "6", "66")},
      // No double, or a spinner already: unchanged.
      {lines("25", "23", "5"), lines("25", "23", "5")},
      {lines("33", "3", "34", "3", "3", "33"), lines("33", "3", "34", "3", "3", "33")},
      // A double that is not the last tile of its line cannot be re-rooted.
      {lines("25", "2334", "5"), lines("25", "2334", "5")},
      {lines("25", "2334", "566"), lines("25", "652334", "6", "6", "6", "66")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.L + " " + c.in.R);
    EXPECT_EQ(TableLines_reroot(c.in), c.out);
  }
}

// The lines are walked in the order L, R, U, D after the centre, and tile texts put the lower pip
// first, so an L of 21 yields the tile 12. The origin is the tile the round began with, which is
// not the centre when a spinner came later.
TEST(TableBuild, TilesFlagsAndLinksInCreationOrder) {
  struct Case {
    std::string name;
    TableLines match;
    bool spinner4;
    std::vector<std::string> tiles;      // creation order
    std::vector<std::string> endpoints;  // creation order
    std::string spinner, origin, centreChild;
  };
  const std::vector<Case> cases = {
      {"lone tile", lines("25", "2", "5"), false, {"25"}, {"25"}, "-", "25", "-"},
      {"lone spinner",
       lines("00", "0", "0", "0", "0", "00"),
       true,
       {"00"},
       {"00"},
       "00",
       "00",
       "-"},
      {"origin open on L",
       lines("25", "2", "56"),
       false,
       {"25", "56"},
       {"25", "56"},
       "-",
       "25",
       "56"},
      {"origin closed",
       lines("25", "21", "56"),
       false,
       {"25", "12", "56"},
       {"12", "56"},
       "-",
       "25",
       "56"},
      // The centre's child is the first tile of the last line walked.
      {"spinner with lines",
       lines("33", "32", "34", "36", "3", "33"),
       true,
       {"33", "23", "34", "36"},
       {"33", "23", "34", "36"},
       "33",
       "33",
       "36"},
      // Without spinner4 the free up and down sides do not make it an endpoint.
      {"spinner closed sideways",
       lines("33", "32", "34", "3", "3", "33"),
       false,
       {"33", "23", "34"},
       {"23", "34"},
       "33",
       "33",
       "34"},
      {"spinner open up and down",
       lines("33", "32", "34", "3", "3", "33"),
       true,
       {"33", "23", "34"},
       {"33", "23", "34"},
       "33",
       "33",
       "34"},
      {"origin inside a line",
       lines("25", "3", "325", "3", "3", "33"),
       false,
       {"33", "23", "25"},
       {"33", "25"},
       "33",
       "25",
       "23"},
      // Re-rooted while walking: the double moves to the centre.
      {"re-rooted on R",
       lines("14", "1", "466"),
       true,
       {"66", "46", "14"},
       {"66", "14"},
       "66",
       "14",
       "46"},
      {"re-rooted on L",
       lines("25", "233", "5"),
       false,
       {"33", "23", "25"},
       {"33", "25"},
       "33",
       "25",
       "23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TableLayout t = Dominoes_toGame(c.match, c.spinner4);
    EXPECT_FALSE(t.start_marker);
    EXPECT_EQ(codes(t), c.tiles);
    EXPECT_EQ(codes(t, true), c.endpoints);
    EXPECT_EQ(code(t, t.spinner_ins), c.spinner);
    EXPECT_EQ(code(t, t.origin_ins), c.origin);
    ASSERT_FALSE(t.tiles.empty());
    EXPECT_EQ(code(t, t.tiles[0].child), c.centreChild);
    int spinners = 0, origins = 0;
    // The flags are booleans added up as 0 or 1. A layout has exactly one origin, and one spinner
    // at most.
    for (const LaidTile& tile : t.tiles) spinners += tile.spinner, origins += tile.origin;
    EXPECT_EQ(spinners, c.spinner == "-" ? 0 : 1);
    EXPECT_EQ(origins, 1);
    // Every tile but the centre hangs from the one before it on its line.
    for (size_t i = 1; i < t.tiles.size(); ++i) {
      const LaidTile& tile = t.tiles[i];
      ASSERT_NE(tile.owner, kNoTile);
      EXPECT_FALSE(tile.line_key.empty());
      // The centre can own the first tile of up to four lines but has a single child link, so the
      // two-way check is left to tiles further out. The centre's own link was compared above.
      if (tile.owner != 0) {
        EXPECT_EQ(t.tiles[tile.owner].child, static_cast<int>(i));
      }
    }
  }
}

TEST(TableBuild, ReRootedMapIsKept) {
  const TableLayout t = Dominoes_toGame(lines("14", "1", "466"), true);
  // The layout carries the re-rooted map, not the one passed in, so code that reads lines from the
  // layout sees the centre that was really laid.
  EXPECT_EQ(t.match, lines("14", "641", "6", "6", "6", "66"));
  EXPECT_EQ(t.tiles[0].x, kWorldCenterX);
  EXPECT_EQ(t.tiles[0].y, kWorldCenterY);
}

// An empty map is a round before its first tile and asks for the start marker. A map with an
// origin but one side missing is not such a start, so the two must stay distinguishable even
// though neither has tiles.
TEST(TableBuild, EmptyOrHalfMaps) {
  const TableLayout empty = Dominoes_toGame(TableLines{}, false);
  EXPECT_TRUE(empty.start_marker);
  EXPECT_TRUE(empty.tiles.empty());
  // A map without both sides of the centre lays nothing and shows no marker.
  const TableLayout half = Dominoes_toGame(lines("25", "2", ""), false);
  EXPECT_FALSE(half.start_marker);
  EXPECT_TRUE(half.tiles.empty());
}

TEST(TableBuild, CentreStandsAtTheGivenCentre) {
  TableFrame f;
  f.w = 80;
  f.cx = 10;
  f.cy = -20;
  const TableLayout t = Dominoes_toGame(lines("25", "2", "56"), false, f);
  EXPECT_EQ(t.tiles[0].x, 10);
  EXPECT_EQ(t.tiles[0].y, -20);
  // A tile is half the frame width long, here 40, and distances hold half extents, here 20 along
  // the tile. Two tiles laid end to end therefore stand 20 + 20 = 40 apart, which puts 56 at x 50.
  EXPECT_EQ(t.tiles[1].x, 10 + 80 / 2);
  EXPECT_EQ(t.tiles[1].distances[kRight], 80 / 4);
}

// The layout after bending, for a few long lines.
struct Pos {
  std::string code;
  double x, y;
  // Both are in degrees. The direction is where the line runs: 0 right, 90 up, 180 left, 270 down.
  // The angle tells where the lower pip lies: 0 left, 90 down, 180 right, 270 up. In a rightward
  // 654, tile 56 has its 5 on the right, hence angle 180 with direction 0.
  int angle, dir;
};

// Looks tiles up by text, so a list may name just the tiles of interest, in any order.
void expectPlaced(const TableLayout& t, const std::vector<Pos>& want) {
  for (const Pos& p : want) {
    SCOPED_TRACE(p.code);
    const int i = t.find(p.code);
    ASSERT_NE(i, kNoTile);
    EXPECT_DOUBLE_EQ(t.tiles[i].x, p.x);
    EXPECT_DOUBLE_EQ(t.tiles[i].y, p.y);
    EXPECT_EQ(t.tiles[i].angle, p.angle);
    EXPECT_EQ(t.tiles[i].dir, p.dir);
  }
}

TEST(TableBend, RightLineRunsRightThenUpThenLeft) {
  TableFrame f;
  f.box_left = 100;
  f.box_right = 200;  // bends beyond x 500
  // The upright 66 reaches 25 to the right and 56 reaches 50 to each side, so 56 stands at 540 +
  // 75 = 615, beyond 500. The next tile goes up, where y falls: 45 stands at 960 - 75 = 885 and is
  // moved 25 to the right, so that its outer edge is flush with that of 56.
  const TableLayout t = Dominoes_toGame(lines("66", "6", "654321", "6", "6", "66"), true, f);
  expectPlaced(t, {
                      {"66", 540, 960, 90, 90},
                      {"56", 615, 960, 180, 0},  // the first bend, its children turned up
                      {"45", 640, 885, 270, 90},
                      {"34", 640, 785, 270, 90},
                      {"23", 640, 685, 270, 90},  // third tile after the bend: bends again
                      {"12", 565, 660, 0, 180},
                  });
}

TEST(TableBend, LeftLineRunsLeftThenDown) {
  TableFrame f;
  f.box_left = 1000;  // bends left of x 700
  f.box_right = 2000;
  // Mirrors the right line but turns down. 46 stands at 540 - 75 = 465, left of 700, so 45 is
  // placed 25 further left and 75 lower.
  const TableLayout t = Dominoes_toGame(lines("66", "645", "6", "6", "6", "66"), false, f);
  expectPlaced(t, {
                      {"46", 465, 960, 0, 180},
                      {"45", 440, 1035, 270, 270},
                  });
}

TEST(TableBend, UpAndDownLinesTurnAfterTheirFirstTile) {
  TableFrame f;
  f.box_left = 0;
  f.box_right = 1080;
  // With this box no tile here gets near a bend limit, so the turns come from the lines
  // themselves. The first tile stands 100 from the centre instead of 75, because the upright 66
  // reaches 50 up and down.
  const TableLayout t = Dominoes_toGame(lines("66", "6", "6", "634", "652", "66"), true, f);
  expectPlaced(t, {
                      {"36", 540, 860, 270, 90},
                      {"34", 465, 835, 180, 180},  // up, then to the left
                      {"56", 540, 1060, 90, 270},
                      {"25", 615, 1085, 180, 0},  // down, then to the right
                  });
}

TEST(TableBend, DoublesAreNeverBendPoints) {
  TableFrame f;
  f.box_left = 100;
  f.box_right = 200;
  // R: 56 bends, then 55 (a double, count 1), 45 (2), 44 (3, a double), 34 (4) bends.
  const TableLayout t = Dominoes_toGame(lines("66", "6", "65544321", "6", "6", "66"), false, f);
  const int a = t.find("34"), b = t.find("23");
  ASSERT_NE(a, kNoTile);
  ASSERT_NE(b, kNoTile);
  EXPECT_EQ(t.tiles[a].dir, 90);   // still running up
  EXPECT_EQ(t.tiles[b].dir, 180);  // beyond the second bend: left
  EXPECT_LT(t.tiles[b].x, t.tiles[a].x);
}

TEST(TableBend, NoSpinnerNoBendHoweverLong) {
  TableFrame f;
  f.box_left = 500;
  f.box_right = 500;
  // The limit on the right is x 800, and the last two tiles stand at 840 and 940, yet the line
  // stays straight. L holds no tiles, so the index also counts the steps of half a tile width from
  // the centre.
  const TableLayout t = Dominoes_toGame(lines("12", "1", "23456"), false, f);
  for (size_t i = 0; i < t.tiles.size(); ++i) {
    EXPECT_EQ(t.tiles[i].y, kWorldCenterY);
    EXPECT_EQ(t.tiles[i].x, kWorldCenterX + w / 2 * static_cast<double>(i));
  }
}

TEST(TableBend, UnknownBoxBendsTheRightLineAtOnce) {
  // With the box edges at -4 the test compares with -304 and 296, so a line that
  // starts right of 296 bends at its first tile that has a child, the left one too.
  const TableLayout t = Dominoes_toGame(lines("66", "6", "654", "6", "6", "66"), false);
  expectPlaced(t, {{"56", 615, 960, 180, 0}, {"45", 640, 885, 270, 90}});
  // The 56 at x 465 is not beyond the left limit of -304, but it is beyond the right limit of 296.
  // A line is tested against both limits whichever way it runs.
  const TableLayout left = Dominoes_toGame(lines("66", "654", "6", "6", "6", "66"), false);
  expectPlaced(left, {{"56", 465, 960, 0, 180}, {"45", 440, 1035, 90, 270}});
}

// A plain origin keeps its lower pip on L and its higher one on R. A spinner has the same pip on
// all sides, so the free line is chosen in the order L, R, U, D, the last two with spinner4 alone.
// Matching looks at pips and not at whether the tile is already laid: the 15 tried in one case is
// itself on U and still matches there.
TEST(TableEndpoints, MatchAndLineOfMove) {
  struct Case {
    std::string name;
    TableLines match;
    bool spinner4;
    std::string tile;
    std::vector<std::string> against;   // endpoints it can be laid against
    std::vector<std::string> lineKeys;  // the line of each of those moves
  };
  const std::vector<Case> cases = {
      {"lone origin, higher pip", lines("25", "2", "5"), false, "56", {"25"}, {"R"}},
      {"lone origin, lower pip", lines("25", "2", "5"), false, "12", {"25"}, {"L"}},
      {"lone origin, no pip", lines("25", "2", "5"), false, "34", {}, {}},
      {"origin closed on R", lines("25", "2", "56"), false, "26", {"25", "56"}, {"L", "R"}},
      {"origin accepts only its open pip", lines("25", "2", "56"), false, "45", {}, {}},
      {"open end of a line", lines("25", "2", "56"), false, "16", {"56"}, {"R"}},
      {"lone spinner", lines("55", "5", "5", "5", "5", "55"), true, "05", {"55"}, {"L"}},
      {"spinner, L taken", lines("55", "50", "5", "5", "5", "55"), true, "45", {"55"}, {"R"}},
      {"spinner4, L and R taken",
       lines("55", "50", "52", "5", "5", "55"),
       true,
       "35",
       {"55"},
       {"U"}},
      {"spinner4, all but D",
       lines("55", "50", "52", "51", "5", "55"),
       true,
       "15",
       {"55", "15"},
       {"D", "U"}},
      {"no spinner4, L and R taken", lines("55", "50", "52", "5", "5", "55"), false, "35", {}, {}},
      {"origin inside a line", lines("25", "3", "325", "3", "3", "33"), false, "56", {"25"}, {"R"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TableLayout t = Dominoes_toGame(c.match, c.spinner4);
    std::vector<std::string> against, keys;
    // Each endpoint is asked for its line in turn, so the two lists stay parallel and in creation
    // order.
    for (int e : Dominoes_getEndpointMatchs(t, c.tile)) {
      against.push_back(t.tiles[e].dominoe);
      keys.push_back(Dominoes_getLineOfMove(t, e, c.tile));
    }
    EXPECT_EQ(against, c.against);
    EXPECT_EQ(keys, c.lineKeys);
  }
}

TEST(TableEndpoints, NoMoveAgainstATileThatIsNotAnOpenEnd) {
  const TableLayout t = Dominoes_toGame(lines("25", "21", "56"), false);
  // The 26 shares the 2 with the origin, but 12 already covers that side. Sharing a pip is not
  // enough if the side is closed.
  EXPECT_EQ(Dominoes_getLineOfMove(t, t.find("25"), "26"), "");
  EXPECT_EQ(Dominoes_getLineOfMove(t, t.find("56"), "34"), "");
  // No tile is a valid thing to lay against on an empty table, where the first tile goes on L. On
  // a table with tiles the same index gives no line.
  EXPECT_EQ(Dominoes_getLineOfMove(t, kNoTile, "16"), "");
  EXPECT_EQ(Dominoes_getLineOfMove(Dominoes_toGame(TableLines{}, false), kNoTile, "16"), "L");
}

}  // namespace
}  // namespace rules
