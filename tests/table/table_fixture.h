#pragma once
// A headless play screen opened on a chosen game document, with a private data
// folder, for driving the table through touches.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "../support/game_doc.h"
#include "engine/game.h"
#include "engine/headless.h"
#include "nlohmann/json.hpp"
#include "table/controller.h"
#include "table/effects.h"
#include "table/seats.h"
#include "table/tiles.h"
#include "ui/view_scaler.h"

namespace table_test {

// The local seat's uid before sign-in.
inline const std::string kMe = "local_player";

class TableTest : public ::testing::Test {
 protected:
  static constexpr int kW = 540, kH = 960;

  void SetUp() override { setUpAt(kW, kH); }

  // A fresh game (and data folder) whose frames are w x h pixels.
  void setUpAt(int w, int h) {
    char tmpl[] = "/tmp/dominoes-table-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ::setenv("DOMINOES_DATA_DIR", dir.c_str(), 1);
    game = std::make_unique<engine::Game>(engine::headlessOptions(w, h));
    ASSERT_TRUE(game->ok()) << game->error();
    drv = std::make_unique<engine::TestDriver>(*game);
    auto table = [](engine::Game& g) {
      g.create<background>();
      g.create<ViewScaler_controller>();
      g.create<Dominoes_controller>();
    };
    game->screens().add("vsCPU_game", table);
    game->screens().add("Online_table", table);
    game->screens().add("vsCPU_select", [](engine::Game& g) { g.create<ViewScaler_controller>(); });
    game->screens().add("Plain", [](engine::Game& g) { g.create<ViewScaler_controller>(); });
    ASSERT_TRUE(game->start("Plain"));
  }

  void TearDown() override {
    drv.reset();
    game.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Opens the play screen on the document (JSON text) and runs the change of screen.
  void open(const std::string& doc, const std::string& screen = "vsCPU_game") {
    intent& c = intent_create(*game);
    c.json = doc;
    game->goTo(screen);
    drv->step();
  }
  void open(const nlohmann::json& doc, const std::string& screen = "vsCPU_game") {
    open(doc.dump(), screen);
  }

  Dominoes_controller& ctl() { return *Dominoes_ctrl(*game); }
  Dominoes_player& seat(const std::string& uid) { return *Dominoes_seat(*game, uid); }
  Dominoe_hand* handTile(const std::string& code) {
    for (Dominoe_hand* h : game->all<Dominoe_hand>())
      if (h->dominoe == code) return h;
    return nullptr;
  }
  Dominoe_game* laid(const std::string& code) {
    for (Dominoe_game* t : game->all<Dominoe_game>())
      if (t->dominoe == code) return t;
    return nullptr;
  }

  // Steps until pred holds, at most maxFrames; true when it held.
  bool stepUntil(const std::function<bool()>& pred, int maxFrames = 600) {
    return drv->stepUntil(pred, maxFrames);
  }

  // A drag in screen units: down, a move, up, a frame each.
  void drag(double x0, double y0, double x1, double y1) {
    drv->touchDownGui(x0, y0);
    drv->step();
    drv->touchMoveGui(x1, y1);
    drv->step();
    drv->touchUpGui(x1, y1);
    drv->step();
  }

  std::filesystem::path dir;
  std::unique_ptr<engine::Game> game;
  std::unique_ptr<engine::TestDriver> drv;
};

using testsupport::doc;

}  // namespace table_test
