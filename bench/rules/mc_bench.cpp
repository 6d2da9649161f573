// Decision time of the rollout player: positions where seat 1 has a real
// choice, gathered from seeded matches against greedy seats, decided over and
// over at 64 and 256 samples a move on one thread.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "rules/mc_player.h"
#include "rules/seat_player.h"

namespace {

// Keeps the knowledge of each decision with more than one move.
class Collector : public rules::McSeatPlayer {
 public:
  explicit Collector(std::vector<rules::SeatKnowledge>* out) : McSeatPlayer(params()), out_(out) {}
  rules::Move choose(const rules::Table& t, std::uint64_t) override {
    rules::SeatKnowledge k = knowledge();
    k.hand = t.seats[std::size_t(k.seat)].hand;
    if (rules::McPlayer_moves(k).size() > 1) out_->push_back(k);
    return rules::bestMove(t, list_);  // greedy keeps gathering fast
  }

 private:
  static rules::McParams params() {
    rules::McParams p;
    p.samples = 1;
    return p;
  }
  std::vector<rules::SeatKnowledge>* out_;
  rules::MoveList list_;
};

const std::vector<rules::SeatKnowledge>& positions(rules::Variant rules, int seats) {
  static std::vector<rules::SeatKnowledge> cache[3][5];
  auto& out = cache[rules::toInt(rules)][seats];
  if (!out.empty()) return out;
  Collector seat1(&out);
  std::vector<std::unique_ptr<rules::GreedyPlayer>> greedy;
  std::vector<rules::SeatPlayer*> players{&seat1};
  for (int s = 1; s < seats; ++s) {
    greedy.push_back(std::make_unique<rules::GreedyPlayer>());
    players.push_back(greedy.back().get());
  }
  for (std::uint64_t m = 0; out.size() < 400; ++m) {
    rules::Rng rng(2027, m);
    rules::playMatchWith(rules, players, rng, m);
  }
  return out;
}

// One item = one decision, the positions taken in turn.
void decide(benchmark::State& state, rules::Variant rules, int seats) {
  const auto& all = positions(rules, seats);
  rules::McPlayer player;
  rules::McParams p;
  p.samples = int(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) {
    p.seed = i;
    benchmark::DoNotOptimize(player.choose(all[i % all.size()], p));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["positions"] = double(all.size());
}

void BM_McDecision_FivesTwoSeats(benchmark::State& s) {
  decide(s, rules::Variant::Fives, 2);
}
void BM_McDecision_FivesFourSeats(benchmark::State& s) {
  decide(s, rules::Variant::Fives, 4);
}
void BM_McDecision_DrawTwoSeats(benchmark::State& s) {
  decide(s, rules::Variant::Draw, 2);
}
void BM_McDecision_BlockTwoSeats(benchmark::State& s) {
  decide(s, rules::Variant::Block, 2);
}

}  // namespace

BENCHMARK(BM_McDecision_FivesTwoSeats)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_McDecision_FivesFourSeats)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_McDecision_DrawTwoSeats)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_McDecision_BlockTwoSeats)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
