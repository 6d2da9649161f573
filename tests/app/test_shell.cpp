// The app shell headless with no server: start-up, the first run's offline path,
// the menu's entries, the back key, the deep link, the block flag's failures and
// the ad and analytics adapters.
#include <fstream>

#include "app/ads.h"
#include "app/blocked.h"
#include "app/deep_link.h"
#include "app/first_run.h"
#include "app/main_menu.h"
#include "app/start.h"
#include "app_fixture.h"
#include "engine/io/files.h"
#include "leaderboard/leaderboard_screen.h"
#include "profile/profile_picture.h"
#include "profile/profile_section.h"
#include "profile/profile_sync.h"
#include "profile/settings_popup.h"
#include "table/hooks.h"
#include "table/match_store.h"
#include "ui/buttons.h"
#include "ui/toast.h"
#include "ui/utilities.h"
#include "vscpu/rules_choice.h"
#include "vscpu/stages.h"

namespace {

using apptest::AppTest;

// Adds two shared steps to the fixture. Each test builds its starting state by opening a screen by
// name, then drives the game through taps, keys and single frames.
class Shell : public AppTest {
 protected:
  // Answers the age popup and its confirmation that a fresh profile section opens.
  void confirmAge() {
    // The order is fixed: the confirmation is looked for only after the age popup's own answer has
    // gone through.
    answer(settled<Popup_Settings>(), true);
    answer(settled<Popup_Settings_confimation>(), true);
  }
  void menu() {
    finishedFirstRun();
    go("MainMenu");
  }
};

TEST_F(Shell, StartBringsUpTheServicesOnceThenTheMenuOrTheFirstRun) {
  // The round without a record has to come first. Nothing in the loop takes the record away again,
  // so after finishedFirstRun() only the returning player's path can be tested.
  for (const bool record : {false, true}) {
    SCOPED_TRACE(record ? "with a record" : "without a record");
    if (record) finishedFirstRun();
    go("start");
    ASSERT_TRUE(stepUntil([&] { return game->screen() != "start"; }, 5));
    EXPECT_EQ(game->screen(), record ? "MainMenu" : "FirstTimeOpen_loading");
    // In the second round the start screen runs again in the same game, so a count of 1 shows both
    // that each service exists and that it was not created twice.
    EXPECT_EQ(game->count<Firebase>(), 1);
    EXPECT_EQ(game->count<Screenshot>(), 1);
    EXPECT_EQ(game->count<Gallery>(), 1);
    EXPECT_EQ(game->count<Profile_sync>(), 1);
    EXPECT_EQ(game->count<AdMob>(), 1);
    EXPECT_EQ(game->count<GameAnalitycs>(), 1);
  }
  EXPECT_FALSE(Font_Spr_number_game.sprite.empty());
}

TEST_F(Shell, OfflineFirstRunOffersToGoOnAndTheMatchesWork) {
  go("start");
  ASSERT_TRUE(stepUntil([&] { return game->screen() == "FirstTimeOpen_loading"; }, 5));
  EXPECT_NE(game->first<Popup_wait>(), nullptr);
  // No server: after 15 s of game time the offer comes; no waits another 15 s.
  ASSERT_TRUE(
      stepUntil([&] { return game->first<Popup_ask>() != nullptr; }, kFirstRunPatienceFrames + 5));
  // The offer takes the place of the waiting indicator. Answering no swaps them back and stays on
  // the loading screen, which the next checks confirm.
  EXPECT_EQ(game->first<Popup_wait>(), nullptr);
  EXPECT_EQ(game->first<Popup_ask>()->title, kOfflineTitle);
  answer(settled<Popup_ask>(), false);
  EXPECT_NE(game->first<Popup_wait>(), nullptr);
  EXPECT_EQ(game->screen(), "FirstTimeOpen_loading");
  // The offer has to return within one more full waiting period after a no, so a refusal never
  // leaves the player stuck on the loading screen.
  ASSERT_TRUE(
      stepUntil([&] { return game->first<Popup_ask>() != nullptr; }, kFirstRunPatienceFrames + 5));
  answer(settled<Popup_ask>(), true);
  ASSERT_TRUE(stepUntil([&] { return game->screen() == "FirstTimeOpen"; }, 5));
  // The guest's profile is made on this device.
  drv->step();
  EXPECT_TRUE(Profile_exists());
  confirmAge();
  // The OK button is looked up after both age popups are answered, since they stand in front of
  // it.
  init_OK* ok = game->first<init_OK>();
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text, kInitOkText);
  tapGui(*ok);
  ASSERT_TRUE(stepUntil([&] { return game->screen() == "MainMenu"; }, 3));
  EXPECT_EQ(game->first<Popup_wait>(), nullptr);
  // The computer matches are all there, played as the local stand-in.
  tapGui(*game->first<Menu_vsCPU>());
  drv->step();
  ASSERT_EQ(game->screen(), "vsCPU_chooseRules");
  EXPECT_EQ(Dominoes_localUid(), "local_player");
}

TEST_F(Shell, AutoInitPressesItselfOnCreation) {
  finishedFirstRun();
  go("MainMenu");
  game->create<init_autoInit>();
  drv->step();
  EXPECT_EQ(game->screen(), "MainMenu") << "an offline guest goes straight to the menu";
  // The screen is MainMenu before the button is created as well as after, so the button being gone
  // is what shows that the press took place.
  EXPECT_EQ(game->first<init_autoInit>(), nullptr);
}

TEST_F(Shell, ServerEntriesWaitThenSayTheServerCannotBeReached) {
  menu();
  struct Case {
    const char* name;
    // A function rather than a pointer, so the button is looked up when its round begins and no
    // pointer is held from one round to the next.
    std::function<Menu_button*()> find;
    int interstitials;  // asked for by the press
  };
  const Case cases[] = {
      {"online", [&]() -> Menu_button* { return game->first<Menu_online>(); }, 1},
      {"leaderboard", [&]() -> Menu_button* { return game->first<Menu_leaderboard>(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The test does not pass through the start screen itself, so the adapter may be missing. The
    // advertisement counts are compared only when it is there.
    AdMob* ads = game->first<AdMob>();
    const int before = ads ? ads->interstitialLoads : 0;
    Menu_button* b = c.find();
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->enabled);
    tapGui(*b);
    EXPECT_NE(game->first<Popup_wait>(), nullptr);
    if (ads) {
      // The counter keeps growing over the rounds, so the press is judged by the difference: 1 for
      // the online entry, 0 for the leaderboard.
      EXPECT_EQ(ads->interstitialLoads - before, c.interstitials);
    }
    // Other entries hold still behind the waiting indicator.
    tapGui(*game->first<Menu_vsCPU>());
    // The same tap opens vsCPU_chooseRules when nothing is in front of the menu; here the screen
    // must not change.
    EXPECT_EQ(game->screen(), "MainMenu");
    ASSERT_TRUE(
        stepUntil([&] { return game->first<Popup_message>() != nullptr; }, kMenuWaitFrames + 15));
    EXPECT_EQ(game->first<Popup_wait>(), nullptr);
    Popup_message* m = game->first<Popup_message>();
    EXPECT_EQ(m->title, kUnreachableTitle);
    EXPECT_EQ(m->text, kUnreachableText);
    // The message has to be closed before the next round, or it would cover the button that round
    // taps.
    answer(settled<Popup_message>(), true);
    EXPECT_EQ(game->screen(), "MainMenu");
  }
}

TEST_F(Shell, TheMenusLeaderboardButtonSaysLoginFirstWhileNobodyIsSignedIn) {
  menu();
  auto* b = game->first<Button_Leadeboard_goto>();
  ASSERT_NE(b, nullptr) << "the plain leaderboard screen's entry is on the menu";
  // Clear of every other button on the menu, so a tap reaches it alone.
  auto overlap = [](const engine::Rect& a, const engine::Rect& o) {
    // The comparisons are strict, so boxes that only share an edge do not overlap: one that ends
    // at x = 10 and one that starts at x = 10 give 10 < 10, which is false.
    return a.x < o.x + o.w && o.x < a.x + a.w && a.y < o.y + o.h && o.y < a.y + a.h;
  };
  const engine::Rect mine = b->box();
  for (auto* other : game->all<Menu_button>()) EXPECT_FALSE(overlap(other->box(), mine));
  for (auto* other : game->all<Menu_roundButton>()) EXPECT_FALSE(overlap(other->box(), mine));
  auto* sound = game->first<sound_gui>();
  ASSERT_NE(sound, nullptr);
  // For the sound button only its x, y point is tested against the box, not its whole area.
  EXPECT_FALSE(mine.contains(sound->x, sound->y));
  tapGui(*b);
  Popup_ok* p = settled<Popup_ok>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->text, "Login first");
  answer(p, true);
  EXPECT_EQ(game->screen(), "MainMenu");
}

TEST_F(Shell, CreditsPopupNamesTheConfiguredPeople) {
  ::setenv("DOMINOES_CREDIT_MANAGER", "Мария Иванова", 1);
  ::setenv("DOMINOES_CREDIT_VISUAL", "Олег Сидоров", 1);
  menu();
  tapGui(*game->first<Menu_credits>());
  Popup_message* p = settled<Popup_message>();
  ::unsetenv("DOMINOES_CREDIT_MANAGER");
  ::unsetenv("DOMINOES_CREDIT_VISUAL");
  // The variables are cleared before this check because a failed ASSERT leaves the test at once,
  // and the names would otherwise stay set for later tests in the process.
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->title, "Создатели");
  EXPECT_EQ(p->text,
            "Менеджер проекта/Программист:\nМария Иванова\nВизуальный эффект:\nОлег Сидоров");
  EXPECT_EQ(p->panel, "popup_panel_small");
  // Under the popup the page and share buttons do nothing.
  tapGui(*game->first<Menu_facebook>());
  EXPECT_EQ(game->lastUrl(), "");
  answer(p, true);
  EXPECT_EQ(Popup_isOn(*game), 0);
}

TEST_F(Shell, PageAndShareButtons) {
  ::setenv("DOMINOES_FACEBOOK_PAGE_URL", "https://example.org/dominoes", 1);
  ::setenv("DOMINOES_STORE_PAGE_URL", "https://store.example.org/app", 1);
  menu();
  Menu_facebook* fb = game->first<Menu_facebook>();
  // The limits start on the wrong sides of the expected range, so the first sample replaces both:
  // a scale of 0.77 gives lo = 0.77 and hi = 0.77.
  double lo = 1, hi = 0;
  for (int i = 0; i < 90; ++i) {
    drv->step();
    lo = std::min(lo, fb->scaleX);
    hi = std::max(hi, fb->scaleX);
  }
  // The button pulses between 0.75 and 0.8. The 90 frames must touch the lower end, while the
  // upper end only has to be passed beyond 0.77 and never exceeded.
  EXPECT_NEAR(lo, 0.75, 1e-6);
  EXPECT_GT(hi, 0.77);
  EXPECT_LE(hi, 0.8 + 1e-6);
  tapGui(*fb);
  EXPECT_EQ(game->lastUrl(), "https://example.org/dominoes");
  tapGui(*game->first<Menu_share>());
  EXPECT_EQ(game->input().clipboard(), "https://store.example.org/app");
  Toast* t = game->first<Toast>();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->text, kShareCopiedToast);
  ::unsetenv("DOMINOES_FACEBOOK_PAGE_URL");
  ::unsetenv("DOMINOES_STORE_PAGE_URL");
}

TEST_F(Shell, BackKeyOnTheMenuMinimisesOnTheSecondPress) {
  menu();
  ASSERT_NE(game->first<Android_minimize>(), nullptr);
  // Two rounds show that minimising resets the key: the third press gives the toast again and
  // leaves the count at 1, and the fourth raises it to 2.
  for (int round = 1; round <= 2; ++round) {
    drv->key(SDL_SCANCODE_ESCAPE);
    drv->step();
    Toast* t = game->first<Toast>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text, kMinimizeToast);
    EXPECT_EQ(game->minimizeCount(), round - 1);
    // No time window: the second press may come long after.
    drv->step(round == 1 ? 600 : 2);
    drv->key(SDL_SCANCODE_ESCAPE);
    drv->step();
    EXPECT_EQ(game->minimizeCount(), round);
    EXPECT_EQ(game->screen(), "MainMenu");
  }
}

TEST_F(Shell, DeepLinkFile) {
  struct Case {
    const char* name;
    const char* content;
    bool button;
  };
  // The script address uses the raw string delimiter j because its text contains a bracket
  // followed by a quote, which would end a plain raw string early.
  const Case cases[] = {
      {"both keys", R"({"url": "https://example.org/back", "app_name": "Друзья"})", true},
      {"only the first line counts",
       "{\"url\": \"https://example.org/back\", \"app_name\": \"A\"}\nrest", true},
      {"no app_name", R"({"url": "https://example.org/back"})", false},
      {"no url", R"({"app_name": "A"})", false},
      {"a script address", R"j({"url": "javascript:alert(1)", "app_name": "A"})j", false},
      {"url not a text", R"({"url": 5, "app_name": "A"})", false},
      {"not JSON", "https://example.org/back", false},
      {"empty", "", false},
  };
  finishedFirstRun();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, because opening the menu deletes the file, even when its content
    // is refused.
    ASSERT_TRUE(engine::writeFile(kDeepLinkFile, c.content));
    go("MainMenu");
    drv->step();
    EXPECT_FALSE(engine::fileExists(kDeepLinkFile)) << "the file is read once";
    EXPECT_EQ(game->first<Facebook_deepLink>(), nullptr);
    Facebook_deepLinkApp* b = game->first<Facebook_deepLinkApp>();
    // One comparison covers both directions: a missing button fails the good cases and an
    // unexpected one fails the bad cases.
    ASSERT_EQ(b != nullptr, c.button);
    if (!b) continue;
    EXPECT_EQ(b->url, "https://example.org/back");
    tapGui(*b);
    EXPECT_EQ(game->lastUrl(), "https://example.org/back");
    EXPECT_EQ(game->first<Facebook_deepLinkApp>(), nullptr);
  }
  // No file: nothing.
  go("MainMenu");
  drv->step();
  EXPECT_EQ(game->first<Facebook_deepLinkApp>(), nullptr);
  // The control characters and the byte 0xff, which is never valid in UTF-8, are dropped. The rest
  // is cut to 16 characters, not bytes: abcd, Ё and 11 digits, though Ё takes two bytes.
  EXPECT_EQ(Facebook_deepLink_cleanName(std::string("ab\x01\ncd") + "\xff" + "Ё12345678901234567"),
            "abcdЁ12345678901");
}

TEST_F(Shell, BlockFlagThatCannotBeReadChangesNothing) {
  menu();
  game->create<Firebase>();  // hooks the HTTP client into the frame loop, as at start-up
  BlockGame_remote& b = game->create<BlockGame_remote>();
  // The object removes itself when its request ends, so it is watched through a Ref that turns
  // null; the plain reference must not be used after that.
  const engine::Ref<BlockGame_remote> r(&b);
  ASSERT_TRUE(waitUntil([&] { return r.get() == nullptr; }));
  EXPECT_EQ(game->screen(), "MainMenu");
  struct Case {
    const char* body;
    bool blocked;
  };
  // Only a bare JSON true blocks the game, with blanks around it allowed. The text "true", the
  // number 1, null and an empty body all leave it open.
  for (const Case& c :
       {Case{"true", true}, Case{" true\n", true}, Case{"false", false}, Case{"null", false},
        Case{"\"true\"", false}, Case{"1", false}, Case{"", false}})
    EXPECT_EQ(BlockGame_isTrue(c.body), c.blocked) << c.body;
}

TEST_F(Shell, AdsAndAnalytics) {
  ::testing::internal::CaptureStderr();
  go("start");
  ASSERT_TRUE(stepUntil([&] { return game->screen() == "FirstTimeOpen_loading"; }, 5));
  // This ends the capture, so log holds only what was printed from the start screen up to the
  // loading screen.
  const std::string log = ::testing::internal::GetCapturedStderr();
  AdMob* ads = game->first<AdMob>();
  ASSERT_NE(ads, nullptr);
  // Registered with empty ids off Android, then ready: the banner, one interstitial and one
  // rewarded ad asked for.
  EXPECT_EQ(ads->bannerId, "");
  EXPECT_EQ(ads->interstitialId, "");
  EXPECT_EQ(ads->rewardedId, "");
  EXPECT_TRUE(ads->initialised);
  EXPECT_TRUE(ads->bannerShown);
  EXPECT_EQ(ads->interstitialLoads, 1);
  EXPECT_EQ(ads->rewardedLoads, 1);
  EXPECT_FALSE(game->first<GameAnalitycs>()->started);
  // Every screen start is reported, the start screen included.
  EXPECT_NE(log.find("Analytics screen start\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Analytics screen FirstTimeOpen_loading\n"), std::string::npos) << log;
  EXPECT_NE(log.find("AdMob: child-directed treatment off"), std::string::npos);
  // No interstitial ever loads here: asking shows nothing and still asks for the next.
  Dominoes_interstitialHook(*game);
  EXPECT_EQ(ads->interstitialsShown, 0);
  EXPECT_EQ(ads->interstitialLoads, 2);
  // One that has loaded is shown, and the next is asked for.
  engine::AsyncEvent loaded;
  loaded.data = {{"type", "AdMob"}, {"event", "interstitial_loaded"}};
  // The posted event is handled in the next frame, so the step has to come before the hook asks
  // for an advertisement.
  game->async().post(loaded);
  drv->step();
  Dominoes_interstitialHook(*game);
  EXPECT_EQ(ads->interstitialsShown, 1);
  EXPECT_EQ(ads->interstitialLoads, 3);
  // A rewarded ad that closes, is earned or fails is loaded again.
  for (const char* e : {"rewarded_closed", "rewarded_earned", "rewarded_failed"}) {
    engine::AsyncEvent r;
    r.data = {{"type", "AdMob"}, {"event", e}};
    game->async().post(r);
  }
  drv->step();
  // One load from start-up plus one for each of the three events, all handled in the same frame: 1
  // + 3 = 4.
  EXPECT_EQ(ads->rewardedLoads, 4);
  // A second start screen adds no second adapter or screen report.
  go("start");
  EXPECT_EQ(game->count<AdMob>(), 1);
}

TEST_F(Shell, LadderStageStartIsReportedToAnalytics) {
  finishedFirstRun();
  go("vsCPU_select");
  Dominoes_vsCPU_stage* first = nullptr;
  for (auto* st : game->all<Dominoes_vsCPU_stage>())
    if (st->level == 1) first = st;
  ASSERT_NE(first, nullptr);
  const engine::Rect r = first->box();
  // The stage's box is in world coordinates while taps take GUI ones, so its centre is converted
  // first.
  const engine::Point p = game->worldToGui(r.x + r.w / 2, r.y + r.h / 2);
  ::testing::internal::CaptureStderr();
  drv->tapGui(p.x, p.y);
  drv->step();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(game->screen(), "vsCPU_game");
  // The space after the 1 keeps stage 10 and the like from matching.
  EXPECT_NE(log.find("Analitycs_level_start: stage 1 "), std::string::npos) << log;
}

}  // namespace
