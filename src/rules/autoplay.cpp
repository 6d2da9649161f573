/*
 * Runs computer turns: tiles are drawn until one fits, the top-ranked option is taken, then the
 * move is applied. The draw changes the hand that bestMove ranks, so it has to come first. Whole
 * matches go through the shared loop, with one option list reused for all seats.
 */
#include "rules/autoplay.h"

#include "rules/match_loop.h"
#include "rules/options.h"
#include "rules/turns.h"

namespace rules {

int drawUntilPlayable(Table& t, Rng& rng) {
  Hand& hand = t.turnSeat().hand;
  if (!t.boneyard || validMask(t, hand.mask()) != 0) return 0;
  std::array<Tile, kTileCount> pile;
  int n = 0;
  for (TileMask m = boneyardMask(t); m; m &= m - 1)
    pile[std::size_t(n++)] = Tile{std::uint8_t(std::countr_zero(m))};
  rng.shuffle(pile.begin(), pile.begin() + n);
  int drawn = 0;
  while (drawn < n) {
    Tile tile = pile[std::size_t(drawn++)];
    hand.push_back(tile);
    // Testing the new tile alone is enough: the hand had nothing playable on entry, and earlier
    // draws failed this same test. If none fits, the loop ends with the whole boneyard in the
    // hand.
    if (validMask(t, maskOf(tile))) break;
  }
  return drawn;
}

Move bestMove(const Table& t, MoveList& list) {
  generateRankedOptions(t, t.turnSeat().hand, list);
  if (list.empty()) return Move{};
  const Option& best = list.best();
  return Move{best.dominoe, best.line};
}

CpuTurn Dominoes_cpuTurn(Table& t, Rng& rng) {
  CpuTurn turn;
  MoveList list;
  turn.draw = drawUntilPlayable(t, rng);
  turn.move = bestMove(t, list);
  turn.points = Dominoes_Move(t, turn.move);
  return turn;
}

namespace {

// The greedy computer on every seat, with the option list kept across moves
// (the same steps as Dominoes_cpuTurn).
struct GreedySeats {
  MoveList list;
  void roundStart(const Table&, bool) {}
  Move choose(const Table& t, int) { return bestMove(t, list); }
  void moved(const CpuTurn&, int, const Table&) {}
};

}  // namespace

MatchResult playMatch(Variant rules, int seats, Rng& rng, const MoveObserver& observe) {
  GreedySeats greedy;
  return detail::playMatchLoop(rules, seats, rng, greedy, observe, detail::ObserveFrom::AfterDraws);
}

}  // namespace rules
