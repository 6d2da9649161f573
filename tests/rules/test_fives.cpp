/*
 * Checks scoring in Fives, from rounding a number up to dealing the next round.
 * Dominoes_Fives_getLinePoints counts the open ends, and a move scores their sum when it is a
 * multiple of five and nothing otherwise. Dominoes_Fives_getPointsOfMove foretells that score; it
 * is compared with fixed totals and, for openings, with what Dominoes_Move returns. Tables come
 * from tableOf under rules number 2, and play returns the changed table, so each step of a played
 * sequence builds on the ones before it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "rules/game_doc.h"
#include "rules/move.h"
#include "rules/options.h"
#include "rules/turns.h"
#include "table_fixture.h"

using namespace rules;
using nlohmann::json;

namespace {

using rules_test::tableOf;

// The optional is dereferenced without a check, so pass only well-formed tile codes.
Tile T(const char* c) {
  return *parseTile(c);
}

// Line points as {"L": v, ...} for readable comparisons.
json pointsJson(const LinePoints& lp) {
  json j = json::object();
  // The names have to stand in the order of the slots in LinePoints::value, since the index joins
  // the two.
  const char* names[] = {"L", "R", "U", "D", "S"};
  // A line that does not count is left out, which keeps it apart from a line that counts 0: {"S":
  // 10} is a lone spinner, {"S": 10, "L": 0} one with a line ending in a blank.
  for (int i = 0; i < 5; ++i)
    if (lp.value[std::size_t(i)]) j[names[i]] = *lp.value[std::size_t(i)];
  return j;
}

// Plays tiles in order, each on its key, checking each is legal.
Table play(Table t, const std::vector<std::pair<const char*, const char*>>& moves) {
  for (auto [tile, key] : moves) {
    Move m{T(tile), *parseLineKey(key)};
    EXPECT_EQ(Dominoes_checkMove(t, m), "") << tile << " on " << key;
    Dominoes_Move(t, m);
    // Seat 0 holds the tiles of the whole sequence, so the turn is set back to it after every
    // move.
    t.playerTurn = 0;
  }
  return t;
}

}  // namespace

// Rounds to the nearest multiple of five: 7 goes down to 5, 8 up to 10, 12 down to 10 and 13 up to
// 15. This is not how a move scores: open ends that add up to 7 score nothing.
TEST(Fives, Rounding) {
  struct Case {
    int v, r;
  } cases[] = {{0, 0},  {1, 0},   {2, 0},   {3, 5},   {4, 5},   {5, 5},   {7, 5},  {8, 10},
               {9, 10}, {11, 10}, {12, 10}, {13, 15}, {14, 15}, {23, 25}, {26, 25}};
  for (const auto& c : cases) EXPECT_EQ(Dominoes_Fives_round(c.v), c.r) << c.v;
}

// An opening tile counts both its halves, a double included: 46 makes 10, 55 makes 10, while 36
// makes 9 and scores nothing.
TEST(Fives, OpeningPoints) {
  struct Case {
    const char* tile;
    int points;
  } cases[] = {{"55", 10}, {"46", 10}, {"05", 5}, {"14", 5},
               {"23", 5},  {"00", 0},  {"36", 0}, {"33", 0}};
  for (const auto& c : cases) {
    // The tile has to be in the hand, because the forecast for a tile not held is 0.
    Table t = tableOf(2, nullptr, {{c.tile}, {}});
    EXPECT_EQ(Dominoes_Fives_getPointsOfMove(t, T(c.tile), LineKey::L, t.seats[0].hand), c.points)
        << c.tile;
    Table after = t;
    EXPECT_EQ(Dominoes_Move(after, Move{T(c.tile), LineKey::L}), c.points);
    EXPECT_EQ(fivesScore(Dominoes_Fives_getLinePoints(after).sum()), c.points)
        << "the opening scores what the table then counts";
  }
}

// The last pip of a line's text is its open end, and a double there counts both halves: "5044"
// ends in 44 and gives 8. A spinner counts itself as long as fewer than two lines have started
// from it, and its arms without tiles count nothing. Without a spinner, both sides of the first
// tile count from the start, as with 14 giving 1 and 4.
TEST(Fives, LinePoints) {
  struct Case {
    const char* why;
    json match;
    json points;
  } cases[] = {
      {"origin 14 alone", {{"0", "14"}, {"L", "1"}, {"R", "4"}}, {{"L", 1}, {"R", 4}}},
      {"16 on L", {{"0", "14"}, {"L", "16"}, {"R", "4"}}, {{"L", 6}, {"R", 4}}},
      {"44 on R of 14, re-rooted: 1 and the spinner's 8",
       {{"0", "14"}, {"L", "41"}, {"R", "4"}, {"U", "4"}, {"D", "4"}, {"S", "44"}},
       {{"L", 1}, {"S", 8}}},
      {"spinner 55 alone",
       {{"0", "55"}, {"L", "5"}, {"R", "5"}, {"U", "5"}, {"D", "5"}, {"S", "55"}},
       {{"S", 10}}},
      {"spinner with one line",
       {{"0", "55"}, {"L", "50"}, {"R", "5"}, {"U", "5"}, {"D", "5"}, {"S", "55"}},
       {{"S", 10}, {"L", 0}}},
      {"spinner with two lines counts nothing itself",
       {{"0", "55"}, {"L", "50"}, {"R", "52"}, {"U", "5"}, {"D", "5"}, {"S", "55"}},
       {{"L", 0}, {"R", 2}}},
      {"double at the end of a line",
       {{"0", "55"}, {"L", "5044"}, {"R", "52"}, {"U", "5"}, {"D", "5"}, {"S", "55"}},
       {{"L", 8}, {"R", 2}}},
      {"four lines",
       {{"0", "55"}, {"L", "50"}, {"R", "52"}, {"U", "53"}, {"D", "54"}, {"S", "55"}},
       {{"L", 0}, {"R", 2}, {"U", 3}, {"D", 4}}},
      {"empty table", nullptr, json::object()},
  };
  for (const auto& c : cases) {
    Table t = tableOf(2, c.match, {{}, {}});
    EXPECT_EQ(pointsJson(Dominoes_Fives_getLinePoints(t)), c.points) << c.why;
  }
}

// The sums behind the expected points: 44 on R leaves 1 + 8 = 9, so 0; 05 on the lone spinner
// gives 10 + 0 = 10; 25 on a second line gives 0 + 2 = 2, so 0; 03 on a started line gives 3 + 2 =
// 5. A tile that is not held or does not fit also gives 0, so a 0 does not tell whether the move
// is legal.
TEST(Fives, PointsOfMoves) {
  struct Case {
    const char* why;
    json match;
    std::vector<std::string> hand;
    const char* tile;
    const char* key;
    int points;
  } cases[] = {
      {"16 on L of 14 makes 6 and 4",
       {{"0", "14"}, {"L", "1"}, {"R", "4"}},
       {"16", "44"},
       "16",
       "L",
       10},
      {"44 on R of 14 makes 1 and 8",
       {{"0", "14"}, {"L", "1"}, {"R", "4"}},
       {"16", "44"},
       "44",
       "R",
       0},
      {"05 on the lone spinner 55",
       {{"0", "55"}, {"L", "5"}, {"R", "5"}, {"U", "5"}, {"D", "5"}, {"S", "55"}},
       {"05"},
       "05",
       "U",
       10},
      {"25 on a second line: S drops",
       {{"0", "55"}, {"L", "50"}, {"R", "5"}, {"U", "5"}, {"D", "5"}, {"S", "55"}},
       {"25"},
       "25",
       "R",
       0},
      {"not in the hand", {{"0", "14"}, {"L", "1"}, {"R", "4"}}, {"44"}, "16", "L", 0},
      {"does not fit the line", {{"0", "14"}, {"L", "1"}, {"R", "4"}}, {"16"}, "16", "R", 0},
      {"a started line",
       {{"0", "55"}, {"L", "50"}, {"R", "52"}, {"U", "5"}, {"D", "5"}, {"S", "55"}},
       {"03"},
       "03",
       "L",
       5},
  };
  for (const auto& c : cases) {
    Table t = tableOf(2, c.match, {c.hand, {}});
    EXPECT_EQ(Dominoes_Fives_getPointsOfMove(t, T(c.tile), *parseLineKey(c.key), t.seats[0].hand),
              c.points)
        << c.why;
  }
}

TEST(Fives, PlayedSequence) {
  // Spinner 55, then 05 (10), then 25 on a second line (0), then a double at a line end.
  Table t = tableOf(2, nullptr, {{"55", "05", "25", "22", "44", "03"}, {}});
  t = play(t, {{"55", "L"}});
  EXPECT_EQ(t.seats[0].points, 10);
  EXPECT_EQ(pointsJson(Dominoes_Fives_getLinePoints(t)), (json{{"S", 10}}));
  // With a single line the spinner still counts: 10 + 0 = 10 takes the total to 20.
  t = play(t, {{"05", "L"}});
  EXPECT_EQ(t.seats[0].points, 20);
  // The second line stops the spinner from counting, which leaves 0 + 2 = 2 and no points.
  t = play(t, {{"25", "R"}});
  EXPECT_EQ(t.seats[0].points, 20);
  t = play(t, {{"22", "R"}});  // ends 0 and 4 (the double counts twice): 4 scores nothing
  EXPECT_EQ(pointsJson(Dominoes_Fives_getLinePoints(t)), (json{{"L", 0}, {"R", 4}}));
  EXPECT_EQ(t.seats[0].points, 20);
  t = play(t, {{"03", "L"}});  // ends 3 and 4: 7
  EXPECT_EQ(t.seats[0].points, 20);
}

TEST(Fives, ScoringMoveReaches150) {
  // A seat at 145 that scores 10 wins at once, with tiles still in hand.
  Table t = tableOf(2, {{"0", "14"}, {"L", "1"}, {"R", "4"}}, {{"16", "33"}, {"22"}}, 0, {145, 0});
  // The ends become 6 and 4, so 145 + 10 = 155: the winning total may go past 150.
  Dominoes_Move(t, Move{T("16"), LineKey::L});
  EXPECT_EQ(t.seats[0].points, 155);
  EndCheck e = Dominoes_endCheck(t);
  EXPECT_EQ(e.kind, EndCheckKind::Winner);
  EXPECT_EQ(e.seat, 0);
}

TEST(Fives, NewRoundKeepsPointsAndOrder) {
  Rng rng(11);
  auto doc = parseGameDoc(json::parse(R"({"order": ["a", "b", "c"], "data": {
      "a": {"hand": [], "points": 35}, "b": {"hand": ["66"], "points": 10}, "c": {"hand": ["01"], "points": 0},
      "match": {"0": "25", "L": "2", "R": "5"}, "lastMove": {"player_uid": "a", "dominoe": "25", "draw": 0, "points": 0}},
      "matchInitData": {"rules": 2, "maxPlayers": 3}, "playerTurn": "b"})"));
  ASSERT_TRUE(doc.ok()) << doc.error();
  // The uid names the seat that starts the new round, here "a" although the old document had "b"
  // to play. Points and seat order carry over, hands are dealt afresh, and the old lines and last
  // move are gone.
  auto next = Dominoes_Fives_newRound(*doc, "a", rng);
  ASSERT_TRUE(next.ok()) << next.error();
  json j = toJson(*next);
  EXPECT_EQ(j["order"], (json{"a", "b", "c"}));
  EXPECT_EQ(j["playerTurn"], "a");
  EXPECT_EQ(j["data"]["a"]["points"], 35);
  EXPECT_EQ(j["data"]["b"]["points"], 10);
  EXPECT_EQ(j["data"]["a"]["hand"].size(), 7u);
  EXPECT_FALSE(j["data"].contains("match"));
  EXPECT_FALSE(j["data"].contains("lastMove"));
  EXPECT_EQ(j["matchInitData"]["rules"], 2);
  // A uid that is not in the order gives an error instead of a deal.
  EXPECT_FALSE(Dominoes_Fives_newRound(*doc, "zz", rng).ok());
}
