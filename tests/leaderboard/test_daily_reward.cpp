// The daily reward through runs of the game: a reward due while the player is
// away from the main menu, or when the run ends before the menu, is kept until
// it has been shown and sent, and is sent once only.
#include <atomic>
#include <chrono>
#include <future>

#include "leaderboard/daily_reward.h"
#include "leaderboard/daily_streak.h"
#include "leaderboard_fixture.h"

using leaderboard_test::LeaderboardTest;
using leaderboard_test::ScoreStandIn;
using nlohmann::json;

namespace {

class DailyRewardRuns : public LeaderboardTest {
 public:
  void TearDown() override {
    open();  // a stand-in thread held at the gate goes on
    LeaderboardTest::TearDown();
  }

  // The server's time is answered only once open() has been called.
  void holdTheClock() {
    answer([this](Answers& a) {
      a.timestamp = [this](const json&) {
        asked = true;
        gate.wait_for(std::chrono::seconds(60));
        return ScoreStandIn::Answer{200, json{{"timestamp", serverMs.load()}}.dump()};
      };
    });
  }
  void open() {
    if (!opened.exchange(true)) release.set_value();
  }

  // A new run of the game on SCREEN: the controller made afresh, no popup left.
  OnlinePoints_controller& restart(const std::string& screen) {
    game->destroyAll<OnlinePoints_controller>();
    game->destroyAll<Popup>();
    drv->step();
    game->goTo(screen);
    drv->step();
    auto& c = game->create<OnlinePoints_controller>();
    EXPECT_TRUE(stepUntil([&] { return c.signedIn(); })) << "no score sign-in";
    return c;
  }

  // Steps until the run's daily check has had its answer.
  bool checked(OnlinePoints_controller& c, std::size_t stamps) {
    return stepUntil([&] {
      return count("/server_timestamp") >= stamps && c.timestampRequest == engine::kNone;
    });
  }

  std::vector<int> dailyAwards() const {
    std::vector<int> points;
    for (const auto& call : standIn.calls("/addScore")) {
      const json b = call.json();
      if (b.value("kind", "") == "daily") points.push_back(b.value("points", 0));
    }
    return points;
  }

  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> asked{false}, opened{false};
};

}  // namespace

TEST_F(DailyRewardRuns, TheCheckLandingAwayFromTheMenuKeepsTheRewardForTheMenu) {
  // Yesterday rewarded (day 3 of the streak); today's check is asked at the
  // menu and lands after the player has gone to another screen.
  const std::int64_t today = Daily_dayNumber(serverMs);
  ASSERT_TRUE(engine::writeProtectedMap(kDailyLastDayFile, {{"day", today - 1}}));
  ASSERT_TRUE(engine::writeProtectedMap(kDailyRewardFile, {{"count", 2}}));
  holdTheClock();
  game->goTo("MainMenu");
  drv->step();
  auto& c = game->create<OnlinePoints_controller>();
  ASSERT_TRUE(stepUntil([&] { return asked.load(); })) << "the server's time never asked";
  game->goTo("Plain");
  drv->step();
  open();
  ASSERT_TRUE(checked(c, 1));
  drv->step(5);
  EXPECT_EQ(game->first<DailyReward>(), nullptr) << "not over another screen";
  // Not recorded as rewarded: a run that ends here still has it due.
  EXPECT_EQ(engine::readProtectedMap(kDailyLastDayFile)->value("day", 0), today - 1);
  EXPECT_TRUE(dailyAwards().empty());

  // The next run, the same day, starts away from the menu and then reaches
  // it: the reward opens there.
  auto& again = restart("Plain");
  ASSERT_TRUE(checked(again, 2));
  drv->step(5);
  EXPECT_EQ(game->first<DailyReward>(), nullptr);
  game->goTo("MainMenu");
  ASSERT_TRUE(stepUntil([&] { return game->first<DailyReward>() != nullptr; }, 10));
  DailyReward* d = game->first<DailyReward>();
  EXPECT_EQ(d->value, 40);
  ASSERT_TRUE(stepUntil([&] { return d->awarded; }));
  ASSERT_TRUE(settled(again));
  EXPECT_EQ(dailyAwards(), std::vector<int>{40});
  EXPECT_EQ(engine::readProtectedMap(kDailyLastDayFile)->value("day", 0), today);
  EXPECT_EQ(engine::readProtectedMap(kDailyRewardFile)->value("count", 0), 3);
}

TEST_F(DailyRewardRuns, ADueRewardIsSentOnceOverRestartsAndScreens) {
  const std::int64_t day0 = serverMs;
  // Each run: where the player is as the check lands, whether the run ends
  // before the menu, and the daily awards sent by then.
  const struct {
    const char* name;
    long long ms;
    bool atMenu;     // the check lands at the menu
    bool menuLater;  // the run goes to the menu after the check
    std::vector<int> sent;
  } runs[] = {
      {"first day, away from the menu, run ends", day0, false, false, {}},
      {"first day, away, then the menu", day0 + 60000, false, true, {5}},
      {"first day again, at the menu", day0 + 120000, true, false, {5}},
      {"next day, at the menu", day0 + 86400000LL, true, false, {5, 10}},
      {"next day again, away then the menu", day0 + 86400000LL + 60000, false, true, {5, 10}},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.name);
    serverMs = r.ms;
    const std::size_t stamps = count("/server_timestamp");
    auto& c = restart(r.atMenu ? "MainMenu" : "Plain");
    ASSERT_TRUE(checked(c, stamps + 1));
    drv->step(5);
    if (r.menuLater) {
      EXPECT_EQ(game->first<DailyReward>(), nullptr);
      game->goTo("MainMenu");
      drv->step(5);
    }
    ASSERT_TRUE(settled(c));
    EXPECT_EQ(dailyAwards(), r.sent);
  }
}
