// The auto-player's answers to every popup the game may open on its way,
// through the touches a person makes, headless over the main menu: each kind
// alone and several queued, in the order they came.
#include <vector>

#include "app/autoplayer.h"
#include "app/button_parent.h"
#include "app_fixture.h"
#include "leaderboard/daily_reward.h"
#include "leaderboard/daily_streak.h"
#include "leaderboard/leaderboard_view.h"
#include "leaderboard/online_points.h"
#include "leaderboard/points_popup.h"
#include "profile/settings_popup.h"
#include "vscpu/popups.h"

namespace {

using apptest::AppTest;

class AutoplayAnswers : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    finishedFirstRun();
    go("MainMenu");
  }

  // Opens a popup whose answer is recorded under NAME.
  using Opener = std::function<Popup_system&(engine::Game&)>;
  void open(const std::string& name, const Opener& make) {
    Popup_system& p = make(*game);
    p.onAnswer = [this, name](int a) { answers.push_back(name + "=" + std::to_string(a)); };
  }

  // Lets the auto-player answer until no popup is left.
  bool answered() {
    auto& player = game->create<AutoPlayer>(AutoPlayOptions{});
    const engine::Ref<AutoPlayer> r(&player);
    const bool done = stepUntil([&] { return Popup_isOn(*game) == 0; }, 1200);
    if (AutoPlayer* p = r.get()) {
      EXPECT_EQ(p->fault, "");
      p->destroy();
    }
    drv->step();
    return done;
  }

  std::vector<std::string> answers;
};

TEST_F(AutoplayAnswers, EachKindIsClosedOrAnsweredAsAPersonDoes) {
  const struct {
    const char* name;
    Opener open;
    const char* answer;  // 0: OK or yes, 1: no
  } cases[] = {
      {"notice",
       [](engine::Game& g) -> Popup_system& {
         return g.create<Popup_message>("Создатели", "Игра");
       },
       "0"},
      {"error",
       [](engine::Game& g) -> Popup_system& {
         Leaderboard_errorPopup(g, "ERROR", kAwardErrorText);
         return *g.all<Popup_ok>().back();
       },
       "0"},
      {"points",
       [](engine::Game& g) -> Popup_system& {
         auto& p = g.create<Leaderboard_popup_points>();
         p.points = 10;
         return p;
       },
       "0"},
      {"daily reward", [](engine::Game& g) -> Popup_system& { return DailyReward_open(g, 20000); },
       "0"},
      {"leaderboard",
       [](engine::Game& g) -> Popup_system& {
         Leaderboard_showList(g, {}, "");
         return *g.first<Leaderboard_view>();
       },
       "0"},
      {"resume", [](engine::Game& g) -> Popup_system& { return g.create<Popup_lastMatch>(); }, "0"},
      {"visible online",
       [](engine::Game& g) -> Popup_system& {
         return g.create<Dominoes_Online_Matchmaking_waiting_popup>();
       },
       "1"},
      {"age confirmed",
       [](engine::Game& g) -> Popup_system& { return g.create<Popup_Settings_confimation>(); },
       "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answers.clear();
    if (game->screen() != "MainMenu") go("MainMenu");
    open(c.name, c.open);
    ASSERT_TRUE(answered()) << "still open";
    EXPECT_EQ(answers, std::vector<std::string>{std::string(c.name) + "=" + c.answer});
  }
}

TEST_F(AutoplayAnswers, TheAgeIsRaisedTo18ThenConfirmed) {
  ASSERT_EQ(Profile_setAge(12), 12);
  open("age", [](engine::Game& g) -> Popup_system& { return Settings_open(g); });
  ASSERT_TRUE(answered());
  EXPECT_EQ(answers, std::vector<std::string>{"age=0"});
  EXPECT_GE(Profile_age(), 18);
}

TEST_F(AutoplayAnswers, QueuedPopupsAreAnsweredInTheirOrder) {
  // As after a match with the score service on: the points, an error, the
  // leaderboard, then the daily reward waiting for the menu.
  open("points",
       [](engine::Game& g) -> Popup_system& { return g.create<Leaderboard_popup_points>(); });
  open("error", [](engine::Game& g) -> Popup_system& {
    Leaderboard_errorPopup(g, "Error", "Please open again for your daily reward");
    return *g.all<Popup_ok>().back();
  });
  open("leaderboard", [](engine::Game& g) -> Popup_system& {
    Leaderboard_showList(g, {}, "");
    return *g.first<Leaderboard_view>();
  });
  open("daily", [](engine::Game& g) -> Popup_system& { return DailyReward_open(g, 20000); });
  ASSERT_TRUE(answered());
  EXPECT_EQ(answers, (std::vector<std::string>{"points=0", "error=0", "leaderboard=0", "daily=0"}));
}

}  // namespace
