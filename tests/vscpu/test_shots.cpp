// With DOMINOES_LADDER_SHOTS set to a folder, full-size frames of the menu, the
// rules choice, the stage ladder and the resume question are saved there.
#include <cstdlib>

#include "app/main_menu.h"
#include "engine/io/protected_file.h"
#include "ladder_fixture.h"
#include "profile/profile_record.h"
#include "vscpu/popups.h"
#include "vscpu/rules_choice.h"

namespace {

TEST(LadderShots, SaveFrames) {
  const char* shots = std::getenv("DOMINOES_LADDER_SHOTS");
  if (!shots || !*shots) GTEST_SKIP() << "DOMINOES_LADDER_SHOTS is not set";
  char tmpl[] = "/tmp/dominoes-shots-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  ::setenv("DOMINOES_DATA_DIR", tmpl, 1);
  // A finished first run, so the menu opens without the age popup.
  Profile_forgetCache();
  Profile_ensure();
  Profile_addSettingsDefaults();
  engine::Game game(engine::headlessOptions(1080, 1920));
  ASSERT_TRUE(game.ok()) << game.error();
  engine::TestDriver drv(game);
  app::registerAllScreens(game.screens());
  const std::string dir = shots;

  ASSERT_TRUE(game.start("MainMenu"));
  drv.step(20);
  EXPECT_TRUE(drv.savePng(dir + "/menu.png"));

  // The strong opponent chosen, so the shot shows the switch's knob moved over.
  Profile_setStrong(true);
  ASSERT_TRUE(game.goTo("vsCPU_chooseRules"));
  drv.step(20);
  EXPECT_TRUE(drv.savePng(dir + "/rules-choice.png"));

  vsCPU_rules = rules::Variant::Fives;
  ASSERT_TRUE(engine::writeProtectedMap(Dominoes_levelFile(rules::Variant::Fives), {{"level", 4}}));
  ASSERT_TRUE(
      engine::writeProtectedMap(Dominoes_levelFile(rules::Variant::Fives, true), {{"level", 1}}));
  ASSERT_TRUE(game.goTo("vsCPU_select"));
  drv.step(20);
  // The current stage in the middle of a beat.
  for (int i = 0; i < 60; ++i) {
    drv.step();
    bool high = false;
    for (auto* st : game.all<Dominoes_vsCPU_stage>()) high |= st->current && st->scaleX > 0.585;
    if (high) break;
  }
  EXPECT_TRUE(drv.savePng(dir + "/stages-strong.png"));
  // The usual opponent's ladder, with its own record.
  vsCPU_strong = false;
  ASSERT_TRUE(game.goTo("vsCPU_select"));
  drv.step(20);
  for (int i = 0; i < 60; ++i) {
    drv.step();
    bool high = false;
    for (auto* st : game.all<Dominoes_vsCPU_stage>()) high |= st->current && st->scaleX > 0.585;
    if (high) break;
  }
  EXPECT_TRUE(drv.savePng(dir + "/stages.png"));

  rules::Rng rng(3);
  auto doc =
      rules::Dominoes_vsCPU_init(rules::Variant::Draw, "local_player", true, false, false, rng);
  ASSERT_TRUE(doc.ok());
  ASSERT_TRUE(engine::writeProtectedMap(
      kResumeFile, {{"game", rules::toJson(*doc).dump()}, {"level", 2}, {"rules", 0}}));
  ASSERT_TRUE(game.goTo("MainMenu"));
  drv.step();
  auto* b = game.first<Menu_vsCPU>();
  ASSERT_NE(b, nullptr);
  drv.tapGui(b->x, b->y);
  ASSERT_NE(game.first<Popup_lastMatch>(), nullptr);
  drv.step(40);
  EXPECT_TRUE(drv.savePng(dir + "/resume-question.png"));

  // Not kept with the others: the offer on arriving from a rules card.
  ASSERT_TRUE(game.goTo("vsCPU_chooseRules"));
  drv.step();
  auto cards = game.all<Dominoes_vsCPU_rules>();
  ASSERT_EQ(cards.size(), 3u);
  drv.tapGui(cards[1]->x, cards[1]->y);
  drv.step(40);
  EXPECT_TRUE(drv.savePng(dir + "/online-offer.png"));
  Profile_setStrong(false);
  vsCPU_strong = false;
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
}

}  // namespace
