#include "rules/autoplay.h"

#include "rules/options.h"
#include "rules/turns.h"

namespace rules {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  for (int i = 0; i < 8; ++i, v >>= 8) h = (h ^ (v & 0xff)) * kFnvPrime;
  return h;
}

// A match that never ends would be a rules fault; stop it rather than spin.
constexpr int kMaxRounds = 10'000;

}  // namespace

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

MatchResult playMatch(Variant rules, int seats, Rng& rng, const MoveObserver& observe) {
  Table t;
  t.setRules(rules);
  for (int i = 0; i < seats; ++i)
    t.seats.push_back(Seat{std::string("CPU_").append(std::to_string(i + 1)), {}, 0});
  dealInto(t, rng);
  t.playerTurn = Dominoes_firstPlayerTurn(t);

  MatchResult r;
  MoveList list;
  Table before;
  r.firstPlayer = t.playerTurn;
  r.rounds = 1;
  std::uint64_t h = kFnvOffset;
  for (;;) {
    EndCheck end = Dominoes_endCheck(t);
    if (end.kind == EndCheckKind::Winner) {
      r.winner = end.seat;
      break;
    }
    if (end.kind == EndCheckKind::Blocked) ++r.blockedRounds;
    if (end.kind == EndCheckKind::RoundEnd || end.kind == EndCheckKind::Blocked) {
      if (rules != Variant::Fives) {
        r.winner = end.seat;
        break;
      }
      t.seats[std::size_t(end.seat)].points += end.award;
      if (r.rounds >= kMaxRounds) {
        r.winner = end.seat;
        break;
      }
      Dominoes_Fives_newRound(t, end.seat, rng);
      ++r.rounds;
      h = mix(h, 0xff00u | std::uint64_t(end.award) << 16);
      continue;
    }
    int mover = t.playerTurn;
    // The same steps as Dominoes_cpuTurn, with the option list kept across moves.
    CpuTurn turn;
    turn.draw = drawUntilPlayable(t, rng);
    if (observe) before = t;
    turn.move = bestMove(t, list);
    turn.points = Dominoes_Move(t, turn.move);
    if (observe) observe(before, t, turn);
    ++r.moves;
    std::uint64_t tile = turn.move.tile ? turn.move.tile->index : 31;
    h = mix(h, std::uint64_t(mover) | tile << 2 | std::uint64_t(turn.move.line) << 7 |
                   std::uint64_t(turn.draw) << 9 | std::uint64_t(turn.points) << 14);
  }
  for (const auto& s : t.seats) r.finalPoints.push_back(s.points);
  r.checksum = h;
  return r;
}

}  // namespace rules
