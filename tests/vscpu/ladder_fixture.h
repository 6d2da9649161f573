#pragma once
// The game's real menu and ladder screens, headless, with a private data folder.
// The play screen is replaced by one that only keeps the match it was handed,
// so the ladder is tested apart from the table.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/screen_list.h"
#include "engine/game.h"
#include "engine/headless.h"
#include "engine/io/protected_file.h"
#include "nlohmann/json.hpp"
#include "profile/profile_record.h"
#include "rules/game_doc.h"
#include "table/controller.h"
#include "table/match_store.h"
#include "ui/popup.h"
#include "vscpu/stages.h"

namespace ladder_test {

using nlohmann::json;

class LadderTest : public ::testing::Test {
 protected:
  static constexpr int kW = 540, kH = 960;

  void SetUp() override {
    char tmpl[] = "/tmp/dominoes-ladder-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ::setenv("DOMINOES_DATA_DIR", dir.c_str(), 1);
    ::unsetenv("DOMINOES_OPEN_STAGES");
    // A finished first run: the profile with its settings, so the menu opens bare.
    Profile_forgetCache();
    Profile_ensure();
    Profile_addSettingsDefaults();
    level = 1;
    vsCPU_rules = rules::Variant::Draw;
    vsCPU_strong = false;
    game = std::make_unique<engine::Game>(engine::headlessOptions(kW, kH));
    ASSERT_TRUE(game->ok()) << game->error();
    drv = std::make_unique<engine::TestDriver>(*game);
    app::registerAllScreens(game->screens());
    game->screens().add("vsCPU_game", [this](engine::Game& g) {
      intent* c = g.first<intent>();
      dealt = c ? c->json : "";
      ++gamesOpened;
    });
  }

  void TearDown() override {
    drv.reset();
    game.reset();
    vsCPU_strong = false;
    ::unsetenv("DOMINOES_OPEN_STAGES");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Opens a screen and runs the frame that changes to it.
  void go(const std::string& screen) {
    if (game->screen().empty())
      ASSERT_TRUE(game->start(screen));
    else
      ASSERT_TRUE(game->goTo(screen));
    drv->step();
  }

  bool stepUntil(const std::function<bool()>& pred, int maxFrames = 300) {
    return drv->stepUntil(pred, maxFrames);
  }

  // A tap on a point of an entity in screen space, or in the world.
  void tapGui(const engine::Entity& e) { drv->tapGui(e.x, e.y); }
  void tapWorld(const engine::Entity& e) {
    const engine::Point p = game->worldToGui(e.x, e.y);
    drv->tapGui(p.x, p.y);
  }

  Dominoes_vsCPU_stage* stage(int n) {
    for (auto* s : game->all<Dominoes_vsCPU_stage>())
      if (s->level == n) return s;
    return nullptr;
  }

  // Waits for the popup to come to rest, then answers it (yes or no).
  template <class P>
  void answer(bool yes) {
    P* p = game->first<P>();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(stepUntil([&] { return !p->paused && std::fabs(p->x - p->goX) < 1; }));
    drv->tapGui(p->x + (yes ? 90 : -90), p->y + p->button_y);
    ASSERT_TRUE(stepUntil([&] { return game->first<P>() == nullptr; }));
  }

  // A freshly dealt document for the player against `cpus` computers.
  static json deal(rules::Variant rules, int cpus, const std::string& me = "local_player",
                   std::uint64_t seed = 7) {
    rules::Rng rng(seed);
    auto doc = rules::Dominoes_vsCPU_init(rules, me, true, cpus > 1, cpus > 2, rng);
    EXPECT_TRUE(doc.ok());
    return rules::toJson(*doc);
  }

  static void writeResume(const json& map) {
    ASSERT_TRUE(engine::writeProtectedMap(kResumeFile, map));
  }
  static void writeRecord(rules::Variant rules, const json& value) {
    ASSERT_TRUE(engine::writeProtectedMap(Dominoes_levelFile(rules), {{"level", value}}));
  }

  std::filesystem::path dir;
  std::unique_ptr<engine::Game> game;
  std::unique_ptr<engine::TestDriver> drv;
  std::string dealt;  // the match the play screen was last handed
  int gamesOpened = 0;
};

}  // namespace ladder_test
