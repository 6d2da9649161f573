#include "rules/mc_player.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "rules/autoplay.h"
#include "rules/turns.h"

namespace rules {

namespace {

// A Fives round that ends the match is worth this many points of difference.
constexpr int kMatchStake = 100;
// A playout to the end of a match stops here, as the self-play does.
constexpr int kMaxRounds = 10'000;

// The table of one sampled deal, the knowing seat to move.
void tableOf(const SeatKnowledge& k, const SampledDeal& d, Table& t) {
  t.rules = k.rules;
  t.boneyard = k.boneyard;
  t.spinner4 = k.spinner4;
  t.seats.resize(std::size_t(k.seats));
  for (int s = 0; s < k.seats; ++s) {
    Seat& seat = t.seats[std::size_t(s)];
    seat.hand = d.hands[std::size_t(s)];
    seat.points = k.points[std::size_t(s)];
  }
  t.match = k.match;
  t.playerTurn = k.seat;
}

// Plays the round (or, for MatchWin, the match) out with the greedy computer
// on every seat and scores it for seat me.
std::int64_t playout(Table& t, Rng& rng, MoveList& list, int me, McGoal goal,
                     const std::array<int, kMaxSeats>& pointsBefore) {
  const bool fives = t.rules == Variant::Fives;
  const bool toMatchEnd = fives && goal == McGoal::MatchWin;
  int rounds = 0;
  for (;;) {
    EndCheck end = Dominoes_endCheck(t);
    if (end.kind == EndCheckKind::Winner) {
      if (!fives || toMatchEnd) return end.seat == me ? 1 : 0;
      break;
    }
    if (end.kind == EndCheckKind::RoundEnd || end.kind == EndCheckKind::Blocked) {
      if (!fives) return end.seat == me ? 1 : 0;
      t.seats[std::size_t(end.seat)].points += end.award;
      if (!toMatchEnd) break;
      if (Dominoes_Fives_whoPlayerDone(t) >= 0 || ++rounds >= kMaxRounds)
        return Dominoes_Fives_whoPlayerDone(t) == me ? 1 : 0;
      Dominoes_Fives_newRound(t, end.seat, rng);
      continue;
    }
    drawUntilPlayable(t, rng);
    Dominoes_Move(t, bestMove(t, list));
  }
  // Fives, scored on the round.
  int mine = 0, best = -1;
  for (int s = 0; s < int(t.seats.size()); ++s) {
    int gain = t.seats[std::size_t(s)].points - pointsBefore[std::size_t(s)];
    if (s == me)
      mine = gain;
    else
      best = std::max(best, gain);
  }
  std::int64_t score = mine - std::max(best, 0);
  int winner = Dominoes_Fives_whoPlayerDone(t);
  if (winner >= 0) score += winner == me ? kMatchStake : -kMatchStake;
  return score;
}

// Per move: the sum of its playout scores and of their squares.
struct Sums {
  std::int64_t total = 0, squares = 0;
};

// One thread's share of the samples for the moves still in the running, with
// its own scratch tables.
void runSamples(const SeatKnowledge& k, const McParams& p, const std::vector<Move>& moves,
                const std::vector<int>& active, int first, int last, std::vector<Sums>& sums) {
  Table base, sim;
  MoveList list;
  sums.assign(moves.size(), Sums{});
  for (int i = first; i < last; ++i) {
    if (p.stop && p.stop->load(std::memory_order_relaxed)) break;
    Rng rng(p.seed, std::uint64_t(i));
    SampledDeal deal = sampleDeal(k, rng);
    tableOf(k, deal, base);
    for (int m : active) {
      // Every move meets the same deal and the same later draws, so the
      // totals differ by the move and not by the luck of the sample.
      sim = base;
      Rng r = rng;
      Dominoes_Move(sim, moves[std::size_t(m)]);
      std::int64_t score = playout(sim, r, list, k.seat, p.fivesGoal, k.points);
      sums[std::size_t(m)].total += score;
      sums[std::size_t(m)].squares += score * score;
    }
  }
}

// Moves whose mean after n samples trails the best by more than this many
// standard errors of the difference are dropped.
constexpr double kPruneSigmas = 2.5;

// Two moves that lay the same tile on open sides of the centre showing the
// same pip lead to the same game.
bool alike(const MatchLines& match, const Move& a, const Move& b) {
  if (a.tile != b.tile || !a.tile) return false;
  const Line& la = match.line(a.line);
  const Line& lb = match.line(b.line);
  return !la.started() && !lb.started() && la.present() && lb.present() && la.end() == lb.end();
}

}  // namespace

std::vector<Move> McPlayer_moves(const SeatKnowledge& k) {
  Table t;
  t.rules = k.rules;
  t.boneyard = k.boneyard;
  t.spinner4 = k.spinner4;
  t.match = k.match;
  std::vector<Move> out;
  if (k.match.empty()) {
    // The opening rule: the tiles it allows, each once, on "L".
    for (Tile tile : Dominoes_getValid_hand_first(t, k.hand)) {
      Move m{tile, LineKey::L};
      if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    }
    return out;
  }
  MoveList list;
  generateRankedOptions(t, k.hand, list);
  if (list.empty()) return out;
  const Option& best = list.best();
  out.push_back(Move{best.dominoe, best.line});
  for (const Option& o : list) {
    Move m{o.dominoe, o.line};
    bool seen = false;
    for (const Move& e : out) seen = seen || e == m || alike(k.match, e, m);
    if (!seen) out.push_back(m);
  }
  return out;
}

std::vector<McPlayer::Scored> McPlayer::evaluate(const SeatKnowledge& k, const McParams& p) {
  std::vector<Move> moves = McPlayer_moves(k);
  std::vector<Scored> out;
  for (const Move& m : moves) out.push_back(Scored{m, 0, 0});
  if (moves.size() < 2) return out;
  const int samples = std::max(1, p.samples);
  const int threads = std::clamp(p.threads, 1, samples);
  std::vector<int> active(moves.size());
  for (std::size_t m = 0; m < moves.size(); ++m) active[m] = int(m);
  std::vector<Sums> sums(moves.size());
  std::vector<std::vector<Sums>> parts(static_cast<std::size_t>(threads));
  // Stages end after a quarter, a half and all of the samples; moves clearly
  // behind are dropped between stages. Sample i always plays from the stream
  // (seed, i), stages end at fixed counts and sums are whole numbers, so how
  // the samples are split among threads changes nothing.
  std::vector<int> ends;
  if (p.prune && samples >= 16) ends = {samples / 4, samples / 2};
  ends.push_back(samples);
  int done = 0;
  for (int end : ends) {
    const int n = end - done;
    const int used = std::min(threads, n);
    auto share = [&](int w) {
      int first = done + int(std::int64_t(n) * w / used);
      int last = done + int(std::int64_t(n) * (w + 1) / used);
      runSamples(k, p, moves, active, first, last, parts[std::size_t(w)]);
    };
    std::vector<std::thread> pool;
    for (int w = 1; w < used; ++w) pool.emplace_back(share, w);
    share(0);
    for (auto& th : pool) th.join();
    for (int w = 0; w < used; ++w)
      for (int m : active) {
        sums[std::size_t(m)].total += parts[std::size_t(w)][std::size_t(m)].total;
        sums[std::size_t(m)].squares += parts[std::size_t(w)][std::size_t(m)].squares;
      }
    for (int m : active) out[std::size_t(m)].samples = end;
    done = end;
    if (end == samples) break;
    // Drop what trails the leader by far, judged on means and variances.
    const double nn = end;
    auto mean = [&](int m) { return double(sums[std::size_t(m)].total) / nn; };
    auto var = [&](int m) {
      double mu = mean(m);
      return std::max(0.0, double(sums[std::size_t(m)].squares) / nn - mu * mu);
    };
    int lead = active.front();
    for (int m : active)
      if (sums[std::size_t(m)].total > sums[std::size_t(lead)].total) lead = m;
    std::vector<int> kept;
    for (int m : active) {
      double gap = mean(lead) - mean(m);
      if (m == lead || gap <= kPruneSigmas * std::sqrt((var(m) + var(lead)) / nn))
        kept.push_back(m);
      else
        out[std::size_t(m)].dropped = true;
    }
    active.swap(kept);
    if (active.size() < 2) break;
  }
  for (std::size_t m = 0; m < moves.size(); ++m) out[m].total = sums[m].total;
  return out;
}

Move McPlayer::choose(const SeatKnowledge& k, const McParams& p) {
  std::vector<Scored> scored = evaluate(k, p);
  if (scored.empty()) return Move{};
  // The moves still in the running; the earliest of equal totals.
  const Scored* best = nullptr;
  for (const Scored& s : scored)
    if (!s.dropped && (!best || s.total > best->total)) best = &s;
  return best->move;
}

}  // namespace rules
