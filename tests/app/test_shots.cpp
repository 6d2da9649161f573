// With DOMINOES_APP_SHOTS set to a folder, full-size frames of the first run, the
// main menu, the credits popup and the blocked screen are saved there.
#include <cstdlib>

#include "app/button_parent.h"
#include "app/main_menu.h"
#include "app_fixture.h"
#include "profile/settings_popup.h"

namespace {

class AppShots : public apptest::AppTest {
 protected:
  int width() const override { return 1080; }
  int height() const override { return 1920; }
};

TEST_F(AppShots, SaveFrames) {
  const char* shots = std::getenv("DOMINOES_APP_SHOTS");
  if (!shots || !*shots) GTEST_SKIP() << "DOMINOES_APP_SHOTS is not set";
  const std::string out = shots;

  // The first run, its age popup answered.
  go("FirstTimeOpen");
  Popup_Settings* s = settled<Popup_Settings>();
  ASSERT_NE(s, nullptr);
  answer(s, true);
  answer(settled<Popup_Settings_confimation>(), true);
  drv->step(10);
  EXPECT_TRUE(drv->savePng(out + "/first-run.png"));

  go("MainMenu");
  drv->step(40);
  EXPECT_TRUE(drv->savePng(out + "/menu.png"));

  auto* credits = game->first<Menu_credits>();
  ASSERT_NE(credits, nullptr);
  tapGui(*credits);
  ASSERT_NE(settled<Popup_message>(), nullptr);
  EXPECT_TRUE(drv->savePng(out + "/credits.png"));

  go("blocked");
  drv->step(5);
  EXPECT_TRUE(drv->savePng(out + "/blocked.png"));
}

}  // namespace
