#include "rules/seat_player.h"

#include <charconv>

#include "rules/turns.h"

namespace rules {

namespace {

// The checksum of playMatch, so that the two can be compared.
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  for (int i = 0; i < 8; ++i, v >>= 8) h = (h ^ (v & 0xff)) * kFnvPrime;
  return h;
}

constexpr int kMaxRounds = 10'000;

std::uint64_t splitmix64(std::uint64_t x) {
  std::uint64_t z = x + 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

std::uint64_t mixSeed(std::uint64_t a, std::uint64_t b) {
  return splitmix64(splitmix64(a) ^ (b * 0xd1b54a32d192ed03ull + 0x8bb84b93962eacc9ull));
}

Move GreedyPlayer::choose(const Table& t, std::uint64_t) {
  return bestMove(t, list_);
}

void McSeatPlayer::roundStart(const Table& t, int seat, bool openerByRule) {
  k_ = SeatKnowledge_of(t, seat, openerByRule);
}

Move McSeatPlayer::choose(const Table& t, std::uint64_t decisionSeed) {
  // Only the own hand is read: it changed by the draws just made.
  k_.hand = t.seats[std::size_t(k_.seat)].hand;
  k_.handSize[std::size_t(k_.seat)] = k_.hand.size();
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

MatchResult playMatchWith(Variant rules, std::span<SeatPlayer* const> players, Rng& rng,
                          std::uint64_t decisionSeed, const TurnObserver& observe) {
  Table t;
  t.setRules(rules);
  const int seats = int(players.size());
  for (int i = 0; i < seats; ++i)
    t.seats.push_back(Seat{std::string("CPU_").append(std::to_string(i + 1)), {}, 0});
  dealInto(t, rng);
  t.playerTurn = Dominoes_firstPlayerTurn(t);
  for (int i = 0; i < seats; ++i) players[std::size_t(i)]->roundStart(t, i, true);

  // The same steps as playMatch, with the move chosen by the seat's player.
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
      for (int i = 0; i < seats; ++i) players[std::size_t(i)]->roundStart(t, i, false);
      continue;
    }
    int mover = t.playerTurn;
    if (observe) before = t;
    CpuTurn turn;
    turn.draw = drawUntilPlayable(t, rng);
    turn.move =
        players[std::size_t(mover)]->choose(t, mixSeed(decisionSeed, std::uint64_t(r.moves)));
    turn.points = Dominoes_Move(t, turn.move);
    if (observe) observe(before, t, turn);
    SeenMove seen{mover, turn.move.tile, turn.draw};
    for (int i = 0; i < seats; ++i) players[std::size_t(i)]->moved(seen, t);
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
