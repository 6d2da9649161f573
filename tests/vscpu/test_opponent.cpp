// The opponent switch on the rules choice, the strong opponent's own ladder,
// and a resumed match that keeps its opponent.
#include <set>

#include "app/main_menu.h"
#include "ladder_fixture.h"
#include "vscpu/popups.h"
#include "vscpu/rules_choice.h"
#include "vscpu/screens.h"

namespace {

using ladder_test::json;
using ladder_test::LadderTest;

class OpponentTest : public LadderTest {
 protected:
  Dominoes_vsCPU_opponent* sw() { return game->first<Dominoes_vsCPU_opponent>(); }
  void tapHalf(bool strong) {
    const engine::Rect r = sw()->half(strong);
    drv->tapGui(r.x + r.w / 2, r.y + r.h / 2);
  }
  std::set<int> openStages() {
    std::set<int> open;
    for (auto* s : game->all<Dominoes_vsCPU_stage>())
      if (s->open()) open.insert(s->level);
    return open;
  }
  // The colour of the opponent's knob on the stage screen, beside its name.
  engine::Colour tagColour() {
    drv->step();
    auto* ctl = game->first<Dominoes_vsCPU_stage_controller>();
    const engine::Point g = game->worldToGui(ctl->x - 110, ctl->y - 102);
    const engine::Point w = game->guiToWindow(g.x, g.y);
    return drv->pixel(static_cast<int>(w.x), static_cast<int>(w.y));
  }
};

TEST_F(OpponentTest, SwitchIsKeptInTheProfileAndShownOnTheLadder) {
  go("vsCPU_chooseRules");
  ASSERT_NE(sw(), nullptr);
  EXPECT_FALSE(sw()->strong);  // the usual opponent by default
  EXPECT_FALSE(Profile_strong());
  tapHalf(true);
  EXPECT_TRUE(sw()->strong);
  EXPECT_TRUE(vsCPU_strong);
  EXPECT_TRUE(Profile_strong());
  // The knob glides over, then rests.
  EXPECT_LT(sw()->knob, 1);
  ASSERT_TRUE(stepUntil([&] { return sw()->knob == 1; }, 30));
  // The profile's other keys are kept.
  EXPECT_EQ(Profile_load().value_or(json())["nickname"], kDefaultNickname);
  EXPECT_TRUE(Profile_settingsDone());

  // The choice stays when the screen comes again, and after a restart of the run.
  vsCPU_strong = false;
  go("vsCPU_chooseRules");
  EXPECT_TRUE(sw()->strong);
  EXPECT_EQ(sw()->knob, 1);
  EXPECT_TRUE(vsCPU_strong);

  // A rules card leads to the strong ladder, which names its opponent.
  tapGui(*game->all<Dominoes_vsCPU_rules>()[0]);
  ASSERT_EQ(game->screen(), "vsCPU_select");
  const engine::Colour strong = tagColour();
  EXPECT_GT(strong.r, strong.g + 60) << int(strong.r) << " " << int(strong.g);

  go("vsCPU_chooseRules");
  tapHalf(false);
  EXPECT_FALSE(sw()->strong);
  EXPECT_FALSE(Profile_strong());
  EXPECT_EQ(Profile_load().value_or(json())["strong"], 0);
  tapGui(*game->all<Dominoes_vsCPU_rules>()[0]);
  const engine::Colour usual = tagColour();
  EXPECT_LT(std::abs(usual.r - usual.g), 40) << int(usual.r) << " " << int(usual.g);
  EXPECT_GT(usual.g, 180);
}

TEST_F(OpponentTest, SwitchIgnoresTouchesUnderAPopup) {
  go("vsCPU_chooseRules");
  game->create<Popup_ok>();
  drv->step();
  tapHalf(true);
  EXPECT_FALSE(sw()->strong);
  EXPECT_FALSE(Profile_strong());
  EXPECT_FALSE(Profile_load().value_or(json()).contains("strong"));
}

TEST_F(OpponentTest, StrongLadderHasItsOwnRecords) {
  writeRecord(rules::Variant::Draw, 3);
  struct Case {
    bool strong;
    std::set<int> open;
  };
  auto check = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.strong ? "strong" : "usual");
      vsCPU_strong = c.strong;
      go("vsCPU_select");
      EXPECT_EQ(openStages(), c.open);
    }
  };
  check({{true, {1}}, {false, {1, 2, 3, 4}}});
  // Winning the strong stage 1 opens strong stage 2 only.
  vsCPU_strong = true;
  vsCPU_rules = rules::Variant::Draw;
  level = 1;
  vsCPU_success();
  check({{true, {1, 2}}, {false, {1, 2, 3, 4}}});
  EXPECT_EQ(vsCPU_successOf(rules::Variant::Draw, true), 1);
  EXPECT_EQ(vsCPU_successOf(rules::Variant::Draw, false), 3);
  // And a usual win leaves the strong ladder alone.
  vsCPU_strong = false;
  level = 4;
  vsCPU_success();
  check({{true, {1, 2}}, {false, {1, 2, 3, 4, 5}}});
}

TEST_F(OpponentTest, ResumedMatchKeepsItsOpponent) {
  vscpu::registerScreens(game->screens());  // the real play screen
  struct Case {
    const char* name;
    json strong;   // null: a file from before the strong opponent
    bool profile;  // the switch as the profile has it now
    bool expect;
  };
  const Case cases[] = {
      {"strong, switch on usual", 1, false, true},
      {"usual, switch on strong", 0, true, false},
      {"old file, switch on strong", nullptr, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile_setStrong(c.profile);
    vsCPU_strong = c.profile;
    json game0 = deal(rules::Variant::Draw, 1);
    game0["playerTurn"] = "CPU_1";  // so that a move comes by itself
    json map = {{"game", game0.dump()}, {"level", 2}, {"rules", 0}};
    if (!c.strong.is_null()) map["strong"] = c.strong;
    writeResume(map);
    go("MainMenu");
    auto* b = game->first<Menu_vsCPU>();
    ASSERT_NE(b, nullptr);
    tapGui(*b);
    answer<Popup_lastMatch>(true);
    ASSERT_EQ(game->screen(), "vsCPU_game");
    EXPECT_EQ(vsCPU_strong, c.expect);
    Dominoes_controller* ctl = Dominoes_ctrl(*game);
    ASSERT_NE(ctl, nullptr);
    EXPECT_EQ(ctl->strong, c.expect);
    // The next move writes the file again with the same opponent.
    ASSERT_TRUE(stepUntil([&] { return ctl->history.size() > 1; }, 600));
    auto saved = Dominoes_stage_read();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->strong, c.expect);
    // The profile's switch is not changed by a resume.
    EXPECT_EQ(Profile_strong(), c.profile);
  }
}

}  // namespace
