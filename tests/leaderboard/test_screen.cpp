// The plain leaderboard screen: its buttons ask for the weekly world list,
// award one point (development builds) and go back.
#include "app/screens.h"
#include "leaderboard/leaderboard_screen.h"
#include "leaderboard/leaderboard_view.h"
#include "leaderboard_fixture.h"

using leaderboard_test::LeaderboardTest;
using nlohmann::json;

TEST_F(LeaderboardTest, TheLeaderboardScreensButtons) {
  app::registerScreens(game->screens());
  auto& c = signedInController();
  ASSERT_TRUE(settled(c));
  game->goTo("Leaderboard");
  drv->step(2);
  ASSERT_EQ(game->screen(), "Leaderboard");
  auto* see = game->first<Button_Leadeboard_see>();
  auto* back = game->first<Button_Leadeboard_backmenu>();
  ASSERT_NE(see, nullptr);
  ASSERT_NE(back, nullptr);
  // Comparing the button's presence with the build flag checks both directions: it must exist in a
  // development build and be absent in any other.
  ASSERT_EQ(game->first<Button_Leadeboard_add>() != nullptr, Leaderboard_developmentBuild());
  if (const char* out = std::getenv("DOMINOES_SHOTS_DIR")) {
    drv->step();
    EXPECT_TRUE(drv->savePng(std::string(out) + "/leaderboard-screen.png"));
  }
  drv->tapGui(see->x, see->y);
  ASSERT_TRUE(settled(c));
  const json list = standIn.calls("/getTopScore").back().json();
  EXPECT_EQ(list["type"], "WEEK");
  // A world request is told apart by having no userCity; a country request carries one.
  EXPECT_FALSE(list.contains("userCity"));
  ASSERT_TRUE(stepUntil([&] { return game->first<Leaderboard_view>() != nullptr; }));
  // Under the popup the screen's buttons hold still.
  const std::size_t lists = count("/getTopScore");
  // The count taken before this tap must be unchanged three steps later, so a request sent a
  // little late is caught too.
  drv->tapGui(see->x, see->y);
  drv->step(3);
  EXPECT_EQ(count("/getTopScore"), lists);
  // With the popup gone the buttons respond again; the add and back taps below depend on that.
  game->destroyAll<Popup>();
  drv->step();
  // Outside development builds this is null and the award part is skipped.
  if (auto* add = game->first<Button_Leadeboard_add>()) {
    drv->tapGui(add->x, add->y);
    ASSERT_TRUE(settled(c));
    const json award = standIn.calls("/addScore").back().json();
    EXPECT_EQ(award["points"], 1);
    EXPECT_FALSE(award.contains("kind"));
  }
  // Any popup still open after the award would keep the back button from reacting.
  game->destroyAll<Popup>();
  drv->step();
  // back was looked up at the start, so the screen must not be left or rebuilt before this tap.
  drv->tapGui(back->x, back->y);
  drv->step(2);
  EXPECT_EQ(game->screen(), "MainMenu");
}

TEST_F(LeaderboardTest, TheMenusLeaderboardButtonOpensTheScreenOnceSignedIn) {
  app::registerScreens(game->screens());
  auto& c = signedInController();
  game->goTo("MainMenu");
  drv->step(2);
  // The first day's reward opens over the menu; it and the list it brings are closed.
  for (int i = 0; i < 3; ++i) {
    // Each round gives a popup time to open and its requests time to finish before closing it.
    drv->step(15);
    ASSERT_TRUE(settled(c));
    game->destroyAll<Popup>();
  }
  drv->step();
  auto* b = game->first<Button_Leadeboard_goto>();
  ASSERT_NE(b, nullptr);
  drv->tapGui(b->x, b->y);
  drv->step(2);
  EXPECT_EQ(game->screen(), "Leaderboard");
  EXPECT_NE(game->first<Button_Leadeboard_see>(), nullptr);
}
