#pragma once
// The move cycle of a whole match, written once for playMatch (the greedy
// computer on every seat) and playMatchWith (a player object per seat). A
// template so that the greedy match, the benchmarked one, chooses its moves
// with no call through a pointer.
#include <cstdint>
#include <string>

#include "rules/autoplay.h"
#include "rules/turns.h"

namespace rules::detail {

// Where an observer's first table is taken.
enum class ObserveFrom {
  AfterDraws,   // the table the mover chooses on
  BeforeDraws,  // the table as the turn began, before the mover's draws
};

// The checksum of a match: FNV-1a over the bytes of each move and round end.
inline constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  for (int i = 0; i < 8; ++i, v >>= 8) h = (h ^ (v & 0xff)) * 0x100000001b3ull;
  return h;
}

// A match that never ends would be a rules fault; stop it rather than spin.
inline constexpr int kMaxRounds = 10'000;

// A match of `seatCount` seats (uids CPU_1...) with deals and draws from rng;
// Fives runs rounds to 150. `Seats` decides for every seat:
//   void roundStart(const Table& t, bool openerByRule)  a round is dealt
//   Move choose(const Table& t, int moveIndex)          the move of t's seat to move, draws done
//   void moved(const CpuTurn& turn, int mover, const Table& after)
template <class Seats>
MatchResult playMatchLoop(Variant rules, int seatCount, Rng& rng, Seats& seats,
                          const MoveObserver& observe, ObserveFrom from) {
  Table t;
  t.setRules(rules);
  for (int i = 0; i < seatCount; ++i)
    t.seats.push_back(Seat{std::string("CPU_").append(std::to_string(i + 1)), {}, 0});
  dealInto(t, rng);
  t.playerTurn = Dominoes_firstPlayerTurn(t);
  seats.roundStart(t, true);

  MatchResult r;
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
      seats.roundStart(t, false);
      continue;
    }
    int mover = t.playerTurn;
    CpuTurn turn;
    if (observe && from == ObserveFrom::BeforeDraws) before = t;
    turn.draw = drawUntilPlayable(t, rng);
    if (observe && from == ObserveFrom::AfterDraws) before = t;
    turn.move = seats.choose(t, r.moves);
    turn.points = Dominoes_Move(t, turn.move);
    if (observe) observe(before, t, turn);
    seats.moved(turn, mover, t);
    ++r.moves;
    std::uint64_t tile = turn.move.tile ? turn.move.tile->index : 31;
    h = mix(h, std::uint64_t(mover) | tile << 2 | std::uint64_t(turn.move.line) << 7 |
                   std::uint64_t(turn.draw) << 9 | std::uint64_t(turn.points) << 14);
  }
  for (const auto& s : t.seats) r.finalPoints.push_back(s.points);
  r.checksum = h;
  return r;
}

}  // namespace rules::detail
