// The profile section driven headless: the first run, editing the name with
// the keyboard, the buttons, the picture element, and the toast.
#include "config/settings.h"
#include "profile/player_card.h"
#include "profile/profile_sync.h"
#include "profile/settings_popup.h"
#include "profile_fixture.h"
#include "ui/popup.h"
#include "ui/toast.h"

namespace profile_test {
namespace {

// Plays the profile section as a user would, with taps, typed text and keys, then reads the
// outcome from the screen elements, the stored record and the toasts. Screens change at the end of
// a frame, so each test steps after goTo before it looks for an element. A record without settings
// makes the age popup open by itself, and an open popup makes the other elements ignore presses.
// For that reason the two derived fixtures write a settled record before they open the section,
// while the first-run tests start with an empty data folder.
TEST_F(ProfileTest, FreshInstallShowsDefaultsAndOpensTheAgePopupByItself) {
  ASSERT_FALSE(Profile_exists());
  game->goTo("Section");
  drv->step();
  EXPECT_EQ(*engine::readProtectedMap(kProfileFile),
            nlohmann::json({{"nickname", "Анонимный"}, {"photo", "Spr_profile_1"}}));
  auto* pic = game->first<ProfileSection_myPic>();
  auto* name = game->first<ProfileSection_name>();
  ASSERT_TRUE(pic && name);
  EXPECT_EQ(pic->picture, kDefaultAvatar);
  EXPECT_EQ(name->nickname, "Анонимный");
  EXPECT_NEAR(name->y, pic->y + ProfileSection_name::kBelowPicture, 0.5);
  EXPECT_GT(name->x, pic->x) << "the pencil stands right of the name";
  ASSERT_TRUE(game->first<Profile_sync>()) << "the picture element asks for the name to be written";
  EXPECT_TRUE(game->first<Profile_sync>()->dirty);
  ASSERT_TRUE(stepUntil([&] { return game->first<Popup_Settings>() != nullptr; }, 5));
  EXPECT_EQ(game->count<Popup_Settings>(), 1);
  drv->step(90);
  EXPECT_EQ(game->count<Popup_Settings>(), 1) << "opened once only";
  EXPECT_TRUE(Profile_settingsDone());
}

// In a fresh profile the age popup comes within a few frames. Here another popup is created just
// after the screen is built, and 45 frames pass without it. It must then open once that popup has
// gone, and not a second time in the next 120 frames.
TEST_F(ProfileTest, AgePopupWaitsForAnOpenPopupThenOpensOnce) {
  game->goTo("Section");
  drv->step();  // the screen is built at the end of this frame
  Popup_ok& other = game->create<Popup_ok>();
  other.title = "Другое";
  drv->step(45);
  EXPECT_EQ(game->count<Popup_Settings>(), 0) << "another popup is open";
  // Starts the popup's closing. It may take some frames to leave, so the age popup is waited for
  // with a generous limit.
  other.exit_ = true;
  ASSERT_TRUE(stepUntil([&] { return game->first<Popup_Settings>() != nullptr; }, 120));
  drv->step(120);
  EXPECT_EQ(game->count<Popup_Settings>(), 1);
}

TEST_F(ProfileTest, SettledPlayerGetsNoAgePopup) {
  writeSettledRecord("Вася");
  openSection();
  // Far longer than the age popup needs on a fresh profile, so its absence is no matter of timing.
  drv->step(60);
  EXPECT_EQ(Popup_isOn(*game), 0);
  EXPECT_EQ(game->first<ProfileSection_name>()->nickname, "Вася");
}

class NameEditing : public ProfileTest {
 protected:
  // The order matters: the base set-up makes the private data folder, the record is then written
  // into it, and the section opens last because its elements read the record when they are
  // created.
  void SetUp() override {
    ProfileTest::SetUp();
    writeSettledRecord("Вася");
    openSection();
    name = game->first<ProfileSection_name>();
    ASSERT_TRUE(name);
  }
  // The element's own x is that of the pencil, to the right of the name. The tap therefore goes to
  // the section's centre line, onto the name itself. Its frames run inside the call, so the result
  // can be checked at once.
  void tapName() { drv->tapGui(kCx, name->y); }
  // The keyboard belongs to the name element. This pointer is borrowed and must be fetched anew
  // for each edit.
  keyboard* kb() { return name->input.get(); }
  ProfileSection_name* name = nullptr;
};

TEST_F(NameEditing, PressStartsEditingWithAnEmptyNameAndTheKeyboard) {
  tapName();
  EXPECT_TRUE(name->editing);
  EXPECT_EQ(name->nickname, "");
  ASSERT_TRUE(kb());
  EXPECT_TRUE(game->input().textActive());
  // The name blinks between white and yellow while editing, and is white after.
  drv->text("Оля");
  drv->step();
  EXPECT_EQ(name->nickname, "Оля");
  // Counts the colours over 12 frames instead of checking their order, so it doesn't matter which
  // one the blinking starts with. Any ink other than white is counted as yellow.
  int white = 0, yellow = 0;
  for (int i = 0; i < 12; ++i) {
    drv->step();
    (name->ink() == engine::colours::white ? white : yellow)++;
  }
  EXPECT_EQ(white, 6);
  EXPECT_EQ(yellow, 6);
  tapName();
  EXPECT_EQ(name->ink(), engine::colours::white);
}

TEST_F(NameEditing, EleventhCharacterIsCutInTheElementAndTheKeyboard) {
  struct Case {
    const char* what;
    std::vector<std::string> frames;  // typed text, one frame each
    std::string expected;
  };
  // The limit is ten characters, not bytes. The first case types 11 Cyrillic letters, 22 bytes in
  // UTF-8, and keeps ten of them, 20 bytes; a cut by bytes would stop after five. The next two
  // cases reach the limit over several frames, so the whole name is measured and not just the
  // newest text.
  const Case cases[] = {
      {"eleven Cyrillic letters at once", {"Абвгдеёжзий"}, "Абвгдеёжзи"},
      {"one letter a frame", {"А", "б", "в", "г", "д", "е", "ё", "ж", "з", "и", "й"}, "Абвгдеёжзи"},
      {"ten, then one more", {"0123456789", "X"}, "0123456789"},
      {"a line end typed in is dropped", {"Ва\tся"}, "Вася"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One element serves all the cases. Each press empties the name, so nothing is left over from
    // the case before.
    tapName();
    ASSERT_TRUE(name->editing);
    for (const std::string& t : c.frames) {
      drv->text(t);
      drv->step();
    }
    EXPECT_EQ(name->nickname, c.expected);
    ASSERT_TRUE(kb());
    EXPECT_EQ(kb()->text, c.expected) << "the keyboard's text is set back to the cut name";
    drv->key(SDL_SCANCODE_RETURN);
    drv->step();
    EXPECT_FALSE(name->editing);
    EXPECT_EQ(stored("nickname"), c.expected);
    EXPECT_FALSE(game->input().textActive());
    // Enter ends the edit and stores the name within its own frame, but the keyboard entity needs
    // one more to disappear.
    drv->step();
    EXPECT_EQ(game->count<keyboard>(), 0);
  }
}

TEST_F(NameEditing, FinishingWithNothingTypedStoresTheDefaultName) {
  struct Case {
    const char* what;
    bool secondPress;  // else Enter
  };
  for (const Case c : {Case{"the second press", true}, Case{"Enter", false}}) {
    SCOPED_TRACE(c.what);
    writeSettledRecord("Вася");
    ASSERT_TRUE(game->first<Profile_sync>());
    // Cleared by hand, because the opening of the section or the case before may have set it. If
    // it is true afterwards, finishing this edit was the cause.
    game->first<Profile_sync>()->dirty = false;
    tapName();
    ASSERT_TRUE(name->editing);
    if (c.secondPress) {
      tapName();
    } else {
      // A key takes effect in the next frame and needs its own step, unlike the tap in the other
      // branch.
      drv->key(SDL_SCANCODE_RETURN);
      drv->step();
    }
    EXPECT_FALSE(name->editing);
    EXPECT_EQ(name->nickname, "Анонимный");
    EXPECT_EQ(stored("nickname"), "Анонимный");
    EXPECT_TRUE(game->first<Profile_sync>()->dirty) << "the node gets the name too";
    drv->step();
    EXPECT_EQ(game->count<keyboard>(), 0);
  }
}

TEST_F(NameEditing, SecondPressKeepsWhatWasTypedAndBackspaceDeletes) {
  tapName();
  drv->text("Петя");
  drv->step();
  // Removes a whole letter and not a byte: "Петя" becomes "Пет", although each of its letters
  // takes two bytes.
  drv->key(SDL_SCANCODE_BACKSPACE);
  drv->step();
  EXPECT_EQ(name->nickname, "Пет");
  tapName();
  EXPECT_FALSE(name->editing);
  EXPECT_EQ(stored("nickname"), "Пет");
  EXPECT_EQ(name->nickname, "Пет");
}

TEST_F(NameEditing, LeavingTheScreenMidEditKeepsTheTypedName) {
  tapName();
  drv->text("Коля");
  drv->step();
  // No Enter and no second press: leaving the screen must itself store the name and end text
  // input. The name element goes with its screen, so the checks that follow look at the record and
  // the input, not at the pointer.
  game->goTo("Plain");
  drv->step(2);
  EXPECT_EQ(stored("nickname"), "Коля");
  EXPECT_FALSE(game->input().textActive());
}

TEST_F(NameEditing, NameIgnoresPressesWhileAPopupIsOpen) {
  game->create<Popup_ok>().title = "Окно";
  tapName();
  EXPECT_FALSE(name->editing);
  EXPECT_EQ(game->count<keyboard>(), 0);
}

class SectionButtons : public ProfileTest {
 protected:
  void SetUp() override {
    ProfileTest::SetUp();
    writeSettledRecord("Вася");
    openSection();
  }
  // Finds the button by its type and taps its own position, so the tests survive a change of
  // layout. The assertion leaves this helper alone, not the calling test, which then goes on to
  // its own checks.
  template <class B>
  void tap() {
    B* b = game->first<B>();
    ASSERT_TRUE(b);
    drv->tapGui(b->x, b->y);
  }
};

TEST_F(SectionButtons, EachButtonDoesItsOneThing) {
  // This button opens neither a popup nor an address.
  tap<ProfileSection_statistics>();
  EXPECT_EQ(Popup_isOn(*game), 0);
  EXPECT_EQ(game->lastUrl(), "");

  tap<ProfileSection_Help>();
  EXPECT_EQ(game->lastUrl(), config::setting("HELP_VIDEO_URL"));
  tap<ProfileSection_Facebook>();
  EXPECT_EQ(game->lastUrl(), config::setting("FACEBOOK_PAGE_URL"));

  tap<ProfileSection_Share>();
  Toast* t = game->first<Toast>();
  ASSERT_TRUE(t) << "the share says what it did";
  // Both outcomes are valid, since the machine running the test may have no usable clipboard. What
  // counts is that the toast tells the truth: "copied" if the text is really there, "could not
  // copy" otherwise.
  if (game->input().clipboard() == kShareText)
    EXPECT_EQ(t->text, "Текст скопирован в буфер обмена");
  else
    EXPECT_EQ(t->text, "Не удалось скопировать текст")
        << "a refused clipboard is not reported as copied";
  EXPECT_EQ(Popup_isOn(*game), 0) << "a toast is no popup";

  tap<ProfileSection_email>();
  auto* mail = game->first<Popup_ok>();
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->title, "Электронная почта");
  EXPECT_EQ(mail->text, config::setting("CONTACT_EMAIL"));
  EXPECT_EQ(mail->panel, "popup_panel_small");

  // With the mail popup open every button ignores presses.
  const std::string url = game->lastUrl();
  tap<ProfileSection_Help>();
  tap<ProfileSection_setting>();
  tap<ProfileSection_email>();
  EXPECT_EQ(game->lastUrl(), url);
  EXPECT_EQ(game->count<Popup_Settings>(), 0);
  EXPECT_EQ(game->count<Popup_ok>(), 1);

  // Once the mail popup has gone the same button works again, which shows that the presses before
  // were ignored because of the popup.
  mail->exit_ = true;
  ASSERT_TRUE(stepUntil([&] { return Popup_isOn(*game) == 0; }));
  tap<ProfileSection_setting>();
  EXPECT_EQ(game->count<Popup_Settings>(), 1);
}

TEST_F(SectionButtons, BadAddressIsSaidNotHidden) {
  ::setenv("DOMINOES_HELP_VIDEO_URL", "file:///etc/passwd", 1);
  tap<ProfileSection_Help>();
  ::unsetenv("DOMINOES_HELP_VIDEO_URL");
  // The address is recorded even though it was not opened, so lastUrl tells what was asked for and
  // the toast tells that it failed. The variable was set while the game was running, so the
  // setting is read at the press.
  EXPECT_EQ(game->lastUrl(), "file:///etc/passwd");
  ASSERT_TRUE(game->first<Toast>());
  EXPECT_EQ(game->first<Toast>()->text, "Не удалось открыть ссылку");
}

TEST_F(ProfileTest, PictureShowsTheRecordsAvatarAndSurvivesABadGalleryPick) {
  // Written out in full because writeSettledRecord has a fixed avatar, the same one as the
  // default. A different one shows that the picture really comes from the record.
  ASSERT_TRUE(engine::writeProtectedMap(kProfileFile, {{"nickname", "Вася"},
                                                       {"photo", "Spr_profile_4"},
                                                       {"age", 20},
                                                       {"notifications", 1},
                                                       {"sound", 1},
                                                       {"chat", 0}}));
  openSection();
  auto* pic = game->first<ProfileSection_myPic>();
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->picture, "Spr_profile_4");

  // A pick that is no picture changes nothing and says so.
  engine::AsyncEvent e;
  e.kind = engine::AsyncEvent::Kind::Custom;
  // The path lies in the test's private folder, where no such file was made, so reading it is
  // bound to fail.
  e.data = {{"type", "Gallery"}, {"path", (dir / "missing.png").string()}};
  game->async().post(e);
  // Events of another kind or shape are not the picker's.
  engine::AsyncEvent other;
  other.kind = engine::AsyncEvent::Kind::Custom;
  other.data = {{"type", "Gallery"}, {"path", 42}};
  game->async().post(other);
  // Both events were posted before this step, so one frame handles the two of them. A path that is
  // a number must be passed over without an exception.
  drv->step();
  EXPECT_EQ(pic->picture, "Spr_profile_4");
  ASSERT_TRUE(game->first<Toast>());
  EXPECT_EQ(game->count<Toast>(), 1);
}

TEST_F(ProfileTest, ToastFadesAndGoesAndANewOneReplacesIt) {
  Toast_show(*game, "Первый");
  // Leaves the first toast partly through its life, so the second has to replace it and not merely
  // follow it.
  drv->step(10);
  Toast& second = Toast_show(*game, "Второй");
  drv->step();
  ASSERT_EQ(game->count<Toast>(), 1);
  EXPECT_EQ(game->first<Toast>()->text, "Второй");
  EXPECT_EQ(&second, game->first<Toast>());
  // The life of the new toast is counted from its own start. The five extra frames are slack for
  // its removal.
  ASSERT_TRUE(stepUntil([&] { return game->count<Toast>() == 0; }, Toast::kFrames + 5));
}

}  // namespace
}  // namespace profile_test
