/*
 * Provides the greedy and the rollout player and plays whole matches with one player per seat.
 * playMatchWith wraps the players in PlayerSeats and gives that to the match loop. Deals and moves
 * are passed on to every player, but only the seat to move is asked to choose. The players are
 * borrowed, so the caller must keep them alive during the match.
 */
#include "rules/seat_player.h"

#include <charconv>

#include "rules/match_loop.h"

namespace rules {

namespace {

std::uint64_t splitmix64(std::uint64_t x) {
  std::uint64_t z = x + 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

// Hashing a first makes the order count, so (1, 2) and (2, 1) differ. For a fixed a, different b
// never collide, since each step is reversible.
std::uint64_t mixSeed(std::uint64_t a, std::uint64_t b) {
  return splitmix64(splitmix64(a) ^ (b * 0xd1b54a32d192ed03ull + 0x8bb84b93962eacc9ull));
}

Move GreedyPlayer::choose(const Table& t, std::uint64_t) {
  return bestMove(t, list_);
}

void McSeatPlayer::roundStart(const Table& t, int seat, bool openerByRule) {
  // Replaces all knowledge of the previous round, and sets the seat that choose relies on.
  k_ = SeatKnowledge_of(t, seat, openerByRule);
}

Move McSeatPlayer::choose(const Table& t, std::uint64_t decisionSeed) {
  // Only the own hand is read: it changed by the draws just made.
  k_.hand = t.seats[std::size_t(k_.seat)].hand;
  k_.handSize[std::size_t(k_.seat)] = k_.hand.size();
  // Works on a copy, so the configured parameters keep their own seed.
  McParams p = params_;
  p.seed = decisionSeed;
  return mc_.choose(k_, p);
}

void McSeatPlayer::moved(const SeenMove& m, const Table& after) {
  SeatKnowledge_observe(k_, m, after);
}

Result<std::unique_ptr<SeatPlayer>> makeSeatPlayer(std::string_view name, int sampleThreads,
                                                   McGoal fivesGoal) {
  if (name == "greedy") return std::unique_ptr<SeatPlayer>(new GreedyPlayer());
  if (name.rfind("mc:", 0) == 0) {
    std::string_view n = name.substr(3);
    int samples = 0;
    auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), samples);
    // Refuses "mc:" (no digits), "mc:10x" (text left over) and "mc:0" (below 1).
    if (ec != std::errc() || p != n.data() + n.size() || samples < 1 || samples > 1'000'000)
      return Error{"player \"" + std::string(name) + "\": mc takes 1 to 1000000 samples"};
    McParams params;
    params.samples = samples;
    params.threads = sampleThreads;
    params.fivesGoal = fivesGoal;
    return std::unique_ptr<SeatPlayer>(new McSeatPlayer(params));
  }
  return Error{"unknown player \"" + std::string(name) + "\" (greedy or mc:N)"};
}

namespace {

// Each seat's own player; decision n of the match gets the seed (decisionSeed, n) mixed.
struct PlayerSeats {
  std::span<SeatPlayer* const> players;
  std::uint64_t decisionSeed;
  void roundStart(const Table& t, bool openerByRule) {
    for (std::size_t i = 0; i < players.size(); ++i)
      players[i]->roundStart(t, int(i), openerByRule);
  }
  Move choose(const Table& t, int moveIndex) {
    return players[std::size_t(t.playerTurn)]->choose(
        t, mixSeed(decisionSeed, std::uint64_t(moveIndex)));
  }
  void moved(const CpuTurn& turn, int mover, const Table& after) {
    SeenMove seen{mover, turn.move.tile, turn.draw};
    // The mover is told of its own move as well.
    for (SeatPlayer* p : players) p->moved(seen, after);
  }
};

}  // namespace

MatchResult playMatchWith(Variant rules, std::span<SeatPlayer* const> players, Rng& rng,
                          std::uint64_t decisionSeed, const TurnObserver& observe) {
  PlayerSeats seats{players, decisionSeed};
  return detail::playMatchLoop(rules, int(players.size()), rng, seats, observe,
                               detail::ObserveFrom::BeforeDraws);
}

}  // namespace rules
