#pragma once
// A headless game signed in at the score stand-in, with a private data folder,
// a profile, and the score service's and cloud functions' answers chosen per test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "../support/backend_endpoints.h"
#include "backend/firebase.h"
#include "backend/service.h"
#include "engine/game.h"
#include "engine/headless.h"
#include "engine/io/http.h"
#include "engine/io/protected_file.h"
#include "leaderboard/online_points.h"
#include "leaderboard/score_signing.h"
#include "profile/profile_record.h"
#include "score_standin.h"

namespace leaderboard_test {

using nlohmann::json;

// A "getTopScore" answer of N players in places 1..N, the player (uidMe) at MINE (0: absent).
inline json topAnswer(int n, int mine, int firstPlace = 1) {
  // Ratings fall by 97 a place, so list order and rating agree: place 1 has 19903 and place 57 has
  // 14471. They stay positive up to place 206.
  json rows = json::array();
  for (int p = firstPlace; p < firstPlace + n; ++p) {
    // Places start at 1 by default, so a mine of 0 matches no row. The player's 77 is the id that
    // the default login answers with.
    const bool me = p == mine;
    rows.push_back({{"userId", me ? 77 : 1000 + p},
                    {"googleId", me ? ScoreStandIn::kUid : "uid" + std::to_string(p)},
                    {"userName", me ? "Игрок" : "Игрок " + std::to_string(p)},
                    {"userCity", "RU"},
                    {"userRating", 20000 - p * 97},
                    {"userPlace", p}});
  }
  return {{"status", {{"code", 1}, {"message", "ok"}}}, {"ratingDatas", rows}};
}

class LeaderboardTest : public ::testing::Test {
 public:
  // What the stand-in answers; tests replace any of these before the request.
  struct Answers {
    std::function<ScoreStandIn::Answer(const json&)> login, add, top, timestamp, geo;
  };

  void SetUp() override {
    // A writable array, because mkdtemp puts the real name over the X's.
    char tmpl[] = "/tmp/dominoes-leaderboard-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ::setenv("DOMINOES_DATA_DIR", dir.c_str(), 1);
    ::setenv("DOMINOES_SCORE_BASE", standIn.base().c_str(), 1);
    // The profile and the server time are cached for the whole process; without this a test would
    // start with what the previous one left.
    Profile_forgetCache();
    Leaderboard_forgetServerTime();
    ASSERT_TRUE(engine::writeProtectedMap(kProfileFile, {{"nickname", "Игрок"},
                                                         {"photo", "Spr_profile_1"},
                                                         {"age", 20},
                                                         {"notifications", 1},
                                                         {"sound", 1},
                                                         {"chat", 0}}));
    Profile_forgetCache();
    answers.login = [](const json& b) {
      return ScoreStandIn::Answer{
          200, json{{"userId", 77}, {"userCity", b.value("userCity", "")}}.dump()};
    };
    answers.add = [](const json&) {
      return ScoreStandIn::Answer{200, json{{"status", {{"code", 1}, {"message", "ok"}}}}.dump()};
    };
    answers.top = [](const json&) { return ScoreStandIn::Answer{200, topAnswer(12, 0).dump()}; };
    // Reads serverMs at each request, so a test moves the server's clock just by assigning to it.
    answers.timestamp = [this](const json&) {
      return ScoreStandIn::Answer{200, json{{"timestamp", serverMs.load()}}.dump()};
    };
    answers.geo = [](const json&) { return ScoreStandIn::Answer{200, "RU"}; };
    standIn.setHandler([this](const std::string& path, const json& body) {
      // Copied under the lock and called outside it: a test can replace an answer while an earlier
      // one is still running.
      Answers a;
      {
        std::lock_guard lock(m);
        a = answers;
      }
      if (path.ends_with("/userLogin")) return a.login(body);
      if (path.ends_with("/addScore")) return a.add(body);
      if (path.ends_with("/getTopScore")) return a.top(body);
      if (path.ends_with("/server_timestamp")) return a.timestamp(body);
      if (path.ends_with("/geoLocation_set")) return a.geo(body);
      return ScoreStandIn::Answer{404, "{}"};
    });
    backend::Service::instance().restart(testsupport::endpointsFor(standIn.base()));
    game = std::make_unique<engine::Game>(engine::headlessOptions());
    ASSERT_TRUE(game->ok()) << game->error();
    drv = std::make_unique<engine::TestDriver>(*game);
    game->screens().add("Plain", [](engine::Game&) {});
    game->screens().add("MainMenu", [](engine::Game&) {});
    // Not the main menu, so a daily reward that falls due does not open over tests that are about
    // something else.
    ASSERT_TRUE(game->start("Plain"));
    game->create<Firebase>();
    Firebase_Auth_signInAnonymously();
    ASSERT_TRUE(stepUntil([] { return !Firebase_Auth_getIdTokenLocal().empty(); })) << "no sign-in";
  }

  void TearDown() override {
    // The driver works on the game, so it goes first.
    drv.reset();
    game.reset();
    ::unsetenv("DOMINOES_SCORE_BASE");
    Profile_forgetCache();
    Leaderboard_forgetServerTime();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The change runs with m held, so a request sees all of it or none. It must not call answer()
  // itself, as the mutex is not recursive.
  void answer(std::function<void(Answers&)> change) {
    std::lock_guard lock(m);
    change(answers);
  }

  // Steps until pred holds, at most maxFrames; the network gets a moment between frames.
  bool stepUntil(const std::function<bool()>& pred, int maxFrames = 900) {
    return drv->stepUntil(pred, maxFrames, [] {
      engine::http().wait(1);
      backend::Service::instance().wait(1);
    });
  }

  // The controller, signed in to the stand-in.
  OnlinePoints_controller& signedInController() {
    // The check below is an EXPECT because ASSERT cannot be used in a function that returns a
    // value; after a timeout the test goes on with a controller that is not signed in.
    auto& c = game->create<OnlinePoints_controller>();
    EXPECT_TRUE(stepUntil([&] { return c.signedIn(); })) << "no score sign-in";
    return c;
  }

  // Steps until no award or list request is open.
  bool settled(OnlinePoints_controller& c) {
    // An award waiting in unconfirmed for its next try is not an open request, so this can hold
    // while one is still to be sent.
    return stepUntil(
        [&] { return c.map_request_addScore.empty() && c.map_request_getTopScore.empty(); });
  }

  std::size_t count(const std::string& suffix) const { return standIn.calls(suffix).size(); }

  // m, answers and serverMs are declared before standIn, so they are destroyed after it: its
  // threads have stopped before the handler's data goes.
  std::mutex m;
  Answers answers;
  std::atomic<long long> serverMs{1707480000000LL};  // 2024-02-09 12:00 UTC
  ScoreStandIn standIn;
  std::filesystem::path dir;
  std::unique_ptr<engine::Game> game;
  std::unique_ptr<engine::TestDriver> drv;
};

}  // namespace leaderboard_test
