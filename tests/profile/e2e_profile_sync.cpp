// The node's owner against the real server: the nickname reaches
// "Users"/<uid>/"nickname" once signed in, again after a change of name, again
// after a failed write once the server is back, and on the new node when the
// account changes.
#include "backend_fixture.h"
#include "engine/game.h"
#include "engine/headless.h"
#include "engine/io/protected_file.h"
#include "profile/profile_picture.h"
#include "profile/profile_record.h"
#include "profile/profile_sync.h"

using nlohmann::json;

namespace backendtest {
namespace {

struct Probe : engine::Entity {
  std::vector<engine::AsyncEvent> seen;
  void onAsync(const engine::AsyncEvent& e) override {
    if (e.kind == engine::AsyncEvent::Kind::Backend && e.status != engine::AsyncStatus::Progress)
      seen.push_back(e);
  }
};

class ProfileSyncTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    Profile_forgetCache();
    game = std::make_unique<engine::Game>(engine::headlessOptions(108, 192));
    ASSERT_TRUE(game->ok()) << game->error();
    game->screens().add("start", [](engine::Game& g) { g.create<Firebase>(); });
    ASSERT_TRUE(game->start("start"));
    probe = &game->create<Probe>();
    probe->persistent = true;
  }
  void TearDown() override {
    game.reset();
    BackendTest::TearDown();
  }

  // Runs frames until DONE holds or 30 s pass.
  bool until(const std::function<bool()>& done, int seconds = 30) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      game->frame();
      service().wait(2);
    }
    return done();
  }

  std::string uidNow() { return json::parse(Firebase_Auth_getUserInfo()).value("uid", ""); }

  // The nickname stored at the node of UID, read through the frame loop ("" when absent).
  std::string nodeName(const std::string& uid, const char* child = "nickname") {
    const int h = Firebase_RealTime_String_read_once(Firebase_ref("Users", uid, child));
    const engine::AsyncEvent* got = nullptr;
    until([&] {
      for (auto& e : probe->seen)
        if (e.id == h) got = &e;
      return got != nullptr;
    });
    if (!got || !got->data.contains("value") || !got->data["value"].is_string())
      return "<no answer>";
    return got->data["value"].get<std::string>();
  }

  // Waits until the node of UID holds NAME (asking again while it does not).
  bool nodeBecomes(const std::string& uid, const std::string& name) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline)
      if (nodeName(uid) == name) return true;
    return false;
  }

  std::unique_ptr<engine::Game> game;
  Probe* probe = nullptr;
};

TEST_F(ProfileSyncTest, NicknameReachesTheNodeOfTheAccountInUse) {
  Profile_setNickname("Вася");
  Profile_sync& sync = Profile_sync_ensure(*game);
  EXPECT_TRUE(sync.persistent);
  game->frame();
  EXPECT_EQ(sync.request, engine::kNone) << "nothing is written before sign-in";

  Firebase_Auth_signInAnonymously();
  ASSERT_TRUE(until([&] { return !sync.writtenUid.empty(); }));
  const std::string first = uidNow();
  EXPECT_EQ(sync.writtenUid, first);
  EXPECT_FALSE(sync.dirty);
  EXPECT_EQ(nodeName(first), "Вася");

  // A change of name is written again.
  Profile_setNickname("Оля");
  Profile_sync_nickname(*game);
  EXPECT_TRUE(nodeBecomes(first, "Оля"));

  // A write that fails while the server is away is retried once it is back.
  stopServer();
  Profile_setNickname("Петя");
  Profile_sync_nickname(*game);
  ASSERT_TRUE(until([&] { return sync.failures > 0; }));
  EXPECT_TRUE(sync.dirty);
  ASSERT_NO_THROW(startServer());
  ASSERT_TRUE(until(
      [&] { return sync.failures == 0 && !sync.dirty && sync.request == engine::kNone; }, 60));
  EXPECT_TRUE(nodeBecomes(first, "Петя"));

  // A new account (its old one gone): the new node gets the name, unasked.
  engine::deleteProtectedMap(backend::kAccountFile);
  service().restart(endpointsFor(server->base()));
  Firebase_Auth_signInAnonymously();
  ASSERT_TRUE(until([&] { return !uidNow().empty() && sync.writtenUid == uidNow(); }));
  const std::string second = uidNow();
  EXPECT_NE(second, first);
  EXPECT_EQ(nodeName(second), "Петя");
}

TEST_F(ProfileSyncTest, NewAccountGetsThePictureUploadedAgain) {
  // A picture of the player's own, taken while signed in as the first account.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_RGBA32);
  ASSERT_TRUE(s);
  SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 200, 40, 40, 255));
  const std::string pick = (gameDir / "pick.png").string();
  ASSERT_TRUE(engine::savePng(s, pick));
  SDL_FreeSurface(s);

  Profile_sync& sync = Profile_sync_ensure(*game);
  Firebase_Auth_signInAnonymously();
  ASSERT_TRUE(until([&] { return !sync.writtenUid.empty(); }));
  const std::string first = uidNow();
  ASSERT_TRUE(ProfilePicture_take(*game, pick));
  auto photoIsAddress = [&](const std::string& uid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string p = nodeName(uid, "photo");
      if (p.rfind("http", 0) == 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(photoIsAddress(first));

  engine::deleteProtectedMap(backend::kAccountFile);
  service().restart(endpointsFor(server->base()));
  Firebase_Auth_signInAnonymously();
  ASSERT_TRUE(until([&] { return !uidNow().empty() && sync.writtenUid == uidNow(); }));
  const std::string second = uidNow();
  ASSERT_NE(second, first);
  EXPECT_TRUE(photoIsAddress(second)) << "the new node shows the picture too";
}

TEST_F(ProfileSyncTest, WithoutARecordTheDefaultNameIsWritten) {
  Profile_sync& sync = Profile_sync_ensure(*game);
  Firebase_Auth_signInAnonymously();
  ASSERT_TRUE(until([&] { return !sync.writtenUid.empty(); }));
  EXPECT_EQ(nodeName(sync.writtenUid), "Анонимный");
  EXPECT_FALSE(Profile_exists()) << "the owner of the node writes no record";
}

}  // namespace
}  // namespace backendtest
