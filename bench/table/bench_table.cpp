// The play screen at 1080 x 1920 with the software renderer: applying a game
// document to a table of every laid tile, and one frame of a four-seat Fives
// table with full hands, its update and its draw measured apart.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "engine/game.h"
#include "engine/headless.h"
#include "rules/autoplay.h"
#include "table/controller.h"
#include "table/effects.h"
#include "ui/popup.h"
#include "ui/view_scaler.h"

namespace {

using Clock = std::chrono::steady_clock;

// The table of a seeded two-seat Fives match at the move that laid the most tiles.
rules::Table fullestTable(int& laid) {
  rules::Table best;
  laid = -1;
  for (std::uint64_t seed = 1; seed < 400 && laid < 28; ++seed) {
    rules::Rng rng(seed);
    rules::playMatch(rules::Variant::Fives, 2, rng,
                     [&](const rules::Table&, const rules::Table& after, const rules::CpuTurn&) {
                       if (after.match.tileCount() > laid) {
                         laid = after.match.tileCount();
                         best = after;
                       }
                     });
  }
  return best;
}

// A dealt four-seat Fives table a few moves in, the local seat first with a full hand.
rules::Table midTable() {
  rules::Rng rng(7);
  auto doc =
      rules::Dominoes_init(rules::Variant::Fives, {"local_player", "CPU_1", "CPU_2", "CPU_3"}, rng);
  rules::Table t = rules::Dominoes_read(*doc);
  for (int i = 0; i < 8 && t.turnSeat().uid != "local_player"; ++i) rules::Dominoes_cpuTurn(t, rng);
  return t;
}

struct Screen {
  explicit Screen(const rules::Table& t) {
    char tmpl[] = "/tmp/dominoes-bench-table-XXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("DOMINOES_DATA_DIR", dir.c_str(), 1);
    engine::GameOptions o = engine::headlessOptions(1080, 1920);
    o.audio = false;
    game = std::make_unique<engine::Game>(o);
    game->screens().add("vsCPU_game", [](engine::Game& g) {
      g.create<background>();
      g.create<ViewScaler_controller>();
      g.create<Dominoes_controller>();
    });
    game->screens().add("vsCPU_select", [](engine::Game&) {});
    rules::GameDoc d;
    d.table = t;
    json = rules::toJson(d).dump();
    intent_create(*game).json = json;
    game->start("vsCPU_game");
    for (int i = 0; i < 120; ++i) game->frame();  // banners gone, camera settled
  }
  ~Screen() {
    game.reset();
    std::filesystem::remove_all(dir);
  }
  std::string dir, json;
  std::unique_ptr<engine::Game> game;
};

class UpdateEnd : public engine::Entity {
 public:
  void onCreate() override { visible = false; }
  void onStepEnd() override { at = Clock::now(); }
  Clock::time_point at;
};

void BM_ApplyFullTable(benchmark::State& state) {
  int laid = 0;
  const rules::Table t = fullestTable(laid);
  Screen s(t);
  const auto doc = rules::parseGameDoc(std::string_view(s.json));
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Dominoes_recv(*s.game, *doc, true);
    const auto t1 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    state.PauseTiming();
    s.game->frame();  // removals of the replaced tiles and the effects
    for (auto* p : s.game->all<Popup>()) p->destroy();
    state.ResumeTiming();
  }
  state.counters["laid_tiles"] = laid;
}

void frames(benchmark::State& state, bool draw) {
  static Screen s(midTable());
  UpdateEnd* probe = &s.game->create<UpdateEnd>();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    s.game->frame();
    const auto t1 = Clock::now();
    state.SetIterationTime(
        std::chrono::duration<double>(draw ? t1 - probe->at : probe->at - t0).count());
  }
  probe->destroy();
}
void BM_TableFrameUpdate(benchmark::State& s) {
  frames(s, false);
}
void BM_TableFrameDraw(benchmark::State& s) {
  frames(s, true);
}

BENCHMARK(BM_ApplyFullTable)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TableFrameUpdate)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TableFrameDraw)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
