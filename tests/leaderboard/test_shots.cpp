// Frames of the points popup, the leaderboard (world and country, with the
// player's row) and the daily reward over the main menu. They land in the
// build folder, and in DOMINOES_SHOTS_DIR when that is set.
#include <cstdlib>

#include "app/screens.h"
#include "leaderboard/daily_reward.h"
#include "leaderboard/daily_streak.h"
#include "leaderboard/geo_location.h"
#include "leaderboard/leaderboard_view.h"
#include "leaderboard/points_popup.h"
#include "leaderboard_fixture.h"

using leaderboard_test::LeaderboardTest;
using leaderboard_test::ScoreStandIn;
using leaderboard_test::topAnswer;
using nlohmann::json;

namespace {

class Shots : public LeaderboardTest {
 public:
  void SetUp() override {
    LeaderboardTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(engine::writeProtectedMap(kGeoFile, {{"country", "RU"}}));
    // No daily reward in the way of the other frames.
    ASSERT_TRUE(engine::writeProtectedMap(kDailyLastDayFile, {{"day", Daily_dayNumber(serverMs)}}));
    app::registerScreens(game->screens());
    game->goTo("MainMenu");
    drv->step(2);
  }
  void save(const std::string& name) {
    drv->step();  // the frame read back is the one just drawn
    EXPECT_TRUE(drv->savePng((dir / name).string()));
    if (const char* out = std::getenv("DOMINOES_SHOTS_DIR")) {
      EXPECT_TRUE(drv->savePng(std::string(out) + "/" + name));
    }
  }
  // Steps until the popup has stopped at the centre.
  template <class P>
  P* settledPopup() {
    P* p = nullptr;
    EXPECT_TRUE(stepUntil([&] {
      p = game->first<P>();
      return p && !p->paused && std::abs(p->x - game->guiWidth() / 2) < 0.5;
    }));
    return p;
  }
};

// A country answer: players of Russia with Russian names, the player 8th,
// up from 12th.
json countryAnswer() {
  json a = topAnswer(14, 8);
  const char* names[] = {"Алексей", "Мария", "Дмитрий", "Ольга",   "Сергей", "Анна",    "Иван",
                         "Игрок",   "Елена", "Павел",   "Наталья", "Михаил", "Татьяна", "Андрей"};
  for (std::size_t i = 0; i < a["ratingDatas"].size(); ++i) {
    a["ratingDatas"][i]["userName"] = names[i];
    a["ratingDatas"][i]["userRating"] = 3100 - 180 * static_cast<int>(i);
  }
  return a;
}

}  // namespace

TEST_F(Shots, PointsPopup) {
  answer([](Answers& a) {
    a.add = [](const json&) { return ScoreStandIn::Answer{200, R"({"status": {"code": 100}})"}; };
  });
  game->create<OnlinePoints_controller>();
  auto& p = game->create<Leaderboard_popup_points>();
  p.points = 110;
  ASSERT_NE(settledPopup<Leaderboard_popup_points>(), nullptr);
  save("points.png");
}

TEST_F(Shots, LeaderboardWorldAndCountry) {
  answer([](Answers& a) {
    a.top = [](const json& body) {
      return ScoreStandIn::Answer{
          200, (body.contains("userCity") ? countryAnswer() : topAnswer(100, 57)).dump()};
    };
  });
  ASSERT_TRUE(engine::writeProtectedMap("Leaderboard_RUWEEK.dat", {{"value", 12}}));
  auto& c = signedInController();
  ASSERT_TRUE(settled(c));
  Leaderboard_getTopScore(*game, "WEEK", "");
  auto* v = settledPopup<Leaderboard_view>();
  ASSERT_NE(v, nullptr);
  drv->step(30);  // rows and pictures settle
  save("leaderboard-world.png");
  drv->tapGui(v->ins_location.get()->x, v->ins_location.get()->y);
  ASSERT_TRUE(settled(c));
  ASSERT_TRUE(stepUntil([&] { return game->all<Leaderboard_holder>().size() == 13u; }));
  drv->step(30);
  save("leaderboard-country.png");
}

TEST_F(Shots, DailyReward) {
  engine::deleteProtectedMap(kDailyLastDayFile);
  ASSERT_TRUE(engine::writeProtectedMap(kDailyRewardFile, {{"count", 2}}));
  ASSERT_TRUE(
      engine::writeProtectedMap(kDailyLastDayFile, {{"day", Daily_dayNumber(serverMs) - 1}}));
  auto& c = signedInController();
  auto* d = settledPopup<DailyReward>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->day, 3);
  EXPECT_EQ(d->value, 40);
  ASSERT_TRUE(settled(c));
  drv->step(30);
  save("daily-reward.png");
}
