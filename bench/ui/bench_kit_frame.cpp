// One frame of the KitDemo screen at 1080 x 1920 with the software renderer:
// the update (input, steps, easing of list and rows, popups) and the draw
// measured apart, in a busy state (a popup sliding, the list easing, the tile
// row growing) and at rest.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "engine/game.h"
#include "engine/headless.h"
#include "ui/kit_demo.h"
#include "ui/screens.h"

namespace {

struct Demo {
  Demo() {
    char tmpl[] = "/tmp/dominoes-bench-ui-XXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("DOMINOES_DATA_DIR", dir.c_str(), 1);
    engine::GameOptions o = engine::headlessOptions(1080, 1920);
    o.audio = false;
    game = std::make_unique<engine::Game>(o);
    ui::registerScreens(game->screens());
    game->start("KitDemo");
    drv = std::make_unique<engine::TestDriver>(*game);
    drv->step(5);
    demo = game->first<ui::KitDemo>();
  }
  ~Demo() {
    drv.reset();
    game.reset();
    std::filesystem::remove_all(dir);
  }
  // Sets the busy state going again: a popup slides in, the list eases, tiles grow.
  void busy() {
    for (auto* p : game->all<Popup_system>()) p->destroy();
    demo->ask();
    if (auto* l = demo->list.get()) Scroll_moveToPixels(*l, l->pixels < 1000 ? 2000 : 0);
    if (auto* h = demo->hand.get(); h && h->list.size() < 14)
      demo->addTile();
    else if (h)
      demo->removeTile();
  }
  std::string dir;
  std::unique_ptr<engine::Game> game;
  std::unique_ptr<engine::TestDriver> drv;
  ui::KitDemo* demo = nullptr;
};

Demo& demo() {
  static Demo d;
  return d;
}

using Clock = std::chrono::steady_clock;

// Notes the moment the frame's update ends: the last entity to run its end step.
class UpdateEnd : public engine::Entity {
 public:
  void onCreate() override { visible = false; }
  void onStepEnd() override { at = Clock::now(); }
  Clock::time_point at;
};

// Each frame() is split at the end of the update (the last end step): before it
// input, steps, easing and popups; after it removals and the whole draw pass.
void runFrames(benchmark::State& state, bool busy, bool measureDraw) {
  Demo& d = demo();
  int n = 0;
  UpdateEnd* probe = &d.game->create<UpdateEnd>();
  for (auto _ : state) {
    if (busy && n++ % 20 == 0) {
      d.busy();
      probe->destroy();
      probe = &d.game->create<UpdateEnd>();  // last again in creation order
    }
    const auto t0 = Clock::now();
    d.game->frame();
    const auto t1 = Clock::now();
    const auto part = measureDraw ? t1 - probe->at : probe->at - t0;
    state.SetIterationTime(std::chrono::duration<double>(part).count());
  }
  probe->destroy();
}

void BM_KitUpdateBusy(benchmark::State& s) {
  runFrames(s, true, false);
}
void BM_KitDrawBusy(benchmark::State& s) {
  runFrames(s, true, true);
}
void BM_KitUpdateIdle(benchmark::State& s) {
  runFrames(s, false, false);
}
void BM_KitDrawIdle(benchmark::State& s) {
  runFrames(s, false, true);
}

BENCHMARK(BM_KitUpdateBusy)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KitDrawBusy)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KitUpdateIdle)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KitDrawIdle)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
