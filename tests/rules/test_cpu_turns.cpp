/*
 * Runs whole computer turns on small two-seat tables and checks how many tiles are drawn, whether
 * the turn ends in a pass and whether the tile played ranks best. withBoneyard writes a game
 * document whose boneyard is exactly the given pile and reads it through the normal parser.
 * Dominoes_cpuTurn changes the table it is given, so each of the six seeds of a case gets a new
 * table, and another is built to rank the hand as it was before the play.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "rules/autoplay.h"
#include "rules/game_doc.h"
#include "rules/options.h"
#include "rules/turns.h"

using namespace rules;
using nlohmann::json;

namespace {

// Seat A holds `hand`, the boneyard is `pile`, seat B holds every other tile
// not on the table. The table is the lone spinner 66.
Table withBoneyard(int rules, const std::vector<std::string>& hand,
                   const std::vector<std::string>& pile) {
  // S names the spinner and each of the four arms holds only its pip, 6, so a tile needs a 6 to be
  // playable: 16, 36 and 46 help, 01 to 05 do not.
  json match = {{"0", "66"}, {"L", "6"}, {"R", "6"}, {"U", "6"}, {"D", "6"}, {"S", "66"}};
  std::vector<std::string> other;
  for (const auto& code : Dominoes_list_full()) {
    // The document has no key for the boneyard: it is whatever lies in no hand and on no line.
    // Seat B therefore has to take all the rest. With one tile in hand and a pile of four, B gets
    // 28 - 1 - 1 - 4 = 22.
    bool used = code == "66" || std::find(hand.begin(), hand.end(), code) != hand.end() ||
                std::find(pile.begin(), pile.end(), code) != pile.end();
    if (!used) other.push_back(code);
  }
  json doc = {{"order", {"A", "B"}},
              {"data",
               {{"A", {{"hand", hand}, {"points", 0}}},
                {"B", {{"hand", other}, {"points", 0}}},
                {"match", match}}},
              {"matchInitData", {{"rules", rules}}},
              {"playerTurn", "A"}};
  auto d = parseGameDoc(doc);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error());
  return d.ok() ? Dominoes_read(*d) : Table{};
}

}  // namespace

TEST(CpuTurns, DrawsThenPlaysOrPasses) {
  struct Case {
    const char* why;
    int rules;
    std::vector<std::string> hand, pile;
    bool passes;
    int draws;  // -1: somewhere from 1 to the pile size
  } cases[] = {
      {"draw: none of four helps, all drawn, then a pass",
       0,
       {"01"},
       {"02", "03", "04", "05"},
       true,
       4},
      {"Fives: none of four helps", 2, {"01"}, {"02", "03", "04", "05"}, true, 4},
      {"draw: one of four helps, drawing stops at it",
       0,
       {"01"},
       {"02", "36", "04", "05"},
       false,
       -1},
      {"Fives: one of four helps", 2, {"01"}, {"02", "03", "46", "05"}, false, -1},
      {"block: no boneyard, a pass at once", 1, {"01"}, {}, true, 0},
      {"a playable tile in hand: no draw", 0, {"16"}, {"02", "03"}, false, 0},
  };
  for (const auto& c : cases) {
    for (std::uint64_t s = 0; s < 6; ++s) {
      Table t = withBoneyard(c.rules, c.hand, c.pile);
      Rng rng(s);
      CpuTurn turn = Dominoes_cpuTurn(t, rng);
      const Hand& after = t.seats[0].hand;
      EXPECT_EQ(turn.move.isPass(), c.passes) << c.why;
      if (c.draws >= 0) {
        EXPECT_EQ(turn.draw, c.draws) << c.why;
      } else {
        // The seed decides when the one helping tile comes up, so any count from the first draw to
        // the last is right.
        EXPECT_GE(turn.draw, 1) << c.why;
        EXPECT_LE(turn.draw, int(c.pile.size())) << c.why;
      }
      // A play takes one tile out of the hand and a pass takes none: one held and three drawn
      // leave 3 after a play, and one held and four drawn leave 5 after a pass.
      int held = int(c.hand.size()) + turn.draw - (c.passes ? 0 : 1);
      EXPECT_EQ(after.size(), held) << c.why << ": drawn tiles stay in the hand";
      EXPECT_EQ(t.playerTurn, 1) << c.why << ": the turn passes on";
      if (!c.passes && turn.draw > 0) {
        // The move is the top-ranked one of the hand as it stood after the last draw.
        Table before = withBoneyard(c.rules, c.hand, c.pile);
        Hand h = before.seats[0].hand;
        for (Tile tile : after) h.push_back(tile);
        // The played tile has already left the hand, so it is put back before ranking.
        h.push_back(*turn.move.tile);
        before.seats[0].hand = h;
        // The ranking needs the rebuilt table, since t already has the move on it.
        auto best = Dominoes_getBest(before, h);
        ASSERT_TRUE(best);
        EXPECT_EQ(best->dominoe, *turn.move.tile) << c.why;
      }
    }
  }
}
