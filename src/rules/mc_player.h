#pragma once
// The strong computer player: for every legal move it samples deals of the
// unseen tiles that fit what its seat knows, plays each deal out with the
// greedy computer on every seat, and takes the move with the best total.
// It reads a SeatKnowledge only, so it cannot see a hidden hand.
#include <atomic>
#include <cstdint>
#include <vector>

#include "rules/knowledge.h"
#include "rules/move.h"
#include "rules/options.h"

namespace rules {

// What a Fives playout is scored on.
enum class McGoal : std::uint8_t {
  // The round's point difference (own gain less the best other seat's),
  // plus a fixed stake when the round decides the match.
  RoundPoints,
  // The match played to its end (every later round dealt at random): won or not.
  MatchWin,
};

struct McParams {
  int samples = 256;       // deals each legal move is tried on, at least 1
  int threads = 1;         // sample threads; the choice is the same for any count
  std::uint64_t seed = 0;  // the decision's seed; sample i plays from the stream (seed, i)
  McGoal fivesGoal = McGoal::RoundPoints;
  // Drop moves clearly behind after a quarter and after half of the samples
  // (from 16 samples on); the rest play them all.
  bool prune = true;
  // Set from another thread to give up: the samples stop and the choice made
  // so far is not worth playing. Null: the decision always runs to its end.
  const std::atomic<bool>* stop = nullptr;
};

// The moves a seat that knows k may choose from when it is to move (its draws
// done): one per distinct (tile, line), the greedy choice first; empty when it
// must pass. Lines that are alike (open sides of the spinner) give one move.
std::vector<Move> McPlayer_moves(const SeatKnowledge& k);

class McPlayer {
 public:
  // Each candidate move with the sum of its playout scores and how many
  // playouts it had, in McPlayer_moves order. A move dropped for trailing far
  // behind stops early; once one move is left the rest are not played.
  struct Scored {
    Move move;
    std::int64_t total = 0;
    int samples = 0;
    bool dropped = false;
  };

  // The move for the seat of k, which is to move (its draws done): the pass
  // when nothing fits, the one move at once when there is one, else the best
  // total among the moves not dropped (the earliest among equals). Deterministic for k and p
  // whatever p.threads; safe to call from any thread on its own McPlayer.
  Move choose(const SeatKnowledge& k, const McParams& p);
  // As choose, with every candidate's total (empty for a pass, and no
  // playouts when there is one candidate).
  std::vector<Scored> evaluate(const SeatKnowledge& k, const McParams& p);
};

}  // namespace rules
