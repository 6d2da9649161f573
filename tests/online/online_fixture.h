#pragma once
// A headless game signed in to the room stand-in, with the online screens
// registered and a private data folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "../support/backend_endpoints.h"
#include "backend/firebase.h"
#include "backend/service.h"
#include "engine/game.h"
#include "engine/headless.h"
#include "engine/io/protected_file.h"
#include "online/room_intent.h"
#include "online/screens.h"
#include "profile/profile_record.h"
#include "room_standin.h"
#include "ui/sound_adapter.h"

namespace online_test {

class OnlineTest : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/dominoes-online-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ::setenv("DOMINOES_DATA_DIR", dir.c_str(), 1);
    Profile_forgetCache();
    ASSERT_TRUE(engine::writeProtectedMap(kProfileFile, {{"nickname", "Игрок"},
                                                         {"photo", "Spr_profile_1"},
                                                         {"age", 20},
                                                         {"notifications", 1},
                                                         {"sound", 1},
                                                         {"chat", 0}}));
    Profile_forgetCache();
    backend::Service::instance().restart(testsupport::endpointsFor(standIn.base()));
    game = std::make_unique<engine::Game>(engine::headlessOptions());
    ASSERT_TRUE(game->ok()) << game->error();
    drv = std::make_unique<engine::TestDriver>(*game);
    online::registerScreens(game->screens());
    game->screens().add("MainMenu", [](engine::Game&) {});
    // The table's stand-in notes the room it was handed.
    game->screens().add("Online_game",
                        [this](engine::Game& g) { tableRoom = OnlineRoom_carriedRoom(g); });
    game->screens().add("vsCPU_select", [](engine::Game&) {});
    game->screens().add("vsCPU_game", [](engine::Game&) {});
    game->screens().add("Plain", [](engine::Game&) {});
    ASSERT_TRUE(game->start("Plain"));
    game->create<Firebase>();
    Firebase_Auth_signInAnonymously();
    ASSERT_TRUE(stepUntil([] { return !Firebase_Auth_getIdTokenLocal().empty(); }, 600))
        << "no sign-in at the stand-in";
  }

  void TearDown() override {
    // Handlers may point into the derived fixture, which goes before us.
    standIn.setHandler(nullptr);
    drv.reset();
    game.reset();
    Profile_forgetCache();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Steps until pred holds, at most maxFrames; true when it held. Frames are
  // run unpaced, and the network is waited on a little between them so that
  // answers have time to arrive.
  bool stepUntil(const std::function<bool()>& pred, int maxFrames = 600) {
    return drv->stepUntil(pred, maxFrames, [] { backend::Service::instance().wait(2); });
  }

  RoomStandIn standIn;
  std::string tableRoom;
  std::filesystem::path dir;
  std::unique_ptr<engine::Game> game;
  std::unique_ptr<engine::TestDriver> drv;
};

}  // namespace online_test
