// The invariant checks the core asserts: every position of real play passes,
// and each kind of broken table is named.
#include <gtest/gtest.h>

#include "rules/autoplay.h"
#include "rules/invariants.h"
#include "rules/move.h"
#include "rules/rng.h"

using namespace rules;

namespace {

// A sound Fives table for three seats with one tile laid. The seed is fixed, so the broken cases
// below act on the same position in every run.
Table playedTable() {
  Table t;
  t.setRules(Variant::Fives);
  for (const char* uid : {"A", "B", "C"}) t.seats.push_back(Seat{uid, {}, 0});
  Rng rng(7, 1);
  dealInto(t, rng);
  t.playerTurn = 0;
  // The table is empty, so any tile can open and the first in the hand will do.
  Dominoes_Move(t, Move{t.turnSeat().hand[0], LineKey::L});
  return t;
}

}  // namespace

TEST(Invariants, EveryPositionOfSeededMatchesIsSound) {
  for (Variant rules : kAllVariants)
    for (int seats = 2; seats <= 4; ++seats) {
      // The second argument differs for each pairing, such as 2 * 10 + 3 = 23 for Fives with three
      // seats, so the matches do not share one stream of numbers.
      Rng rng(99, std::uint64_t(toInt(rules) * 10 + seats));
      int checked = 0;
      playMatch(rules, seats, rng, [&](const Table& before, const Table& after, const CpuTurn&) {
        EXPECT_EQ(Table_fault(before), "");
        EXPECT_EQ(Table_fault(after), "");
        ++checked;
      });
      // The checks sit in a callback, so this makes sure it was called at all.
      EXPECT_GT(checked, 0);
    }
}

TEST(Invariants, BrokenTablesAreNamed) {
  const Table good = playedTable();
  // A fault already present here could be mistaken for the one a case puts in.
  ASSERT_EQ(Table_fault(good), "");
  struct Case {
    const char* what;
    void (*breakIt)(Table&);
  } cases[] = {
      {"turn", [](Table& t) { t.playerTurn = int(t.seats.size()); }},
      {"turn", [](Table& t) { t.playerTurn = -1; }},
      {"also on the table", [](Table& t) { t.seats[1].hand.push_back(*t.match.origin); }},
      {"another hand", [](Table& t) { t.seats[2].hand.push_back(t.seats[1].hand[0]); }},
      {"centre tile", [](Table& t) { t.match.laid = 0; }},
      {"account for every laid tile", [](Table& t) { t.match.line(LineKey::L).len = 3; }},
      {"non-pip", [](Table& t) { t.match.line(LineKey::R).pips[0] = 9; }},
      {"spinner", [](Table& t) { t.match.line(LineKey::U).len = 1; }},
      {"missing", [](Table& t) { t.match.line(LineKey::R).len = 0; }},
  };
  for (const Case& c : cases) {
    // Each case breaks its own copy, so the faults do not add up.
    Table t = good;
    c.breakIt(t);
    const std::string fault = Table_fault(t);
    // Only a part of the message is looked for, so its wording around that part may change.
    EXPECT_NE(fault.find(c.what), std::string::npos) << c.what << ": got \"" << fault << "\"";
  }
}

TEST(Invariants, AnEmptyMapHoldsNothing) {
  MatchLines m;
  EXPECT_EQ(MatchLines_fault(m), "");
  // Something marked as laid while the map has no first tile is a contradiction.
  m.laid = 1;
  EXPECT_NE(MatchLines_fault(m), "");
}
