/*
 * Checks which game document may follow another. Positions are written as JSON, varied by small
 * edits, parsed, and given in pairs to the successor check, which answers with an empty text for
 * an allowed step and a reason for a refused one. The first two tests start from one draw position
 * and cover moves, draws, passes and time-outs. The last one works on parsed documents directly
 * and covers the step from a finished round to the next deal, and a match that has ended.
 */
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "rules/game_doc.h"
#include "rules/move.h"
#include "rules/successor.h"

using namespace rules;
using nlohmann::json;

namespace {

// The expectation does not stop the test, so a failed parse falls back to an empty document
// instead of dereferencing a result without a value.
GameDoc docOf(const json& j) {
  auto d = parseGameDoc(j);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error()) << "\n" << j.dump();
  return d.ok() ? *d : GameDoc{};
}

// Rules 0, origin 25; A to move with no 2 or 5, so A must draw; the boneyard
// holds 12 and 04; B holds the rest.
json drawPosition() {
  json doc = json::parse(R"({"order": ["A", "B"], "data": {
      "A": {"hand": ["01", "36"], "points": 0},
      "match": {"0": "25", "L": "2", "R": "5"}},
      "matchInitData": {"rules": 0}, "playerTurn": "A"})");
  json rest = json::array();
  // The five tiles left out are the laid 25, A's 01 and 36, and 12 and 04. The last two appear
  // nowhere in the document, which is what puts them in the boneyard. B gets the other 23 of the
  // 28.
  for (const auto& c : Dominoes_list_full())
    if (c != "25" && c != "01" && c != "36" && c != "12" && c != "04") rest.push_back(c);
  doc["data"]["B"] = {{"hand", rest}, {"points", 0}};
  return doc;
}

// Takes the document by value, so the base position stays as it was and can serve the next case
// too.
json edit(json j, const std::function<void(json&)>& f) {
  f(j);
  return j;
}

}  // namespace

TEST(Successor, MovesPassesDrawsAndTimeOuts) {
  const json prev = drawPosition();
  // The legal line: draw 04 (nothing), draw 12 (fits L), lay 12 on L.
  const json legal = edit(prev, [](json& j) {
    // Two draws add one tile to the hand, because the second goes straight to the table. A line's
    // text begins with its open pip and gains the far pip of each laid tile, so 12 turns L from 2
    // into 21.
    j["data"]["A"]["hand"] = {"01", "36", "04"};
    j["data"]["match"]["L"] = "21";
    j["playerTurn"] = "B";
    j["data"]["lastMove"] = {{"player_uid", "A"}, {"dominoe", "12"}, {"draw", 2}, {"points", 0}};
  });
  struct Case {
    const char* why;
    json next;
    bool ok;
  } cases[] = {
      {"draw two, lay the second", legal, true},
      {"draw one, lay it",
       edit(prev,
            [](json& j) {
              // With one draw, 04 stays in the boneyard and A's hand is unchanged. The 12 never
              // shows in a hand, so the draw count is what tells of it.
              j["data"]["match"]["L"] = "21";
              j["playerTurn"] = "B";
              j["data"]["lastMove"] = {
                  {"player_uid", "A"}, {"dominoe", "12"}, {"draw", 1}, {"points", 0}};
            }),
       true},
      {"draw count understated", edit(legal, [](json& j) { j["data"]["lastMove"]["draw"] = 1; }),
       false},
      {"a tile laid without the draw the hand shows",
       edit(legal,
            [](json& j) {
              // The 66 comes out of B's hand so that it is not held twice. A now shows two new
              // tiles besides the laid 12, which two draws cannot give.
              j["data"]["A"]["hand"] = {"01", "36", "04", "66"};
              j["data"]["B"]["hand"].erase(
                  std::find(j["data"]["B"]["hand"].begin(), j["data"]["B"]["hand"].end(), "66"));
            }),
       false},
      {"laid on the wrong line",
       edit(legal,
            [](json& j) {
              j["data"]["match"]["L"] = "2";
              j["data"]["match"]["R"] = "51";
            }),
       false},
      {"a move by the wrong seat",
       edit(legal, [](json& j) { j["data"]["lastMove"]["player_uid"] = "B"; }), false},
      {"points invented", edit(legal, [](json& j) { j["data"]["lastMove"]["points"] = 5; }), false},
      {"turn kept", edit(legal, [](json& j) { j["playerTurn"] = "A"; }), false},
      {"a pass while the boneyard holds tiles",
       edit(prev,
            [](json& j) {
              // An empty tile text with no draws is a pass. A could still draw 04 or 12, so it may
              // not pass yet.
              j["playerTurn"] = "B";
              j["data"]["lastMove"] = {
                  {"player_uid", "A"}, {"dominoe", ""}, {"draw", 0}, {"points", 0}};
            }),
       false},
      {"a turn passed on time-out", edit(prev, [](json& j) { j["playerTurn"] = "B"; }), true},
      {"time-out that changes a hand",
       edit(prev,
            [](json& j) {
              j["playerTurn"] = "B";
              j["data"]["A"]["hand"] = {"01"};
            }),
       false},
      {"time-out that skips a seat", prev, false},
      {"another seat list",
       edit(legal,
            [](json& j) {
              j["order"] = {"B", "A"};
            }),
       false},
      {"other rules", edit(legal, [](json& j) { j["matchInitData"]["rules"] = 2; }), false},
  };
  GameDoc p = docOf(prev);
  for (const auto& c : cases) {
    auto next = parseGameDoc(c.next);
    // A document the parser rejects counts as refused, so a case expected to fail may end here,
    // but a legal one may not.
    if (!next.ok()) {
      EXPECT_FALSE(c.ok) << c.why << ": " << next.error();
      continue;
    }
    std::string why = Dominoes_checkSuccessor(p, *next);
    EXPECT_EQ(why.empty(), c.ok) << c.why << ": " << why;
  }
}

TEST(Successor, DrawingPastAPlayableTileIsRefused) {
  // The boneyard is 12 and 15, both playable: drawing 15 after 12 is not allowed.
  json prev = edit(drawPosition(), [](json& j) {
    // B gives up 15 and takes 04, which keeps its hand at 23 tiles and leaves 12 and 15 undrawn.
    auto& b = j["data"]["B"]["hand"];
    b.erase(std::find(b.begin(), b.end(), "15"));
    b.push_back("04");
  });
  json next = edit(prev, [](json& j) {
    j["data"]["A"]["hand"] = {"01", "36", "12"};
    j["data"]["match"]["R"] = "51";
    j["playerTurn"] = "B";
    j["data"]["lastMove"] = {{"player_uid", "A"}, {"dominoe", "15"}, {"draw", 2}, {"points", 0}};
  });
  auto n = parseGameDoc(next);
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(Dominoes_checkSuccessor(docOf(prev), *n),
            "a tile was drawn while a tile in hand was playable");
  // The same turn ended in time: the first draw, 12, fits the 2 on L and is laid at once, so 15
  // stays in the boneyard and R goes back to 5.
  json stopped = edit(next, [](json& j) {
    j["data"]["A"]["hand"] = {"01", "36"};
    j["data"]["match"]["R"] = "5";
    j["data"]["match"]["L"] = "21";
    j["data"]["lastMove"] = {{"player_uid", "A"}, {"dominoe", "12"}, {"draw", 1}, {"points", 0}};
  });
  EXPECT_EQ(Dominoes_checkSuccessor(docOf(prev), docOf(stopped)), "");
}

TEST(Successor, FivesRoundsAndFinishedMatches) {
  // A emptied its hand; B holds 13 pips, so A gains 15 and opens the next round.
  json over = json::parse(R"({"order": ["A", "B"], "data": {
      "A": {"hand": [], "points": 20}, "B": {"hand": ["16", "06"], "points": 35},
      "match": {"0": "25", "L": "2", "R": "5"}},
      "matchInitData": {"rules": 2}, "playerTurn": "B"})");
  GameDoc prev = docOf(over);
  Rng rng(3);
  auto dealt = Dominoes_Fives_newRound(prev, "A", rng);
  ASSERT_TRUE(dealt.ok());
  GameDoc good = *dealt;
  // The 13 pips are rounded to the nearest multiple of five, 15, which takes A from 20 to 35. The
  // new deal does not include this award, as the refusal of the unchanged deal below confirms.
  good.table.seats[0].points += 15;
  EXPECT_EQ(Dominoes_checkSuccessor(prev, good), "");
  GameDoc noAward = *dealt;
  EXPECT_NE(Dominoes_checkSuccessor(prev, noAward), "");
  GameDoc wrongOpener = good;
  wrongOpener.table.playerTurn = 1;
  EXPECT_NE(Dominoes_checkSuccessor(prev, wrongOpener), "");
  // Under the draw rules an empty hand ends the match: nothing follows.
  json drawOver = over;
  drawOver["matchInitData"]["rules"] = 0;
  GameDoc finished = docOf(drawOver);
  GameDoc after = finished;
  // Handing the turn from B to A with nothing else changed would pass as a time-out in a running
  // match, so the refusal comes from the empty hand alone.
  after.table.playerTurn = 0;
  EXPECT_EQ(Dominoes_checkSuccessor(finished, after), "the match is over");
}
