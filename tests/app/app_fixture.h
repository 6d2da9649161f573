#pragma once
// The app shell's screens headless in this process, with a private data folder
// and the backend pointed at a server of the test's choosing (none by default:
// a loopback port nobody listens on).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "../support/backend_endpoints.h"
#include "app/screen_list.h"
#include "backend/firebase.h"
#include "backend/service.h"
#include "engine/game.h"
#include "engine/headless.h"
#include "profile/profile_record.h"
#include "ui/popup.h"

namespace apptest {

inline constexpr const char* kNobody = "http://127.0.0.1:9";

using testsupport::endpointsFor;

class AppTest : public ::testing::Test {
 protected:
  virtual int width() const { return 540; }
  virtual int height() const { return 960; }
  // The server the backend and the block flag talk to.
  virtual std::string serverBase() const { return kNobody; }

  void SetUp() override {
    char tmpl[] = "/tmp/dominoes-app-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ::setenv("DOMINOES_DATA_DIR", dir.c_str(), 1);
    ::setenv("DOMINOES_BLOCKED_URL", (serverBase() + "/db/Blocked.json").c_str(), 1);
    Profile_forgetCache();
    backend::Service::instance().restart(endpointsFor(serverBase()));
    game = std::make_unique<engine::Game>(engine::headlessOptions(width(), height()));
    ASSERT_TRUE(game->ok()) << game->error();
    drv = std::make_unique<engine::TestDriver>(*game);
    app::registerAllScreens(game->screens());
  }

  void TearDown() override {
    drv.reset();
    game.reset();
    backend::Service::instance().restart(endpointsFor(kNobody));
    ::unsetenv("DOMINOES_BLOCKED_URL");
    std::error_code ec;
    if (!HasFailure()) std::filesystem::remove_all(dir, ec);
  }

  // A finished first run: the record with its settings.
  static void finishedFirstRun() {
    Profile_ensure();
    Profile_addSettingsDefaults();
  }

  void go(const std::string& screen) {
    if (game->screen().empty())
      ASSERT_TRUE(game->start(screen));
    else
      ASSERT_TRUE(game->goTo(screen));
    drv->step();
  }

  // Steps frames until PRED holds (checked before each frame); false after maxFrames.
  bool stepUntil(const std::function<bool()>& pred, int maxFrames = 300) {
    return drv->stepUntil(pred, maxFrames);
  }

  // Steps frames, waiting for the network too, until PRED holds or 20 s pass.
  bool waitUntil(const std::function<bool()>& pred, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      backend::Service::instance().wait(5);
      drv->step();
    }
    return true;
  }

  void tapGui(const engine::Entity& e) { drv->tapGui(e.x, e.y); }

  // The popup of kind P once it has come to rest, or nullptr.
  template <class P>
  P* settled(int maxFrames = 120) {
    P* p = nullptr;
    stepUntil(
        [&] {
          p = game->first<P>();
          return p && !p->paused && std::fabs(p->x - p->goX) < 1 && std::fabs(p->y - p->goY) < 1;
        },
        maxFrames);
    return p && !p->paused && std::fabs(p->x - p->goX) < 1 ? p : nullptr;
  }
  // Taps a settled popup's answer: OK / yes (true) or no (false).
  template <class P>
  void answer(P* p, bool yes) {
    ASSERT_NE(p, nullptr);
    const engine::Ref<P> r(p);
    if (dynamic_cast<Popup_ask*>(p))
      drv->tapGui(p->x + (yes ? 90 : -90), p->y + p->button_y);
    else
      drv->tapGui(p->x, p->y + p->button_y);
    ASSERT_TRUE(stepUntil([&] { return r.get() == nullptr; }));
  }

  std::filesystem::path dir;
  std::unique_ptr<engine::Game> game;
  std::unique_ptr<engine::TestDriver> drv;
};

}  // namespace apptest
