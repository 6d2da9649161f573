/*
 * Pins down the turn rules on small hand-built tables: who starts and follows, which ends are
 * open, which tiles fit, what is left to draw and how a position ends. tableOf() makes a Table
 * from a variant number (0 Draw, 1 Block, 2 Fives), a match in JSON (nullptr for an empty table)
 * and the hands in seat order; the rules functions then run on it and their plain results are
 * compared. Larger tests loop over rows whose `why` text is printed on failure, so a new rule case
 * is usually just a new row.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "rules/game_doc.h"
#include "rules/turns.h"
#include "table_fixture.h"

using namespace rules;
using nlohmann::json;

namespace {

using rules_test::tableOf;

// Keeps the order of the tiles, so comparing two results also checks their order, and a failure
// prints readable codes.
std::vector<std::string> codes(const std::vector<Tile>& tiles) {
  std::vector<std::string> out;
  for (Tile t : tiles) out.push_back(t.code());
  return out;
}

// A line with a single digit has no tile of its own yet and shows the pip of the first tile. Here
// only R has grown: 35 joins the 33 with its 3 and leaves 5 open.
const json kSpinner33 = {{"0", "33"}, {"L", "3"}, {"R", "35"}, {"U", "3"}, {"D", "3"}, {"S", "33"}};

}  // namespace

TEST(Turns, FirstPlayer) {
  struct Case {
    const char* why;
    int rules;
    std::vector<std::vector<std::string>> hands;
    int first;
  } cases[] = {
      {"highest double starts", 0, {{"66", "12"}, {"55", "00"}}, 0},
      {"highest double held by the second seat", 1, {{"12", "00"}, {"55", "34"}}, 1},
      {"00 still beats no double", 0, {{"12", "34"}, {"00", "56"}}, 1},
      {"no double anywhere: the earliest seat", 0, {{"12", "34"}, {"13", "56"}, {"24", "16"}}, 0},
      {"fives: 55 beats 46", 2, {{"46", "01"}, {"55", "02"}}, 1},
      {"fives: 46 beats 05", 2, {{"05", "01"}, {"46", "02"}}, 1},
      {"fives: 33 (1) beats nothing (0)", 2, {{"12", "01"}, {"33", "02"}}, 1},
      {"fives: 00 counts 1", 2, {{"12", "16"}, {"00", "26"}}, 1},
      {"fives tie 05 vs 23: the earlier seat", 2, {{"01", "05"}, {"23", "02"}}, 0},
      {"fives: 14 after 23 in later seats",
       2,
       {{"01", "02"}, {"03", "04"}, {"14", "06"}, {"23", "12"}},
       2},
  };
  // In the last row seats 0 and 1 hold no tile adding up to five or ten, while 14 and 23 both rank
  // 5. The tie goes to the earlier seat, 2.
  for (const auto& c : cases) {
    Table t = tableOf(c.rules, nullptr, c.hands);
    EXPECT_EQ(Dominoes_firstPlayerTurn(t), c.first) << c.why;
  }
  // Under Fives a pip sum of ten or five ranks by that sum, except that 55 gets 11 to stay above
  // 46. Other doubles rank 1 whatever their pips, and the rest 0.
  struct Pri {
    const char* tile;
    int fives;
  } pris[] = {{"55", 11}, {"46", 10}, {"05", 5}, {"14", 5}, {"23", 5},
              {"33", 1},  {"00", 1},  {"66", 1}, {"12", 0}, {"36", 0}};
  for (const auto& p : pris)
    EXPECT_EQ(firstPlayerPriority(*parseTile(p.tile), Variant::Fives), p.fives) << p.tile;
  // Draw and Block rank a double by its pip and everything else -1. That gap below zero is what
  // lets 00 beat a hand without doubles.
  EXPECT_EQ(firstPlayerPriority(*parseTile("66"), Variant::Draw), 6);
  EXPECT_EQ(firstPlayerPriority(*parseTile("00"), Variant::Block), 0);
  EXPECT_EQ(firstPlayerPriority(*parseTile("45"), Variant::Draw), -1);
}

TEST(Turns, NextPlayerWraps) {
  // The last argument is the seat to move: 2 is the last of three, so the next is 0.
  Table t = tableOf(0, nullptr, {{"01"}, {"02"}, {"03"}}, 2);
  EXPECT_EQ(Dominoes_getNextPlayerTurn(t), 0);
  t.playerTurn = 0;
  EXPECT_EQ(Dominoes_getNextPlayerTurn(t), 1);
  // (7 + 1) % 3 would be 2, so a bare modulo cannot pass this check.
  t.playerTurn = 7;  // not a seat: the first one
  EXPECT_EQ(Dominoes_getNextPlayerTurn(t), 0);
}

TEST(Turns, OpenEnds) {
  // The same layout under two variants: only Fives counts the ends of U and D.
  Table off = tableOf(0, kSpinner33, {{"01"}, {"02"}});
  Table on = tableOf(2, kSpinner33, {{"01"}, {"02"}});
  EXPECT_EQ(Dominoes_getEndpoints(off), (std::vector<Pip>{3, 5}));
  EXPECT_EQ(Dominoes_getEndpoints(on), (std::vector<Pip>{3, 5}))
      << "U and D end in 3, already taken";
  // 36 on U covers the 3 and leaves 6, a pip no other line shows, so the two variants now differ.
  json started = kSpinner33;
  started["U"] = "36";
  Table u0 = tableOf(0, started, {{"01"}, {"02"}}), u2 = tableOf(2, started, {{"01"}, {"02"}});
  EXPECT_EQ(Dominoes_getEndpoints(u0), (std::vector<Pip>{3, 5}));
  EXPECT_EQ(Dominoes_getEndpoints(u2), (std::vector<Pip>{3, 5, 6}));
  // Indexes 0 to 3 stand for L, R, U and D. Unlike the list of ends, this keeps repeated pips: L
  // and D both report 3.
  auto in = Dominoes_getEndpoints_inMap(u0);
  EXPECT_EQ(in[0], 3);
  EXPECT_EQ(in[1], 5);
  EXPECT_EQ(in[2], 6) << "every present line, whatever spinner4 says";
  EXPECT_EQ(in[3], 3);
  // A match without U and D leaves their two entries empty instead of giving them a pip.
  Table origin = tableOf(0, {{"0", "25"}, {"L", "2"}, {"R", "5"}}, {{"01"}, {"02"}});
  auto o = Dominoes_getEndpoints_inMap(origin);
  EXPECT_EQ(o[0], 2);
  EXPECT_EQ(o[1], 5);
  EXPECT_FALSE(o[2]);
  EXPECT_FALSE(o[3]);
  EXPECT_TRUE(Dominoes_getEndpoints(tableOf(0, nullptr, {{"01"}, {"02"}})).empty());
}

TEST(Turns, PlayableTiles) {
  struct Case {
    const char* why;
    int rules;
    json match;
    std::vector<std::string> hand, valid;
  } cases[] = {
      {"empty table: the whole hand", 0, nullptr, {"56", "12", "00"}, {"56", "12", "00"}},
      {"origin 25 alone",
       0,
       {{"0", "25"}, {"L", "2"}, {"R", "5"}},
       {"56", "12", "34", "22"},
       {"56", "12", "22"}},
      {"after 56 on R the 5 is covered",
       0,
       {{"0", "25"}, {"L", "2"}, {"R", "56"}},
       {"35", "16", "02"},
       {"16", "02"}},
      {"U end 6 only with spinner4",
       1,
       {{"0", "33"}, {"L", "3"}, {"R", "35"}, {"U", "36"}, {"D", "3"}, {"S", "33"}},
       {"46", "13"},
       {"13"}},
      {"U end 6 in Fives",
       2,
       {{"0", "33"}, {"L", "3"}, {"R", "35"}, {"U", "36"}, {"D", "3"}, {"S", "33"}},
       {"46", "13"},
       {"46", "13"}},
      {"nothing fits", 0, {{"0", "25"}, {"L", "2"}, {"R", "5"}}, {"01", "34", "66"}, {}},
  };
  // With 56 on R of the 25 the open ends are 2 and 6: 35 no longer fits, while 16 and 02 do. Valid
  // tiles are expected in hand order.
  for (const auto& c : cases) {
    Table t = tableOf(c.rules, c.match, {c.hand, {}});
    EXPECT_EQ(codes(Dominoes_getValid(t, t.seats[0].hand)), c.valid) << c.why;
  }
}

TEST(Turns, BoneyardAndBlocked) {
  Rng rng(3);
  // Block variant: no boneyard, and blocked as soon as no hand matches.
  Table block = tableOf(1, {{"0", "25"}, {"L", "2"}, {"R", "5"}}, {{"01", "34"}, {"66", "13"}});
  EXPECT_TRUE(Dominoes_getBoneyard(block, rng).empty());
  EXPECT_TRUE(Dominoes_isStuck(block));
  // The copy keeps hands and layout, so the change of variant alone accounts for the different
  // results below.
  Table draw = block;
  draw.setRules(Variant::Draw);
  auto pile = Dominoes_getBoneyard(draw, rng);
  EXPECT_EQ(pile.size(), 28u - 4 - 1);
  // The mask ignores the order of the pile. Together with the size check above it also rules out
  // duplicates, which would set fewer bits than there are tiles.
  TileMask m = 0;
  for (Tile t : pile) m |= maskOf(t);
  EXPECT_EQ(m, boneyardMask(draw));
  EXPECT_EQ(m & draw.handsMask(), 0u);
  EXPECT_EQ(m & draw.match.laid, 0u);
  EXPECT_FALSE(Dominoes_isStuck(draw)) << "tiles left to draw";
  // A matching tile anywhere unblocks.
  Table open = tableOf(1, {{"0", "25"}, {"L", "2"}, {"R", "5"}}, {{"01", "34"}, {"66", "15"}});
  EXPECT_FALSE(Dominoes_isStuck(open));
  // Never on an empty table.
  EXPECT_FALSE(Dominoes_isStuck(tableOf(1, nullptr, {{"01"}, {"02"}})));
  // Two seats under the block rules leave 14 tiles out of play.
  Rng r2(5);
  auto deal = Dominoes_init(Variant::Block, {"a", "b"}, r2);
  EXPECT_EQ(boneyardMask(deal->table), 0u);
  // Two hands of seven take 14 of the 28 tiles; the other 14 are in no hand and, as just checked,
  // not in the boneyard either.
  EXPECT_EQ(countOf(kFullSet & ~deal->table.handsMask()), 14);
}

TEST(Turns, EndChecksInOrder) {
  // The open ends are 2 and 5, so a row is blocked when no hand holds either pip.
  const json m = {{"0", "25"}, {"L", "2"}, {"R", "5"}};
  struct Case {
    const char* why;
    int rules;
    std::vector<std::vector<std::string>> hands;
    std::vector<int> points;
    EndCheckKind kind;
    int seat, award;
  } cases[] = {
      {"draw: empty hand wins", 0, {{"01"}, {}}, {}, EndCheckKind::Winner, 1, 0},
      {"block: first empty hand in seat order",
       1,
       {{"01"}, {}, {}},
       {},
       EndCheckKind::Winner,
       1,
       0},
      {"fives: 150 wins before the empty hand",
       2,
       {{}, {"01"}},
       {0, 150},
       EndCheckKind::Winner,
       1,
       0},
      {"fives: 145 is not enough", 2, {{}, {"06"}}, {0, 145}, EndCheckKind::RoundEnd, 0, 5},
      {"fives round end: 13 pips give 15",
       2,
       {{"16", "06"}, {}},
       {},
       EndCheckKind::RoundEnd,
       1,
       15},
      {"fives round end: 12 pips give 10", 2, {{"66"}, {}}, {}, EndCheckKind::RoundEnd, 1, 10},
      {"fives round end: 0 pips give 0", 2, {{}, {"00"}}, {}, EndCheckKind::RoundEnd, 0, 0},
      {"block: blocked, totals 9 9 12, the first 9 wins",
       1,
       {{"36"}, {"01", "44"}, {"66"}},
       {},
       EndCheckKind::Blocked,
       0,
       0},
      {"block: blocked, the lowest wins",
       1,
       {{"66"}, {"01"}, {"44"}},
       {},
       EndCheckKind::Blocked,
       1,
       0},
      {"turn otherwise", 1, {{"66"}, {"15"}}, {}, EndCheckKind::Turn, 0, 0},
  };
  // Fives awards the pips left in the other hands, rounded to the nearest five: 16 and 06 make 7 +
  // 6 = 13, so 15, while 66 makes 12, so 10. In the last row seat 0 cannot play, but seat 1's 15
  // fits, so the result is still Turn for seat 0.
  for (const auto& c : cases) {
    Table t = tableOf(c.rules, m, c.hands, 0, c.points);
    EndCheck e = Dominoes_endCheck(t);
    EXPECT_EQ(e.kind, c.kind) << c.why;
    EXPECT_EQ(e.seat, c.seat) << c.why;
    EXPECT_EQ(e.award, c.award) << c.why;
  }
}
