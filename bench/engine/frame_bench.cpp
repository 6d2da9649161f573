// One frame of many pictures and lines of text with the software renderer at 1080 x 1920.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/game.h"
#include "engine/headless.h"

using namespace engine;

namespace {

struct Spinner : Entity {
  double speed = 1;
  void onStep() override { angle += speed; }
};

struct Lines : Entity {
  int lines = 0;
  void onDrawGui(Canvas& c) override {
    TextStyle st;
    for (int i = 0; i < lines; ++i) {
      st.font = i % 2 ? Font::Large : Font::Normal;
      c.text("Игрок " + std::to_string(i) + ": ваш ход", 40, 40 + i * 60.0, st);
    }
  }
};

// Sprites: half turning, a third tinted; plus lines of text (each line is a cached texture).
// turning: 0 upright, 1 half of them spinning (each its own angle), 2 half of them tilted still.
void frame(benchmark::State& state, int turning, bool tinted = true) {
  GameOptions o = headlessOptions(1080, 1920);
  o.audio = false;
  Game game(o);
  if (!game.ok()) {
    state.SkipWithError(game.error().c_str());
    return;
  }
  const int sprites = int(state.range(0));
  if (state.range(2)) {  // an opaque picture over the whole frame, as a table's felt
    Entity& back = game.create<Entity>();
    back.sprite = "engine_square";
    back.scaleX = 1080 / 64.0;
    back.scaleY = 1920 / 64.0;
    back.colour = Colour::hex(0x2f6f4a);
    back.depth = 100;
  }
  for (int i = 0; i < sprites; ++i) {
    Entity& e = turning == 1 && i % 2
                    ? game.createAt<Spinner>(60 + (i * 97) % 960, 60 + (i * 61) % 1800)
                    : game.createAt<Entity>(60 + (i * 97) % 960, 60 + (i * 61) % 1800);
    if (turning && i % 2) e.angle = (i * 7) % 360 + 0.5;
    if (auto* sp = dynamic_cast<Spinner*>(&e)) sp->speed = 1 + i % 3;
    e.sprite = i % 3 ? "engine_tile" : "engine_star";
    e.frame = i % 4;
    e.depth = i % 7;
    if (tinted && i % 3 == 1) e.colour = Colour::hex(0x9fc8ff);
  }
  game.create<Lines>().lines = int(state.range(1));
  game.frame();  // renderings and glyph lines are made once, as in a running game
  for (auto _ : state) game.frame();
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FrameUpright(benchmark::State& s) {
  frame(s, 0);
}
void BM_FrameSpinning(benchmark::State& s) {
  frame(s, 1);
}
void BM_FrameTilted(benchmark::State& s) {
  frame(s, 2);
}
void BM_FramePlain(benchmark::State& s) {
  frame(s, 0, false);
}

// The update alone (input, steps, alarms) of many entities, without drawing.
void BM_UpdateOnly(benchmark::State& state) {
  GameOptions o = headlessOptions(1080, 1920);
  o.audio = false;
  Game game(o);
  for (int i = 0; i < state.range(0); ++i) {
    auto& e = game.createAt<Spinner>(i % 1000, i % 1900);
    e.alarm[0] = 1 + i % 30;
  }
  for (auto _ : state) game.update();
}
BENCHMARK(BM_UpdateOnly)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_FrameUpright)
    ->Args({0, 0, 0})
    ->Args({0, 0, 1})
    ->Args({0, 30, 0})
    ->Args({100, 0, 0})
    ->Args({100, 30, 0})
    ->Args({100, 30, 1})
    ->Args({500, 30, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramePlain)->Args({100, 30, 0})->Args({100, 30, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameSpinning)->Args({100, 30, 1})->Args({500, 30, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameTilted)->Args({100, 30, 1})->Args({500, 30, 1})->Unit(benchmark::kMillisecond);

}  // namespace
