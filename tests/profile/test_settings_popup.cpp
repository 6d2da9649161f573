// The age popup and its confirmation, driven through touches.
#include <cmath>

#include "profile/settings_popup.h"
#include "profile_fixture.h"

namespace profile_test {
namespace {

class SettingsPopup : public ProfileTest {
 protected:
  // The popup's centre once it has arrived.
  static constexpr double kX = 540, kY = 960;

  template <class P>
  P* arrived() {
    P* p = nullptr;
    const bool ok = stepUntil([&] {
      p = game->first<P>();
      return p && !p->paused && std::fabs(p->x - kX) < 1 && std::fabs(p->y - kY) < 1;
    });
    return ok ? p : nullptr;
  }

  void tapMinus() { drv->tapGui(kX - 100, kY + Settings_age::kDY); }
  void tapPlus() { drv->tapGui(kX + 100, kY + Settings_age::kDY); }
  void tapOk() { drv->tapGui(kX, kY + 200); }
  void tapYes() { drv->tapGui(kX + 90, kY + 200); }
  void tapNo() { drv->tapGui(kX - 90, kY + 200); }
  int shownAge() {
    auto* a = game->first<Settings_age>();
    return a ? a->age : -1;
  }
};

TEST_F(SettingsPopup, OpeningAddsMissingKeysAndKeepsPresentOnes) {
  ASSERT_TRUE(engine::writeProtectedMap(kProfileFile, {{"nickname", "Вася"}, {"chat", 1}}));
  Settings_open(*game);
  EXPECT_EQ(stored("chat"), 1);
  EXPECT_EQ(stored("age"), 15);
  EXPECT_EQ(stored("notifications"), 1);
  EXPECT_EQ(stored("sound"), 1);
  EXPECT_EQ(stored("nickname"), "Вася");
  auto* p = arrived<Popup_Settings>();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->title, "Your Age?");
  EXPECT_EQ(p->panel, "popup_panel_small");
  EXPECT_EQ(shownAge(), 15);
  // The widgets stand at their offsets from the panel.
  auto* a = game->first<Settings_age>();
  auto* l = game->first<Settings_age_less>();
  ASSERT_TRUE(a && l);
  EXPECT_NEAR(a->x, p->x, 0.5);
  EXPECT_NEAR(a->y, p->y - 125, 0.5);
  EXPECT_EQ(game->count<Settings_age_less>(), 2) << "minus and the plus built on it";
  EXPECT_EQ(game->count<Settings_age_add>(), 1);
}

TEST_F(SettingsPopup, PressesClampAndAreSavedAtOnce) {
  struct Case {
    const char* what;
    int start;
    int minus, plus;
    int expected;
  };
  const Case cases[] = {
      {"untouched keeps the default", 15, 0, 0, 15},
      {"plus twice", 15, 0, 2, 17},
      {"minus at 3 keeps 3", 4, 3, 0, 3},
      {"plus at 99 keeps 99", 98, 0, 3, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeSettledRecord("Вася", c.start);
    Settings_open(*game);
    ASSERT_TRUE(arrived<Popup_Settings>());
    EXPECT_EQ(shownAge(), c.start);
    for (int i = 0; i < c.minus; ++i) tapMinus();
    for (int i = 0; i < c.plus; ++i) tapPlus();
    EXPECT_EQ(shownAge(), c.expected);
    EXPECT_EQ(stored("age"), c.expected) << "saved before the popup closes";
    EXPECT_EQ(Profile_age(), c.expected);
    // Close it and answer yes.
    tapOk();
    ASSERT_TRUE(arrived<Popup_Settings_confimation>());
    EXPECT_EQ(game->count<Settings_age>(), 0) << "OK removes the widgets";
    EXPECT_EQ(game->first<Popup_Settings_confimation>()->age, c.expected);
    tapYes();
    ASSERT_TRUE(stepUntil([&] { return Popup_isOn(*game) == 0; }));
  }
}

TEST_F(SettingsPopup, NoReopensTheAgePopupWithTheAgeLastSaved) {
  writeSettledRecord("Вася", 30);
  Settings_open(*game);
  ASSERT_TRUE(arrived<Popup_Settings>());
  tapPlus();
  tapPlus();
  tapOk();
  auto* c = arrived<Popup_Settings_confimation>();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->age, 32);
  tapNo();
  auto* again = arrived<Popup_Settings>();
  ASSERT_TRUE(again);
  EXPECT_EQ(shownAge(), 32);
  EXPECT_EQ(game->count<Popup_Settings_confimation>(), 0);
  tapMinus();
  tapOk();
  ASSERT_TRUE(arrived<Popup_Settings_confimation>());
  EXPECT_EQ(game->first<Popup_Settings_confimation>()->age, 31);
  tapYes();
  ASSERT_TRUE(stepUntil([&] { return Popup_isOn(*game) == 0; }));
  EXPECT_EQ(stored("age"), 31);
  drv->step(60);
  EXPECT_EQ(Popup_isOn(*game), 0) << "yes opens nothing";
}

TEST_F(SettingsPopup, ArrowsIgnorePressesWhileThePopupWaitsOrLeaves) {
  writeSettledRecord("Вася", 20);
  // Queued behind another popup, the age popup's arrows take nothing.
  Popup_ok& first = game->create<Popup_ok>();
  first.title = "Первое";
  Settings_open(*game);
  drv->step(20);
  Settings_age_add* plus = game->first<Settings_age_add>();
  ASSERT_TRUE(plus);
  ASSERT_TRUE(game->first<Popup_Settings>()->paused);
  drv->tapGui(plus->x, plus->y);  // where it waits, off the screen's left edge
  EXPECT_EQ(stored("age"), 20);
  first.exit_ = true;
  ASSERT_TRUE(arrived<Popup_Settings>());
  tapPlus();
  EXPECT_EQ(stored("age"), 21);
  // Leaving: a press on the arrows changes nothing any more.
  game->first<Popup_Settings>()->exit_ = true;
  tapPlus();
  EXPECT_EQ(stored("age"), 21);
}

}  // namespace
}  // namespace profile_test
