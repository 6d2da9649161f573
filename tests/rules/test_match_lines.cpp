/*
 * Runs the line map of a match through its whole life: reading it from JSON, adding tiles, moving
 * its root to the first double, and asking whether a tile fits. In the map, 0 holds the first
 * tile, S the spinner, and the other keys hold digit strings in which neighbouring digits make one
 * laid tile. Most inputs go through mapOf, which parses them, and results are written back with
 * toJson and compared as JSON. The rejection cases call parseMatch directly, since a refused map
 * is what they expect.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "rules/match_lines.h"

using namespace rules;
using nlohmann::json;

namespace {

// A map that fails to parse is reported without stopping the test, and an empty MatchLines is
// returned so the caller has something to work on.
MatchLines mapOf(const json& j) {
  auto m = parseMatch(j);
  EXPECT_TRUE(m.ok()) << j.dump() << ": " << (m.ok() ? "" : m.error());
  return m.ok() ? *m : MatchLines{};
}

// The parsed result is dereferenced at once, so the code passed in must be a valid tile.
Tile T(const char* code) {
  return *parseTile(code);
}

}  // namespace

TEST(MatchLines, Add) {
  // A line starts with the pip it grows from, then gains the far pip of each added tile. With L at
  // "23" the open end is 3, so 34 appends 4 and gives "234". A double appends its own pip again:
  // "54" plus 44 gives "544".
  struct Case {
    json before;
    const char* tile;
    const char* key;
    json after;
  } cases[] = {
      {json::object(),
       "00",
       "L",
       {{"0", "00"}, {"L", "0"}, {"R", "0"}, {"U", "0"}, {"D", "0"}, {"S", "00"}}},
      {json::object(), "36", "R", {{"0", "36"}, {"L", "3"}, {"R", "6"}}},
      {{{"0", "25"}, {"L", "23"}, {"R", "5"}}, "34", "L", {{"0", "25"}, {"L", "234"}, {"R", "5"}}},
      {{{"0", "35"}, {"L", "3"}, {"R", "54"}}, "44", "R", {{"0", "35"}, {"L", "3"}, {"R", "544"}}},
      {{{"0", "25"}, {"L", "2"}, {"R", "5"}}, "56", "R", {{"0", "25"}, {"L", "2"}, {"R", "56"}}},
      {{{"0", "25"}, {"L", "2"}, {"R", "5"}}, "12", "L", {{"0", "25"}, {"L", "21"}, {"R", "5"}}},
      // The line key of the first tile is ignored.
      {json::object(), "14", "D", {{"0", "14"}, {"L", "1"}, {"R", "4"}}},
      {{{"0", "33"}, {"L", "3"}, {"R", "3"}, {"U", "3"}, {"D", "3"}, {"S", "33"}},
       "36",
       "U",
       {{"0", "33"}, {"L", "3"}, {"R", "3"}, {"U", "36"}, {"D", "3"}, {"S", "33"}}},
  };
  for (const auto& c : cases) {
    MatchLines m = Dominoes_add(mapOf(c.before), T(c.tile), *parseLineKey(c.key));
    EXPECT_EQ(toJson(m), c.after) << c.before.dump() << " + " << c.tile;
    // Building a map tile by tile must give an object equal to the one parsed from the finished
    // JSON.
    EXPECT_EQ(m, mapOf(c.after));
  }
}

TEST(MatchLines, Reroot) {
  // The lines are re-read from the spinner. With origin 25 and L "233", the spinner is 33. L keeps
  // what lies beyond it, just "3", while R walks back through 23 and 25 and becomes "325".
  struct Case {
    json before, after;
  } cases[] = {
      {{{"0", "25"}, {"L", "233"}, {"R", "5"}},
       {{"0", "25"}, {"L", "3"}, {"R", "325"}, {"U", "3"}, {"D", "3"}, {"S", "33"}}},
      {{{"0", "14"}, {"L", "1"}, {"R", "466"}},
       {{"0", "14"}, {"L", "641"}, {"R", "6"}, {"U", "6"}, {"D", "6"}, {"S", "66"}}},
      // Longer lines on both sides.
      {{{"0", "34"}, {"L", "3150"}, {"R", "4622"}},
       {{"0", "34"}, {"L", "2643150"}, {"R", "2"}, {"U", "2"}, {"D", "2"}, {"S", "22"}}},
      // A double on the first step from the origin.
      {{{"0", "01"}, {"L", "00"}, {"R", "1"}},
       {{"0", "01"}, {"L", "0"}, {"R", "01"}, {"U", "0"}, {"D", "0"}, {"S", "00"}}},
  };
  for (const auto& c : cases) {
    MatchLines m = mapOf(c.before);
    EXPECT_TRUE(m.needsReroot());
    MatchLines r = Dominoes_reroot(m);
    EXPECT_EQ(toJson(r), c.after) << c.before.dump();
    EXPECT_EQ(r.laid, m.laid) << "re-rooting moves no tile";
    EXPECT_FALSE(r.needsReroot());
  }
  // Unchanged when the condition does not hold.
  for (json j :
       {json::object(), json{{"0", "25"}, {"L", "23"}, {"R", "5"}},
        json{{"0", "33"}, {"L", "3"}, {"R", "344"}, {"U", "3"}, {"D", "3"}, {"S", "33"}}}) {
    // The last map has a second double, 44 at the end of R, but its spinner is already set, so it
    // stays as it is.
    MatchLines m = mapOf(j);
    EXPECT_FALSE(m.needsReroot());
    EXPECT_EQ(toJson(Dominoes_reroot(m)), j);
  }
}

TEST(MatchLines, AddThenRerootReproducesWalkedExample) {
  MatchLines m;
  m = Dominoes_add(m, T("25"), LineKey::L);
  m = Dominoes_add(m, T("23"), LineKey::L);
  m = Dominoes_add(m, T("33"), LineKey::L);
  EXPECT_EQ(toJson(m), (json{{"0", "25"}, {"L", "233"}, {"R", "5"}}));
  Dominoes_rerootInPlace(m);
  EXPECT_EQ(toJson(m),
            (json{{"0", "25"}, {"L", "3"}, {"R", "325"}, {"U", "3"}, {"D", "3"}, {"S", "33"}}));
  // The origin 25 now also appears as the pair 2, 5 in R, and must not be counted twice.
  EXPECT_EQ(m.tileCount(), 3);
}

TEST(MatchLines, RejectsIllFormedMaps) {
  struct Case {
    json match;
    const char* why;
  } cases[] = {
      {json::array(), "not an object"},
      {{{"0", "25"}, {"L", "2"}}, "no R"},
      {{{"L", "2"}, {"R", "5"}}, "no origin"},
      {{{"0", "52"}, {"L", "2"}, {"R", "5"}}, "origin not canonical"},
      {{{"0", "25"}, {"L", "2"}, {"R", 5}}, "line as a number"},
      {{{"0", "25"}, {"L", "2"}, {"R", "5"}, {"X", "1"}}, "unknown key"},
      {{{"0", "25"}, {"L", "2"}, {"R", ""}}, "empty line"},
      {{{"0", "25"}, {"L", "2"}, {"R", "57"}}, "pip 7"},
      {{{"0", "25"}, {"L", "3"}, {"R", "5"}}, "L does not start at the origin"},
      {{{"0", "25"}, {"L", "5"}, {"R", "2"}}, "L and R swapped"},
      {{{"0", "25"}, {"L", "2"}, {"R", "5"}, {"U", "5"}}, "U without S"},
      {{{"0", "33"}, {"L", "3"}, {"R", "3"}, {"U", "3"}, {"D", "3"}, {"S", "34"}},
       "S not a double"},
      {{{"0", "33"}, {"L", "3"}, {"R", "4"}, {"U", "3"}, {"D", "3"}, {"S", "33"}},
       "R off the spinner"},
      {{{"0", "44"}, {"L", "4"}, {"R", "3"}}, "double origin without S"},
      {{{"0", "25"}, {"L", "2"}, {"R", "5665"}}, "56 laid twice"},
      {{{"0", "25"}, {"L", "252"}, {"R", "5"}}, "origin laid again"},
      {{{"0", "25"}, {"L", "2334"}, {"R", "5"}}, "double inside a line before the spinner"},
      {{{"0", "25"}, {"L", "233"}, {"R", "566"}}, "two doubles before the spinner"},
      {{{"0", "12"}, {"L", "4"}, {"R", "4"}, {"U", "4"}, {"D", "4"}, {"S", "44"}},
       "origin not on the table"},
      {{{"0", "25"}, {"L", "2"}, {"R", std::string(40, '5')}}, "line too long"},
  };
  for (const auto& c : cases) {
    auto m = parseMatch(c.match);
    EXPECT_FALSE(m.ok()) << c.why << ": " << c.match.dump();
    if (!m.ok()) {
      // A search limited to position 0 finds the text only as a prefix.
      EXPECT_EQ(m.error().rfind("match: ", 0), 0u) << m.error();
    }
  }
}

TEST(MatchLines, FitsLine) {
  MatchLines m = mapOf({{"0", "25"}, {"L", "2"}, {"R", "56"}});
  EXPECT_TRUE(Dominoe_fitsLine(m, T("12"), LineKey::L));
  EXPECT_TRUE(Dominoe_fitsLine(m, T("36"), LineKey::R));
  EXPECT_FALSE(Dominoe_fitsLine(m, T("35"), LineKey::R)) << "5 is no longer open on R";
  EXPECT_FALSE(Dominoe_fitsLine(m, T("26"), LineKey::U)) << "no U line";
  // The 6 of this tile matches the open end of R, so it is the laid tiles that rule it out.
  EXPECT_FALSE(Dominoe_fitsLine(m, T("56"), LineKey::R)) << "already laid";
  EXPECT_TRUE(Dominoe_fitsLine(MatchLines{}, T("56"), LineKey::D));
}
