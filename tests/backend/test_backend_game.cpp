// The backend inside the frame loop: the Firebase entity keeps the token
// stored, and result records reach every entity once.
#include "backend_fixture.h"
#include "engine/game.h"
#include "engine/headless.h"

using nlohmann::json;

namespace backendtest {
namespace {

struct Probe : engine::Entity {
  std::vector<engine::AsyncEvent> seen;
  void onAsync(const engine::AsyncEvent& e) override {
    if (e.kind == engine::AsyncEvent::Kind::Backend) seen.push_back(e);
  }
};

TEST_F(BackendTest, FrameLoopSignsInAndKeepsTheTokenStored) {
  engine::Game game(engine::headlessOptions(108, 192));
  ASSERT_TRUE(game.ok()) << game.error();
  game.screens().add("start", [](engine::Game& g) { g.create<Firebase>(); });
  game.screens().add("next", [](engine::Game&) {});
  ASSERT_TRUE(game.start("start"));
  Probe& a = game.create<Probe>();
  Probe& b = game.create<Probe>();

  Firebase_Auth_signInAnonymously();
  auto until = [&](const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      game.frame();
      service().wait(5);
    }
    return done();
  };
  // The entity asks for the token once signed in and keeps it.
  ASSERT_TRUE(until([] { return !Firebase_Auth_getIdTokenLocal().empty(); }));
  auto* fb = game.first<Firebase>();
  ASSERT_TRUE(fb);
  EXPECT_TRUE(fb->persistent);

  std::string uid = json::parse(Firebase_Auth_getUserInfo())["uid"];
  int h = Firebase_RealTime_Reference_exists(Firebase_ref("Users", uid));
  auto count = [h](const Probe& p) {
    return std::count_if(p.seen.begin(), p.seen.end(), [h](auto& e) { return e.id == h; });
  };
  ASSERT_TRUE(until([&] { return count(a) > 0; }));
  game.frame();
  EXPECT_EQ(count(a), 1);
  EXPECT_EQ(count(b), 1);

  // It lives on across screens.
  game.goTo("next");
  game.frame();
  game.frame();
  EXPECT_EQ(game.first<Firebase>(), fb);
}

TEST_F(BackendTest, MissedTokenIsAskedForAgain) {
  engine::Game game(engine::headlessOptions(108, 192));
  ASSERT_TRUE(game.ok()) << game.error();
  game.screens().add("start", [](engine::Game& g) { g.create<Firebase>(); });
  ASSERT_TRUE(game.start("start"));
  Probe& probe = game.create<Probe>();
  auto until = [&](const std::function<bool()>& done, int seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      game.frame();
      service().wait(5);
    }
    return done();
  };
  Firebase_Auth_signInAnonymously();
  ASSERT_TRUE(until([] { return !Firebase_Auth_getIdTokenLocal().empty(); }));
  Firebase* fb = game.first<Firebase>();
  ASSERT_TRUE(fb);

  // The ten-minute renewal comes while the server is away: the answer lacks "exists".
  stopServer();
  service().expireIdToken();
  Firebase_Auth_setIdTokenLocal("");
  fb->alarm[1] = 1;
  game.frame();
  int missed = fb->tokenRequest;
  ASSERT_NE(missed, -4);
  ASSERT_TRUE(until([&] {
    return std::any_of(probe.seen.begin(), probe.seen.end(),
                       [&](auto& e) { return e.id == missed; });
  }));
  auto it =
      std::find_if(probe.seen.begin(), probe.seen.end(), [&](auto& e) { return e.id == missed; });
  EXPECT_FALSE(it->data.contains("exists"));

  // The entity keeps asking; once the server is back the token is stored again.
  ASSERT_NO_THROW(startServer());
  EXPECT_TRUE(until([] { return !Firebase_Auth_getIdTokenLocal().empty(); }, 60));
}

}  // namespace
}  // namespace backendtest
