#pragma once
// A headless game with a private data folder and a plain screen fitted by the
// view scaler, for driving the screen kit from tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/game.h"
#include "engine/headless.h"
#include "ui/view_scaler.h"

namespace kit_test {

class KitTest : public ::testing::Test {
 protected:
  // 540 x 960 pixels: the screen layer is still 1080 x 1920 units after the
  // screen-start fit, at a quarter of the pixels to draw.
  static constexpr int kW = 540, kH = 960;

  void SetUp() override {
    char tmpl[] = "/tmp/dominoes-ui-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ::setenv("DOMINOES_DATA_DIR", dir.c_str(), 1);
    game = std::make_unique<engine::Game>(engine::headlessOptions(kW, kH));
    ASSERT_TRUE(game->ok()) << game->error();
    drv = std::make_unique<engine::TestDriver>(*game);
    game->screens().add("Plain", [](engine::Game& g) { g.create<ViewScaler_controller>(); });
    game->screens().add("Other", [](engine::Game& g) { g.create<ViewScaler_controller>(); });
    ASSERT_TRUE(game->start("Plain"));
  }

  void TearDown() override {
    drv.reset();
    game.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Steps until pred holds, at most maxFrames; true when it held.
  bool stepUntil(const std::function<bool()>& pred, int maxFrames = 300) {
    return drv->stepUntil(pred, maxFrames);
  }

  // Converts screen-layer units to window pixels for reading the frame.
  engine::Colour pixelAtGui(double x, double y) {
    engine::Point p = game->guiToWindow(x, y);
    return drv->pixel(static_cast<int>(p.x), static_cast<int>(p.y));
  }

  std::filesystem::path dir;
  std::unique_ptr<engine::Game> game;
  std::unique_ptr<engine::TestDriver> drv;
};

}  // namespace kit_test
