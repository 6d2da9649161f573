/*
 * Small game documents are built as JSON, parsed and handed to the document forms of Dominoes_Move
 * and Dominoes_draw, and the answers are turned back into JSON so that the stored form is what
 * gets checked. The last part plays whole computer matches from document to document and holds the
 * outcome against playMatch. Both runs start from equal random generators, so they agree only
 * while they take random numbers in the same order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "rules/autoplay.h"
#include "rules/game_doc.h"
#include "rules/move.h"
#include "rules/options.h"
#include "rules/successor.h"
#include "rules/turns.h"

using namespace rules;
using nlohmann::json;

namespace {

// A null match leaves "match" out, which stands for an empty table. Seats are named A, B, C by
// position. Do not pass hands of exactly two tiles each: nlohmann::json reads such a braced list
// as an object, and hands[i] would throw.
json docJson(int rules, const json& match, const json& hands, const std::string& turn = "A") {
  json doc = {{"order", json::array()},
              {"data", json::object()},
              {"matchInitData", {{"rules", rules}}},
              {"playerTurn", turn}};
  for (std::size_t i = 0; i < hands.size(); ++i) {
    std::string uid(1, char('A' + i));
    doc["order"].push_back(uid);
    doc["data"][uid] = {{"hand", hands[i]}, {"points", 0}};
  }
  if (!match.is_null()) doc["data"]["match"] = match;
  return doc;
}

// ASSERT cannot be used in a function that returns a value, so a failed parse is recorded and an
// empty document goes back to the caller.
GameDoc docOf(const json& j) {
  auto d = parseGameDoc(j);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error());
  return d.ok() ? *d : GameDoc{};
}

// An empty tile text makes a pass. Other texts are dereferenced unchecked, so tile and key must be
// well formed.
Move M(const char* tile, const char* key = "L") {
  if (!*tile) return Move{};
  return Move{*parseTile(tile), *parseLineKey(key)};
}

}  // namespace

TEST(Moves, FirstMoveOfAMatch) {
  GameDoc d = docOf(docJson(0, nullptr, {{"12", "66", "34"}, {"01", "55"}}));
  auto next = Dominoes_Move(d, M("66", "R"), 2);
  ASSERT_TRUE(next.ok()) << next.error();
  json j = toJson(*next);
  EXPECT_EQ(j["data"]["A"]["hand"], (json{"12", "34"}));
  EXPECT_EQ(j["playerTurn"], "B");
  EXPECT_EQ(j["data"]["match"],
            (json{{"0", "66"}, {"L", "6"}, {"R", "6"}, {"U", "6"}, {"D", "6"}, {"S", "66"}}));
  EXPECT_EQ(j["data"]["lastMove"],
            (json{{"player_uid", "A"}, {"dominoe", "66"}, {"draw", 2}, {"points", 0}}));
}

TEST(Moves, PassUnderBlockRules) {
  json m = {{"0", "25"}, {"L", "2"}, {"R", "5"}};
  // The ends are 2 and 5 and A holds neither; with no boneyard to draw from, the pass is legal.
  GameDoc d = docOf(docJson(1, m, {{"01", "34"}, {"15"}, {"66"}}));
  auto next = Dominoes_Move(d, M(""));
  ASSERT_TRUE(next.ok()) << next.error();
  json j = toJson(*next);
  EXPECT_EQ(j["data"]["match"], m);
  EXPECT_EQ(j["playerTurn"], "B");
  EXPECT_EQ(j["data"]["lastMove"]["dominoe"], "");
  EXPECT_EQ(j["data"]["A"]["hand"], (json{"01", "34"}));
}

TEST(Moves, FirstDoubleReroots) {
  GameDoc d = docOf(docJson(0, {{"0", "14"}, {"L", "1"}, {"R", "46"}}, {{"66", "01"}, {"23"}}));
  auto next = Dominoes_Move(d, M("66", "R"));
  ASSERT_TRUE(next.ok()) << next.error();
  json j = toJson(*next);
  EXPECT_EQ(j["data"]["match"], (json{{"0", "14"}, {"L", "1"}, {"R", "466"}}))
      << "as Dominoes_add gives it";
  // Reading re-roots the map on the first double. R "466" means 14, 46, 66 from the origin
  // outwards; seen from 66 the way back is 6, 4, 1, so L becomes "641" and the other lines start
  // afresh at 6.
  Table t = Dominoes_read(*next);
  EXPECT_EQ(toJson(t.match),
            (json{{"0", "14"}, {"L", "641"}, {"R", "6"}, {"U", "6"}, {"D", "6"}, {"S", "66"}}));
  // The next move is made on the re-rooted map.
  auto after = Dominoes_Move(*next, M("23", "U"));
  EXPECT_FALSE(after.ok()) << "U is not played under the draw rules";
  GameDoc fives = docOf(docJson(2, {{"0", "14"}, {"L", "1"}, {"R", "466"}}, {{"01"}, {"36"}}, "B"));
  auto up = Dominoes_Move(fives, M("36", "U"));
  ASSERT_TRUE(up.ok()) << up.error();
  EXPECT_EQ(toJson(*up)["data"]["match"]["U"], "63");
}

TEST(Moves, FivesMoveScores) {
  GameDoc d = docOf(docJson(2, {{"0", "14"}, {"L", "1"}, {"R", "4"}}, {{"16", "44"}, {"23"}}));
  // 16 on L leaves 6 there against 4 on R: 6 + 4 = 10, a multiple of five, so it scores.
  auto next = Dominoes_Move(d, M("16", "L"));
  ASSERT_TRUE(next.ok()) << next.error();
  json j = toJson(*next);
  EXPECT_EQ(j["data"]["A"]["points"], 10);
  EXPECT_EQ(j["data"]["lastMove"]["points"], 10);
  // The first tile's line is ignored, and scores as an opening on L.
  GameDoc open = docOf(docJson(2, nullptr, {{"55", "01"}, {"23"}}));
  auto first = Dominoes_Move(open, M("55", "D"));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(toJson(*first)["data"]["A"]["points"], 10);
}

TEST(Moves, IllegalMovesAreErrors) {
  json origin = {{"0", "25"}, {"L", "2"}, {"R", "5"}};
  // Each case breaks one rule only. In the last one, 12 does fit the 2 on L, so nothing but the
  // draw count of -1 can refuse it.
  struct Case {
    const char* why;
    int rules;
    json match, hands;
    Move move;
    int draw;
  } cases[] = {
      {"tile not in the hand", 0, origin, {{"12"}, {"56"}}, M("56", "R"), 0},
      {"tile does not fit the line", 0, origin, {{"12"}, {"56"}}, M("12", "R"), 0},
      {"no such line yet", 2, origin, {{"12"}, {"56"}}, M("12", "U"), 0},
      {"U under the block rules",
       1,
       {{"0", "33"}, {"L", "3"}, {"R", "3"}, {"U", "3"}, {"D", "3"}, {"S", "33"}},
       {{"13"}, {"56"}},
       M("13", "U"),
       0},
      {"opening rule: the double must open", 0, nullptr, {{"12", "44"}, {"56"}}, M("12"), 0},
      {"opening rule in Fives: 55 must open", 2, nullptr, {{"46", "55"}, {"01"}}, M("46"), 0},
      {"pass with a playable tile", 1, origin, {{"12"}, {"56"}}, M(""), 0},
      {"pass while the boneyard holds tiles", 0, origin, {{"01"}, {"56"}}, M(""), 0},
      {"pass while the boneyard holds tiles (Fives)", 2, origin, {{"01"}, {"56"}}, M(""), 0},
      {"negative draw count", 0, origin, {{"12"}, {"56"}}, M("12", "L"), -1},
  };
  for (const auto& c : cases) {
    GameDoc d = docOf(docJson(c.rules, c.match, c.hands));
    auto next = Dominoes_Move(d, c.move, c.draw);
    EXPECT_FALSE(next.ok()) << c.why;
    if (!next.ok()) {
      EXPECT_FALSE(next.error().empty());
    }
  }
  // And the legal counterparts go through.
  GameDoc d = docOf(docJson(0, origin, {{"12", "56"}, {"34"}}));
  // Both moves start from the same d. The second passes only because the first left d untouched,
  // with A still to move and 56 still in hand.
  EXPECT_TRUE(Dominoes_Move(d, M("12", "L")).ok());
  EXPECT_TRUE(Dominoes_Move(d, M("56", "R")).ok());
  GameDoc open = docOf(docJson(0, nullptr, {{"12", "34"}, {"56"}}));
  EXPECT_TRUE(Dominoes_Move(open, M("34")).ok()) << "no double: any tile opens";
}

TEST(Moves, DrawFromTheBoneyard) {
  json origin = {{"0", "25"}, {"L", "2"}, {"R", "5"}};
  GameDoc d = docOf(docJson(0, origin, {{"01"}, {"56"}}));
  auto drawn = Dominoes_draw(d, *parseTile("66"));
  ASSERT_TRUE(drawn.ok()) << drawn.error();
  EXPECT_EQ(toJson(*drawn)["data"]["A"]["hand"], (json{"01", "66"})) << "drawn tiles go at the end";
  EXPECT_FALSE(Dominoes_draw(d, *parseTile("56")).ok()) << "held by B";
  EXPECT_FALSE(Dominoes_draw(d, *parseTile("25")).ok()) << "on the table";
  GameDoc block = docOf(docJson(1, origin, {{"01"}, {"56"}}));
  EXPECT_FALSE(Dominoes_draw(block, *parseTile("66")).ok()) << "no boneyard in the block rules";
}

TEST(Moves, TableMoveMatchesDocumentMove) {
  Rng rng(99);
  auto deal = Dominoes_init(Variant::Fives, {"a", "b", "c"}, rng);
  ASSERT_TRUE(deal.ok());
  GameDoc doc = *deal;
  Table t = Dominoes_read(doc);
  auto allowed = Dominoes_getValid_hand_first(t, t.turnSeat().hand);
  ASSERT_FALSE(allowed.empty());
  Move m{allowed.front(), LineKey::L};
  auto next = Dominoes_Move(doc, m);
  ASSERT_TRUE(next.ok()) << next.error();
  // Given a Table, Dominoes_Move changes it in place; given a document, it returns a new one. Both
  // must end in the same position.
  Dominoes_Move(t, m);
  EXPECT_EQ(Dominoes_read(*next), t);
}

namespace {

// The fields match what playMatch reports. Rounds start at 1 because the first deal counts as a
// round.
struct Outcome {
  int winner = -1, moves = 0, rounds = 1;
  std::vector<int> points;
};

// A whole computer match played on documents, each one written out as JSON
// text and read back between moves, the way the table and the server see them.
Outcome documentMatch(Variant rules, int seats, Rng& rng) {
  std::vector<std::string> order;
  for (int i = 0; i < seats; ++i)
    order.push_back(std::string("CPU_").append(std::to_string(i + 1)));
  GameDoc doc = *Dominoes_init(rules, order, rng);
  Outcome o;
  for (;;) {
    Table t = Dominoes_read(doc);
    EndCheck e = Dominoes_endCheck(t);
    // Outside Fives a blocked table also ends the match, with e.seat as winner. In Fives it only
    // ends the round.
    if (e.kind == EndCheckKind::Winner ||
        (rules != Variant::Fives && e.kind != EndCheckKind::Turn)) {
      o.winner = e.seat;
      break;
    }
    if (e.kind != EndCheckKind::Turn) {
      // The copy is taken before the award is added, because the successor check compares the
      // stored document with the one that follows it. Dominoes_Fives_newRound expects the points
      // already credited.
      GameDoc ended = doc;
      doc.table.seats[std::size_t(e.seat)].points += e.award;
      auto next = Dominoes_Fives_newRound(doc, order[std::size_t(e.seat)], rng);
      EXPECT_TRUE(next.ok());
      doc = *next;
      EXPECT_EQ(Dominoes_checkSuccessor(ended, doc), "");
      ++o.rounds;
      continue;
    }
    // Draws and the move after them count as one step, so the snapshot is taken before the first
    // draw.
    const GameDoc before = doc;
    int draws = 0;
    // Drawing does not change the lines, so t stays good for testing each drawn tile; drawing
    // stops at the first that fits.
    if (t.boneyard && validMask(t, t.turnSeat().hand.mask()) == 0) {
      for (Tile tile : Dominoes_getBoneyard(t, rng)) {
        auto drawn = Dominoes_draw(doc, tile);
        EXPECT_TRUE(drawn.ok()) << drawn.error();
        doc = *drawn;
        ++draws;
        if (validMask(t, maskOf(tile))) break;
      }
      // The hand has grown, and the choice below must see the drawn tiles.
      t = Dominoes_read(doc);
    }
    auto best = Dominoes_getBest(t, t.turnSeat().hand);
    Move m = best ? Move{best->dominoe, best->line} : Move{};
    auto next = Dominoes_Move(doc, m, draws);
    EXPECT_TRUE(next.ok()) << next.error();
    if (!next.ok()) break;
    EXPECT_EQ(next->lastMove->draw, draws);
    EXPECT_EQ(Dominoes_checkSuccessor(before, *next), "");
    // Going through text shows that nothing the next move needs is lost when a document is stored.
    auto reread = parseGameDoc(std::string_view(toJson(*next).dump()));
    EXPECT_TRUE(reread.ok()) << reread.error();
    doc = *reread;
    ++o.moves;
  }
  for (const auto& s : doc.table.seats) o.points.push_back(s.points);
  return o;
}

}  // namespace

TEST(Moves, DocumentCycleAgreesWithTheTableCycle) {
  for (Variant rules : kAllVariants)
    for (int seats = 2; seats <= 4; ++seats)
      for (std::uint64_t match = 0; match < 4; ++match) {
        Rng a(808, match), b(808, match);
        Outcome d = documentMatch(rules, seats, a);
        MatchResult r = playMatch(rules, seats, b);
        EXPECT_EQ(d.winner, r.winner) << toInt(rules) << "/" << seats << "/" << match;
        EXPECT_EQ(d.moves, r.moves);
        EXPECT_EQ(d.rounds, r.rounds);
        EXPECT_EQ(d.points, r.finalPoints);
      }
}
