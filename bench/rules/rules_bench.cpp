// Throughput of the rules core: whole computer matches through the move
// cycle, and ranked options for one mid-game Fives hand.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "rules/autoplay.h"
#include "rules/game_doc.h"
#include "rules/options.h"

namespace {

// One item = one complete match (Fives: all its rounds, to 150).
void matches(benchmark::State& state, rules::Variant rules, int seats) {
  rules::Rng rng(20261223);
  std::uint64_t sum = 0;
  for (auto _ : state) {
    rules::MatchResult r = rules::playMatch(rules, seats, rng);
    sum += r.checksum;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DrawMatch_TwoSeats(benchmark::State& s) {
  matches(s, rules::Variant::Draw, 2);
}
void BM_BlockMatch_TwoSeats(benchmark::State& s) {
  matches(s, rules::Variant::Block, 2);
}
void BM_FivesMatchTo150_FourSeats(benchmark::State& s) {
  matches(s, rules::Variant::Fives, 4);
}

// A spinner with two started lines and both free sides open, a seven-tile hand.
rules::Table midGameFives() {
  auto doc = rules::parseGameDoc(nlohmann::json::parse(R"({
    "order": ["CPU_1", "CPU_2", "CPU_3", "CPU_4"],
    "data": {
      "CPU_1": {"hand": ["05", "15", "35", "13", "36", "66", "01"], "points": 40},
      "CPU_2": {"hand": ["02", "03"], "points": 25},
      "CPU_3": {"hand": ["04"], "points": 10},
      "CPU_4": {"hand": ["06"], "points": 0},
      "match": {"0": "45", "L": "546", "R": "521", "U": "5", "D": "5", "S": "55"}
    },
    "matchInitData": {"rules": 2}, "playerTurn": "CPU_1"})"));
  if (!doc) {
    std::fprintf(stderr, "rules_bench: %s\n", doc.error().c_str());
    std::exit(1);
  }
  return rules::Dominoes_read(*doc);
}

void BM_FivesOptions_MidGameHand(benchmark::State& state) {
  rules::Table t = midGameFives();
  rules::MoveList list;
  for (auto _ : state) {
    rules::generateFivesOptions(t, t.seats[0].hand, list);
    benchmark::DoNotOptimize(list.best());
  }
  state.counters["options"] = double(list.size());
}

void BM_FivesBestMove_MidGameHand(benchmark::State& state) {
  rules::Table t = midGameFives();
  for (auto _ : state) benchmark::DoNotOptimize(rules::Dominoes_getBest(t, t.seats[0].hand));
}

}  // namespace

BENCHMARK(BM_DrawMatch_TwoSeats);
BENCHMARK(BM_BlockMatch_TwoSeats);
BENCHMARK(BM_FivesMatchTo150_FourSeats);
BENCHMARK(BM_FivesOptions_MidGameHand);
BENCHMARK(BM_FivesBestMove_MidGameHand);
BENCHMARK_MAIN();
