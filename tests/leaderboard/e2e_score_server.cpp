// The score service's client against the real server: sign-in, the country,
// the daily reward, awards accepted, kept for later and saved while the
// server is down, and the list that shows what the service counted.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>

#include "../support/backend_endpoints.h"
#include "backend/firebase.h"
#include "backend/service.h"
#include "engine/game.h"
#include "engine/headless.h"
#include "engine/io/http.h"
#include "engine/io/protected_file.h"
#include "leaderboard/daily_reward.h"
#include "leaderboard/daily_streak.h"
#include "leaderboard/geo_location.h"
#include "leaderboard/leaderboard_view.h"
#include "leaderboard/online_points.h"
#include "leaderboard/pending_points.h"
#include "leaderboard/points_popup.h"
#include "leaderboard/score_signing.h"
#include "profile/player_card_remote.h"
#include "profile/profile_record.h"
#include "server_process.h"

namespace {

// Runs a headless game and a real server process side by side, both made afresh for each test in
// one temporary folder. SetUp points the environment at them, drops what an earlier test left
// cached, and returns once the anonymous account has its token. A test then creates the controller
// itself, steps frames until its requests are over, and reads its own row of the weekly list to
// learn what the service counted. Points that were not counted are looked for in the saved points
// or among the controller's unconfirmed awards.
class ScoreServer : public ::testing::Test {
 public:
  void SetUp() override {
    tmp = std::make_unique<testsupport::TempDir>("dominoes-lb-e2e");
    testsupport::ServerProcess::Options o;
    o.dataDir = tmp->path() / "server";
    // The country given here is the "DE" that the first test expects back from the country lookup.
    o.args = {"--score-dev-awards", "--default-country", "DE"};
    server = std::make_unique<testsupport::ServerProcess>(o);
    const std::string data = (tmp->path() / "game").string();
    std::filesystem::create_directories(data);
    ::setenv("DOMINOES_DATA_DIR", data.c_str(), 1);
    ::setenv("DOMINOES_SCORE_BASE", server->base().c_str(), 1);
    // Both caches belong to the process, not to the game object, so a profile or clock from the
    // test before would otherwise still be in use here.
    Profile_forgetCache();
    Leaderboard_forgetServerTime();
    // Written after DOMINOES_DATA_DIR is set and before the game exists, so the first sign-in
    // already finds this profile.
    ASSERT_TRUE(engine::writeProtectedMap(
        kProfileFile, {{"nickname", "Игрок"}, {"photo", "Spr_profile_1"}, {"age", 20}}));
    // The service is a single instance shared by the tests, so it has to be pointed at this test's
    // server before the game signs in.
    backend::Service::instance().restart(testsupport::endpointsFor(server->base()));
    game = std::make_unique<engine::Game>(engine::headlessOptions());
    ASSERT_TRUE(game->ok()) << game->error();
    drv = std::make_unique<engine::TestDriver>(*game);
    game->screens().add("MainMenu", [](engine::Game&) {});
    ASSERT_TRUE(game->start("MainMenu"));
    game->create<Firebase>();
    Firebase_Auth_signInAnonymously();
    ASSERT_TRUE(stepUntil([] { return !Firebase_Auth_getIdTokenLocal().empty(); }))
        << server->output();
  }
  void TearDown() override {
    // The driver was built on the game and goes first. The server and the folder stay until the
    // fixture itself is destroyed.
    drv.reset();
    game.reset();
    ::unsetenv("DOMINOES_SCORE_BASE");
    Leaderboard_forgetServerTime();
    Profile_forgetCache();
  }
  // Between frames it waits on the HTTP client and the backend service, which gives a real process
  // time to answer before the frame limit is used up.
  bool stepUntil(const std::function<bool()>& pred, int maxFrames = 1500) {
    return drv->stepUntil(pred, maxFrames, [] {
      engine::http().wait(1);
      backend::Service::instance().wait(1);
    });
  }
  // True once no award or list request is open, whatever the answers were. Sign-ins and
  // unconfirmed awards waiting for a resend are not looked at, so a test that depends on those
  // checks them separately.
  bool settled(OnlinePoints_controller& c) {
    return stepUntil(
        [&] { return c.map_request_addScore.empty() && c.map_request_getTopScore.empty(); });
  }
  // The player's row of the weekly world list, asked for now.
  Leaderboard_holder* myWeeklyRow(OnlinePoints_controller& c) {
    // A leaderboard left open would still hold its old rows, so popups are closed before asking.
    // Null means that the requests did not settle or that the list has no row of the player's.
    game->destroyAll<Popup>();
    drv->step();
    c.Leaderboard_getTopScore("WEEK", "");
    if (!settled(c)) return nullptr;
    drv->step();
    for (auto* r : game->all<Leaderboard_holder>())
      if (r->mine) return r;
    return nullptr;
  }

  // Members are destroyed in reverse order, so the server goes before the folder that holds its
  // data.
  std::unique_ptr<testsupport::TempDir> tmp;
  std::unique_ptr<testsupport::ServerProcess> server;
  std::unique_ptr<engine::Game> game;
  std::unique_ptr<engine::TestDriver> drv;
};

}  // namespace

TEST_F(ScoreServer, SignInCountryDailyRewardAwardsAndTheList) {
  auto& c = game->create<OnlinePoints_controller>();
  game->create<GeoLocation>();
  ASSERT_TRUE(stepUntil([&] { return c.signedIn() && c.userCity == "DE"; })) << server->output();
  EXPECT_GT(c.userId, 0);
  EXPECT_EQ(GeoLocation_country(), "DE");
  // The first sign-in asks the server's time; a first day's reward of 5 follows.
  ASSERT_TRUE(stepUntil([&] { return game->first<DailyReward>() != nullptr; })) << server->output();
  EXPECT_EQ(game->first<DailyReward>()->value, 5);
  ASSERT_TRUE(settled(c));
  EXPECT_TRUE(Leaderboard_serverTimeKnown());
  EXPECT_NE(game->first<Leaderboard_view>(), nullptr) << "the accepted reward brings the list";
  Leaderboard_holder* row = myWeeklyRow(c);
  ASSERT_NE(row, nullptr) << server->output();
  EXPECT_EQ(row->userPlace, 1);
  EXPECT_EQ(row->userRating, 5);
  EXPECT_EQ(row->userCity, "DE");

  // An offline match's award, then one too soon after it: kept for later.
  c.Leaderboard_addScore(25, "match");
  ASSERT_TRUE(settled(c));
  EXPECT_EQ(PendingPoints_get(), 0);
  c.Leaderboard_addScore(40, "match");
  ASSERT_TRUE(settled(c));
  // The service put this award off, so its 40 points are saved on the device and are missing from
  // the total below.
  EXPECT_EQ(PendingPoints_get(), 40);
  // The service down: the award's outcome is unknown, so it goes again as it
  // was once the service is back, and is then saved with the others.
  server->stop();
  c.Leaderboard_addScore(10, "match");
  ASSERT_TRUE(stepUntil([&] { return c.unconfirmed.size() == 1; }));
  EXPECT_EQ(PendingPoints_get(), 40);
  // DOMINOES_SCORE_BASE is not set again, so the resend only arrives if the server comes back at
  // the same address.
  server->start(true);
  ASSERT_TRUE(stepUntil([&] { return c.unconfirmed.empty() && settled(c); }, 1800));
  // The award of 10 goes out together with the 40 already saved. Put off again, it leaves 40 + 10
  // = 50.
  EXPECT_EQ(PendingPoints_get(), 50);
  // Only what the service accepted is counted.
  row = myWeeklyRow(c);
  ASSERT_NE(row, nullptr) << server->output();
  // The reward of 5 and the first match's 25 make 30; the 50 saved points are not in it.
  EXPECT_EQ(row->userRating, 30);
  // The same day once more: no reward.
  c.destroy();
  game->destroyAll<Popup>();
  drv->step();
  // A second controller acts as a new run with the same files, so the day recorded by the first
  // one is what holds the reward back.
  auto& again = game->create<OnlinePoints_controller>();
  ASSERT_TRUE(
      stepUntil([&] { return again.signedIn() && again.timestampRequest == engine::kNone; }));
  drv->step(5);
  EXPECT_EQ(game->first<DailyReward>(), nullptr);
}

TEST_F(ScoreServer, AResendOfAnAcceptedAwardCountsOnce) {
  auto& c = game->create<OnlinePoints_controller>();
  ASSERT_TRUE(stepUntil([&] { return c.signedIn(); }));
  ASSERT_TRUE(stepUntil([&] { return game->first<DailyReward>() != nullptr; }));
  ASSERT_TRUE(settled(c));
  // One "Add +1" award sent three times with the same uuid, as a device
  // resends a request whose answer was lost.
  const std::string uuid = Leaderboard_getUuid();
  // The request is built by hand and posted directly, because the controller would make a new uuid
  // for each new award.
  const nlohmann::json body = {{"appId", 52008958},
                               {"userId", c.userId},
                               {"points", 1},
                               {"uuid", uuid},
                               {"hash", Leaderboard_getHash(uuid)},
                               {"token", Firebase_Auth_getIdTokenLocal()}};
  int codes[3] = {0, 0, 0};
  for (int& code : codes) {
    const int h =
        engine::http().post(server->base() + kScoreAddPath, body.dump(),
                            {{"Content-Type", "application/json"}, {"Accept", "application/json"}});
    // Picks the answer to its own request out of the async events by the request's id. A code
    // still at -1 means no usable answer yet, so an answer without a status code lets the wait run
    // out and fails the test.
    struct Catch : engine::Entity {
      int h = 0, code = -1;
      void onAsync(const engine::AsyncEvent& e) override {
        if (e.id == h && e.status == engine::AsyncStatus::Complete)
          code = nlohmann::json::parse(e.body, nullptr, false)
                     .value("status", nlohmann::json::object())
                     .value("code", -1);
      }
    };
    auto& k = game->create<Catch>();
    k.h = h;
    ASSERT_TRUE(stepUntil([&] { return k.code != -1; }));
    code = k.code;
    k.destroy();
  }
  // A resend gets the same code 1 as the first try, so a client that lost the answer can stop
  // sending. Only the total below tells that one point was counted, not three.
  for (int code : codes) EXPECT_EQ(code, 1);
  Leaderboard_holder* row = myWeeklyRow(c);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->userRating, 5 + 1);
}

TEST_F(ScoreServer, ANewNameIsOnTheListWithoutARestart) {
  // The first run signs in with the default name before the player has typed one.
  ASSERT_TRUE(engine::writeProtectedMap(
      kProfileFile, {{"nickname", kDefaultNickname}, {"photo", "Spr_profile_1"}, {"age", 20}}));
  auto& c = game->create<OnlinePoints_controller>();
  ASSERT_TRUE(stepUntil([&] { return c.signedIn(); })) << server->output();
  ASSERT_TRUE(stepUntil([&] { return game->first<DailyReward>() != nullptr; })) << server->output();
  ASSERT_TRUE(settled(c));
  Leaderboard_holder* row = myWeeklyRow(c);
  ASSERT_NE(row, nullptr) << server->output();
  EXPECT_EQ(row->userName, kDefaultNickname);
  Profile_setNickname("Вася");
  // Two waits are needed: before the new sign-in has started, loginRequest is already kNone, and
  // the second wait alone would pass at once.
  ASSERT_TRUE(stepUntil([&] { return c.loginRequest != engine::kNone; }, 5));
  ASSERT_TRUE(stepUntil([&] { return c.loginRequest == engine::kNone; }));
  row = myWeeklyRow(c);
  ASSERT_NE(row, nullptr) << server->output();
  EXPECT_EQ(row->userName, "Вася");
}

// An online match the others left pays nothing and shows no popup; one two
// players finished opens the points popup once the service took it.
TEST_F(ScoreServer, AMatchFinishedAloneShowsNoAward) {
  auto& c = game->create<OnlinePoints_controller>();
  ASSERT_TRUE(stepUntil([&] { return c.signedIn(); })) << server->output();
  ASSERT_TRUE(settled(c));
  const std::string other = "Qz7Otherplayer0000000000000a";
  // Puts a finished match into the server's data: the player's hand is empty and the other still
  // holds a tile. The two variants differ only in whether the other is listed under "players". A
  // failed ASSERT in here leaves the lambda only, not the test.
  auto finished = [&](const std::string& id, bool otherStayed) {
    const std::int64_t t = Leaderboard_serverNowMs() - 60'000;
    nlohmann::json players = {{c.myUid, t}};
    if (otherStayed) players[other] = t;
    const nlohmann::json room = {{"status", "playing"},
                                 {"players", players},
                                 {"data",
                                  {{"order", {c.myUid, other}},
                                   {"data",
                                    {{c.myUid, {{"hand", nlohmann::json::array()}, {"points", 0}}},
                                     {other, {{"hand", {"66"}}, {"points", 0}}}}},
                                   {"matchInitData", {{"rules", 1}}},
                                   {"playerTurn", other},
                                   {"timestamp", t}}}};
    const auto file = tmp->path() / (id + ".json");
    { std::ofstream(file) << room.dump(); }
    // The stream above is a temporary, closed at the end of its statement, so the file is complete
    // when the import reads it.
    auto r =
        testsupport::runServerCommand({"--import", "Matchmaking/GameRooms/" + id, file.string(),
                                       "--data", (tmp->path() / "server").string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  };
  finished("AQ7WZ2", false);
  game->destroyAll<Popup>();
  drv->step();
  c.Leaderboard_addScore(100, "match", "AQ7WZ2", true);
  ASSERT_TRUE(settled(c));
  drv->step(5);
  EXPECT_EQ(game->first<Leaderboard_popup_points>(), nullptr);
  for (auto* q : game->all<Popup_ok>()) EXPECT_NE(q->title, "ERROR") << "no error either";
  EXPECT_EQ(PendingPoints_get(), 0) << "nothing kept for later";

  Leaderboard_holder* before = myWeeklyRow(c);
  // The player may have no row yet, which counts as 0. Comparing with this value keeps the daily
  // reward out of the sum.
  const long long had = before ? before->userRating : 0;
  finished("PQ7WZ2", true);
  game->destroyAll<Popup>();
  drv->step();
  c.Leaderboard_addScore(100, "match", "PQ7WZ2", true);
  ASSERT_TRUE(settled(c));
  auto* p = game->first<Leaderboard_popup_points>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->points, 100);
  game->destroyAll<Popup>();
  Leaderboard_holder* row = myWeeklyRow(c);
  ASSERT_NE(row, nullptr) << server->output();
  EXPECT_EQ(row->userRating, had + 100) << "the match's 100 and nothing for the one alone";
}
