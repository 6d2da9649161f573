#pragma once
// Matches where each seat has its own computer player (the greedy one, or the
// rollout player following what its seat sees), for self-play and tests.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "rules/autoplay.h"
#include "rules/knowledge.h"
#include "rules/mc_player.h"
#include "rules/result.h"

namespace rules {

// A seat's player. The match calls roundStart at each deal, choose when the
// seat is to move (its draws done), and moved after every seat's move.
class SeatPlayer {
 public:
  virtual ~SeatPlayer() = default;
  // A round is dealt; t is its table before the first move.
  virtual void roundStart(const Table& t, int seat, bool openerByRule) {
    (void)t, (void)seat, (void)openerByRule;
  }
  // The move of the seat to move in t; decisionSeed is this decision's own.
  virtual Move choose(const Table& t, std::uint64_t decisionSeed) = 0;
  // A seat moved; after is the table once the move is made.
  virtual void moved(const SeenMove& m, const Table& after) { (void)m, (void)after; }
};

// The greedy computer: the top-ranked option (bestMove), exactly as self-play.
class GreedyPlayer : public SeatPlayer {
 public:
  Move choose(const Table& t, std::uint64_t decisionSeed) override;

 private:
  MoveList list_;
};

// The rollout player: keeps its seat's knowledge up to date and decides on it
// alone (the table handed to choose lends it only its own hand, after draws).
class McSeatPlayer : public SeatPlayer {
 public:
  explicit McSeatPlayer(McParams params) : params_(params) {}
  void roundStart(const Table& t, int seat, bool openerByRule) override;
  Move choose(const Table& t, std::uint64_t decisionSeed) override;
  void moved(const SeenMove& m, const Table& after) override;
  const SeatKnowledge& knowledge() const { return k_; }

 private:
  McParams params_;
  McPlayer mc_;
  SeatKnowledge k_;
};

// A player named "greedy" or "mc:N" (N samples a move, 1 to 1,000,000), with
// sampleThreads for mc; an error names what is wrong.
Result<std::unique_ptr<SeatPlayer>> makeSeatPlayer(std::string_view name, int sampleThreads = 1,
                                                   McGoal fivesGoal = McGoal::RoundPoints);

// Called for each move with the table before the mover's draws, the table
// after the move, and what the turn did.
using TurnObserver =
    std::function<void(const Table& beforeDraws, const Table& after, const CpuTurn& turn)>;
// A whole match with players[i] on seat i (2 to 4 seats, uids CPU_1...);
// Fives runs rounds to 150. Deals and draws come from rng exactly as in
// playMatch, so greedy players on every seat give the same match and
// checksum; decision n of the match gets the seed (decisionSeed, n) mixed.
MatchResult playMatchWith(Variant rules, std::span<SeatPlayer* const> players, Rng& rng,
                          std::uint64_t decisionSeed, const TurnObserver& observe = {});

// A seed made of two numbers (splitmix64 of both), for per-decision seeds.
std::uint64_t mixSeed(std::uint64_t a, std::uint64_t b);

}  // namespace rules
