/*
 * Positions are set up from JSON with the hand under test in seat A, then the ranking of options,
 * the computer's choice and the opening rule are compared with expected lists. The three are
 * linked: the choice takes the front of the ranking, and the opening rule narrows a hand by the
 * same priorities.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "rules/game_doc.h"
#include "rules/options.h"
#include "rules/turns.h"

using namespace rules;
using nlohmann::json;

namespace {

// A is to move and B's hand is empty, so the results depend on the given hand and match alone. A
// null match gives an empty table.
Table tableOf(int rules, const json& match, const std::vector<std::string>& hand) {
  json doc = {
      {"order", {"A", "B"}},
      {"data",
       {{"A", {{"hand", hand}, {"points", 0}}}, {"B", {{"hand", json::array()}, {"points", 0}}}}},
      {"matchInitData", {{"rules", rules}}},
      {"playerTurn", "A"}};
  if (!match.is_null()) doc["data"]["match"] = match;
  auto d = parseGameDoc(doc);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error());
  return d.ok() ? Dominoes_read(*d) : Table{};
}

// Ranked options as "tile:key:priority" (Fives adds ":points"), in queue order.
std::vector<std::string> ranked(const Table& t) {
  // Fives has its own queue because its options also carry points; drain hands the options out by
  // falling priority.
  auto q = t.rules == Variant::Fives ? Dominoes_Fives_getPriorityList(t, t.seats[0].hand)
                                     : Dominoes_getPriorityList(t, t.seats[0].hand);
  std::vector<std::string> out;
  for (auto& [o, p] : q.drain()) {
    std::string s = o.dominoe.code();
    s += ':';
    s += lineKeyName(o.line);
    s += ':';
    s += std::to_string(p);
    if (t.rules == Variant::Fives) {
      s += ':';
      s += std::to_string(o.points);
    }
    out.push_back(s);
  }
  return out;
}

std::vector<std::string> codes(const std::vector<Tile>& tiles) {
  std::vector<std::string> out;
  for (Tile t : tiles) out.push_back(t.code());
  return out;
}

const json kOrigin25 = {{"0", "25"}, {"L", "2"}, {"R", "5"}};
const json kSpinner55 = {{"0", "55"}, {"L", "5"}, {"R", "5"}, {"U", "5"}, {"D", "5"}, {"S", "55"}};

}  // namespace

// Outside Fives a double ranks by its pip and other tiles get -1. In Fives the priority is the
// points, plus one for a double that opens. On a lone 55, 05 leaves 10 + 0 = 10, which scores,
// while 25 leaves 10 + 2 = 12, which does not. Opening with 11 makes 2, so 0 points but priority
// 1. Equal priorities keep the order in which they were added.
TEST(Options, RankedLists) {
  struct Case {
    const char* why;
    int rules;
    json match;
    std::vector<std::string> hand, options;
  } cases[] = {
      {"draw: origin 25, the double first",
       0,
       kOrigin25,
       {"55", "56", "12"},
       {"55:R:5", "56:R:-1", "12:L:-1"}},
      {"empty table: one option per tile on L",
       0,
       nullptr,
       {"12", "33", "00"},
       {"33:L:3", "00:L:0", "12:L:-1"}},
      {"U and D are never offered without spinner4", 1, kSpinner55, {"56"}, {"56:L:-1", "56:R:-1"}},
      {"fives: 05 on the four free sides first",
       2,
       kSpinner55,
       {"25", "05"},
       {"05:L:10:10", "05:R:10:10", "05:U:10:10", "05:D:10:10", "25:L:0:0", "25:R:0:0", "25:U:0:0",
        "25:D:0:0"}},
      {"fives opening: doubles get one more",
       2,
       nullptr,
       {"03", "11", "55", "46"},
       {"55:L:11:10", "46:L:10:10", "11:L:1:0", "03:L:0:0"}},
      {"fives: origin 14",
       2,
       {{"0", "14"}, {"L", "1"}, {"R", "4"}},
       {"44", "16"},
       {"16:L:10:10", "44:R:0:0"}},
  };
  for (const auto& c : cases) {
    Table t = tableOf(c.rules, c.match, c.hand);
    EXPECT_EQ(ranked(t), c.options) << c.why;
  }
  // A tile that fits both open ends gives one option per line.
  Table both = tableOf(1, {{"0", "23"}, {"L", "2"}, {"R", "31"}}, {"12"});
  // The open ends are 2 on L and 1 on R, so 12 fits both.
  EXPECT_EQ(ranked(both), (std::vector<std::string>{"12:L:-1", "12:R:-1"}));
}

// Ties go to the earlier option. In the block case 34 and 16 match neither 2 nor 5, which makes 12
// the first playable tile. In the all-zero Fives case 13 leaves 3 + 4 = 7 and 45 leaves 1 + 5 = 6,
// so hand order decides.
TEST(Options, ComputerChoice) {
  struct Case {
    const char* why;
    int rules;
    json match;
    std::vector<std::string> hand;
    std::string tile, key;
  } cases[] = {
      {"draw: the highest double", 0, kOrigin25, {"56", "55", "12"}, "55", "R"},
      {"block: no double, the first playable option",
       1,
       kOrigin25,
       {"34", "16", "12", "56"},
       "12",
       "L"},
      {"fives: the best scorer, first of equals", 2, kSpinner55, {"25", "05"}, "05", "L"},
      {"fives: all zero, the first option",
       2,
       {{"0", "14"}, {"L", "1"}, {"R", "4"}},
       {"13", "45"},
       "13",
       "L"},
      {"empty table draw: the highest double", 0, nullptr, {"11", "44", "35"}, "44", "L"},
      {"empty table fives: the best opening tile", 2, nullptr, {"11", "05", "23"}, "05", "L"},
      {"no playable tile", 1, kOrigin25, {"01", "34"}, "", ""},
  };
  for (const auto& c : cases) {
    Table t = tableOf(c.rules, c.match, c.hand);
    auto best = Dominoes_getBest(t, t.seats[0].hand);
    // An empty tile marks a case in which no option may be returned.
    if (c.tile.empty()) {
      EXPECT_FALSE(best) << c.why;
      continue;
    }
    ASSERT_TRUE(best) << c.why;
    EXPECT_EQ(best->dominoe.code(), c.tile) << c.why;
    EXPECT_EQ(lineKeyName(best->line), c.key) << c.why;
  }
}

// In Fives one tile is forced only when the top priority is above 1. 55 gets 10 + 1 = 11 and beats
// 46 with 10. 14, 05 and 23 make 5 each, so the first in the hand is forced. With 11 on top at
// priority 1 nothing is forced, and the whole hand comes back by falling priority.
TEST(Options, OpeningRule) {
  struct Case {
    const char* why;
    int rules;
    std::vector<std::string> hand, allowed;
  } cases[] = {
      {"draw: only the double", 0, {"12", "34", "00"}, {"00"}},
      {"draw: the highest double", 0, {"11", "34", "66"}, {"66"}},
      {"draw: no double, any tile", 0, {"12", "34", "56"}, {"12", "34", "56"}},
      {"block: as draw", 1, {"12", "22", "56"}, {"22"}},
      {"fives: 55 over 46", 2, {"46", "55", "03"}, {"55"}},
      {"fives: top priority 1 is not above 1", 2, {"11", "03"}, {"11", "03"}},
      {"fives: the first of equal scorers only", 2, {"14", "05", "23"}, {"14"}},
      {"fives: falling priority order", 2, {"03", "11", "12"}, {"11", "03", "12"}},
      {"empty hand", 0, {}, {}},
  };
  for (const auto& c : cases) {
    Table t = tableOf(c.rules, nullptr, c.hand);
    EXPECT_EQ(codes(Dominoes_getValid_hand_first(t, t.seats[0].hand)), c.allowed) << c.why;
  }
}
