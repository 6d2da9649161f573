#pragma once
// A headless game with a private data folder for the profile's screen
// elements: a plain screen, and a screen holding the profile section.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/game.h"
#include "engine/headless.h"
#include "engine/io/protected_file.h"
#include "profile/profile_record.h"
#include "profile/profile_section.h"
#include "ui/view_scaler.h"

namespace profile_test {

// The felt green of the menus, so that saved frames look like the game.
class Felt : public engine::Entity {
 public:
  void onCreate() override { depth = 1000000; }
  void onDraw(engine::Canvas&) override {}
  void onDrawGui(engine::Canvas& c) override { c.clear(engine::Colour::hex(0x1d6647)); }
};

class ProfileTest : public ::testing::Test {
 protected:
  static constexpr double kCx = 540, kCy = 900;  // where the section stands

  void SetUp() override { setUpAt(540, 960); }

  void setUpAt(int w, int h) {
    char tmpl[] = "/tmp/dominoes-profile-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ::setenv("DOMINOES_DATA_DIR", dir.c_str(), 1);
    Profile_forgetCache();
    game = std::make_unique<engine::Game>(engine::headlessOptions(w, h));
    ASSERT_TRUE(game->ok()) << game->error();
    drv = std::make_unique<engine::TestDriver>(*game);
    game->screens().add("Plain", [](engine::Game& g) {
      g.create<ViewScaler_controller>();
      g.create<Felt>();
    });
    game->screens().add("Section", [](engine::Game& g) {
      g.create<ViewScaler_controller>();
      g.create<Felt>();
      ProfileSection_create(g, kCx, kCy);
    });
    ASSERT_TRUE(game->start("Plain"));
  }

  void TearDown() override {
    drv.reset();
    game.reset();
    Profile_forgetCache();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // A record whose settings are done, so that no popup opens by itself.
  static void writeSettledRecord(const std::string& nickname = "Игрок", int age = 20) {
    ASSERT_TRUE(engine::writeProtectedMap(kProfileFile, {{"nickname", nickname},
                                                         {"photo", "Spr_profile_1"},
                                                         {"age", age},
                                                         {"notifications", 1},
                                                         {"sound", 1},
                                                         {"chat", 0}}));
    Profile_forgetCache();
  }

  // The record's value at KEY (null when missing).
  static nlohmann::json stored(const char* key) {
    auto r = engine::readProtectedMap(kProfileFile);
    if (!r || !r->contains(key)) return nullptr;
    return (*r)[key];
  }

  // Opens the section's screen and runs its first frames.
  void openSection() {
    game->goTo("Section");
    drv->step(2);
  }

  // Steps until pred holds, at most maxFrames; true when it held.
  bool stepUntil(const std::function<bool()>& pred, int maxFrames = 300) {
    return drv->stepUntil(pred, maxFrames);
  }

  std::filesystem::path dir;
  std::unique_ptr<engine::Game> game;
  std::unique_ptr<engine::TestDriver> drv;
};

}  // namespace profile_test
