// With DOMINOES_PROFILE_SHOTS set to a folder, full-size frames of the profile
// section, the age popup and its confirmation are saved there.
#include <cmath>
#include <cstdlib>

#include "profile/settings_popup.h"
#include "profile_fixture.h"

namespace profile_test {
namespace {

class ProfileShots : public ProfileTest {
 protected:
  void SetUp() override { setUpAt(1080, 1920); }
  bool arrivedAtCentre() {
    for (Popup_system* p : game->all<Popup_system>())
      if (!p->paused && std::fabs(p->x - 540) < 0.5) return true;
    return false;
  }
};

TEST_F(ProfileShots, SaveFrames) {
  const char* shots = std::getenv("DOMINOES_PROFILE_SHOTS");
  if (!shots || !*shots) GTEST_SKIP() << "DOMINOES_PROFILE_SHOTS is not set";
  const std::string out = shots;
  writeSettledRecord("Вася", 15);
  openSection();
  drv->step(10);
  EXPECT_TRUE(drv->savePng(out + "/profile-section.png"));

  Settings_open(*game);
  ASSERT_TRUE(stepUntil([&] { return arrivedAtCentre(); }));
  drv->tapGui(640, 960 + Settings_age::kDY);
  drv->tapGui(640, 960 + Settings_age::kDY);
  drv->step(5);
  EXPECT_TRUE(drv->savePng(out + "/settings.png"));

  drv->tapGui(540, 1160);
  ASSERT_TRUE(stepUntil([&] { return game->first<Popup_Settings_confimation>() != nullptr; }));
  ASSERT_TRUE(stepUntil([&] {
    auto* c = game->first<Popup_Settings_confimation>();
    return c && !c->paused && std::fabs(c->x - 540) < 0.5;
  }));
  EXPECT_TRUE(drv->savePng(out + "/settings-confirm.png"));

  // Editing the name, mid-blink.
  drv->tapGui(630, 1160);  // yes
  ASSERT_TRUE(stepUntil([&] { return Popup_isOn(*game) == 0; }));
  auto* name = game->first<ProfileSection_name>();
  drv->tapGui(540, name->y);
  drv->text("Мирдоль");
  drv->step(4);
  EXPECT_TRUE(drv->savePng(out + "/profile-name-editing.png"));
}

}  // namespace
}  // namespace profile_test
