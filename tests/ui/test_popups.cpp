/*
 * Checks the popup family, the keyboard behind text entry and the waiting indicator on an
 * otherwise plain screen. A popup made while another exists starts paused off-screen, slides to
 * the centre when its turn comes, and once exit_ is set slides out and reports its answer before
 * it is destroyed. A tap meant to answer therefore waits for the panel to be centred, and results
 * are read after the popup's id can no longer be found or the popup count has dropped. Pointers to
 * a popup die with it, so ids or engine references are kept for anything checked later.
 */
#include <cmath>
#include <vector>

#include "kit_fixture.h"
#include "ui/popup.h"

namespace {

using kit_test::KitTest;

// A screen button as the game's buttons are: it returns at once while a popup is open.
class CountingButton : public engine::Entity {
 public:
  void onStepEnd() override {
    if (Popup_isOn(game())) return;
    // The pressed area is 200 x 100 units centred on the entity: at (540, 1700) it covers 440 to
    // 640 across and 1650 to 1750 down.
    if (game().input().pressedGui({x - 100, y - 50, 200, 100})) ++presses;
  }
  int presses = 0;
};

// Receives user events and notes them with what the popup held at the time.
class Receiver : public engine::Entity {
 public:
  void onUser(int n) override {
    events.push_back(n);
    // A text is noted only while a text popup still exists, so matching lengths of the two lists
    // show that the event came before the popup was destroyed.
    if (auto* p = game().first<Popup_textBox>()) texts.push_back(p->text);
  }
  std::vector<int> events;
  std::vector<std::string> texts;
};

using PopupTest = KitTest;

TEST_F(PopupTest, PopupsMadeInOneFrameShowOneAtATimeInOrder) {
  std::vector<Popup_ok*> ps;
  std::vector<int> answeredOrder;
  for (int i = 0; i < 3; ++i) {
    Popup_ok& p = game->create<Popup_ok>();
    p.title = "n" + std::to_string(i);
    // The index is captured by value, as each popup must report its own place after the loop has
    // moved on.
    p.onAnswer = [&answeredOrder, i](int) { answeredOrder.push_back(i); };
    ps.push_back(&p);
  }
  const double cx = game->guiWidth() / 2, cy = game->guiHeight() / 2;
  EXPECT_FALSE(ps[0]->paused);
  EXPECT_TRUE(ps[1]->paused);
  EXPECT_TRUE(ps[2]->paused);
  for (int shown = false; shown < 3; ++shown) {
    Popup_ok* p = ps[shown];
    // Never more than one panel on the move, and the waiting ones stay off-screen.
    ASSERT_TRUE(stepUntil([&] {
      // These checks sit in the predicate so that they hold on every frame of the wait, not just
      // the last. A waiting panel is off-screen when its right edge, x plus half its width, is
      // below 0.
      int moving = 0;
      for (auto* q : game->all<Popup_system>()) {
        moving += !q->paused;
        if (q->paused) {
          EXPECT_LT(q->x + q->panelWidth() / 2, 0);
        }
      }
      EXPECT_LE(moving, 1);
      return std::fabs(p->x - cx) < 1 && std::fabs(p->y - cy) < 1;
    }));
    drv->tapGui(cx, cy + p->button_y);
    // Taken while the panel is still sliding out; afterwards the pointer must not be used and the
    // id is what tells that it has gone.
    const int id = p->id();
    ASSERT_TRUE(stepUntil([&] { return game->find(id) == nullptr; }));
  }
  EXPECT_EQ(answeredOrder, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Popup_isOn(*game), 0);
}

TEST_F(PopupTest, QueueKeepsItsOrderWhateverFrameTheShownOneGoes) {
  // The waiting popups test every 10 frames, each on its own beat; the one made
  // first must still come first however the beats fall when the screen frees up.
  for (int k = 0; k < 10; ++k) {
    // The first popup is shown, the second queues in the same frame and the third five frames
    // later, so the two waiting beats are half a period apart. Running k from 0 to 9 removes the
    // shown one at each point of a ten-frame beat.
    Popup_ok& a = game->create<Popup_ok>();
    Popup_ok& b = game->create<Popup_ok>();
    drv->step(5);
    Popup_ok& c = game->create<Popup_ok>();
    const engine::Ref<Popup_ok> rb = &b, rc = &c;
    drv->step(k);
    a.destroy();
    // Stops when either waiting popup is released, so a wrong order shows up in the checks below
    // and not as a timeout. The limit of 30 frames is three beats.
    ASSERT_TRUE(stepUntil([&] { return !rb->paused || !rc->paused; }, 30)) << k;
    EXPECT_FALSE(rb->paused) << "removed after " << k << " frames";
    EXPECT_TRUE(rc->paused) << "removed after " << k << " frames";
    // Both must go before the next round, or a leftover would stand at the head of the new queue.
    rb->destroy();
    rc->destroy();
    drv->step();
  }
}

TEST_F(PopupTest, ScreenButtonsIgnorePressesWhileAnyPopupExists) {
  CountingButton& b = game->createAt<CountingButton>(540, 1700);
  drv->tapGui(540, 1700);
  ASSERT_EQ(b.presses, 1);
  game->create<Popup_ok>();
  game->create<Popup_ok>();  // queued behind the first
  struct Phase {
    const char* name;
    int frames;
  };
  // Sliding in, shown, and (below) leaving: presses under the popups do nothing.
  for (Phase ph : {Phase{"sliding in", 0}, Phase{"shown", 40}}) {
    // The first phase taps without waiting at all; the second gives the panel 40 frames to arrive.
    drv->step(ph.frames);
    drv->tapGui(540, 1700);
    EXPECT_EQ(b.presses, 1) << ph.name;
  }
  // Both popups are told to leave, the queued one too, so nothing slides in after the first.
  for (auto* p : game->all<Popup_system>()) p->exit_ = true;
  drv->step();
  drv->tapGui(540, 1700);
  EXPECT_EQ(b.presses, 1) << "leaving";
  ASSERT_TRUE(stepUntil([&] { return Popup_isOn(*game) == 0; }));
  // The same tap counts again once no popup is left, which shows that the earlier ones were held
  // back by the popups and not by a wrong position.
  drv->tapGui(540, 1700);
  EXPECT_EQ(b.presses, 2);
}

TEST_F(PopupTest, YesNoAnswerArrivesOnlyAfterThePanelHasLeft) {
  struct Case {
    const char* name;
    double dx;  // from the centre along the button line
    int want;
  };
  // Answers are 0 for yes and 1 for no. The edge cases press 155 units right and 135 left of the
  // centre, still on the buttons.
  for (Case c : {Case{"yes", 90, 0}, Case{"no", -90, 1}, Case{"yes at its edge", 90 + 65, 0},
                 Case{"no at its edge", -90 - 45, 1}}) {
    Popup_ask& p = game->create<Popup_ask>();
    int answer = -1, calls = 0;
    double xAtAnswer = 0;
    // The position is recorded inside the callback because the popup is destroyed soon after it.
    p.onAnswer = [&, pp = &p](int a) {
      answer = a;
      ++calls;
      xAtAnswer = pp->x;
    };
    const double cx = game->guiWidth() / 2;
    ASSERT_TRUE(stepUntil([&] { return std::fabs(p.x - cx) < 1; }));
    drv->tapGui(cx + c.dx, game->guiHeight() / 2 + p.button_y);
    EXPECT_TRUE(p.exit_) << c.name;
    // The other button pressed during the exit changes nothing.
    drv->tapGui(cx - c.dx, game->guiHeight() / 2 + p.button_y);
    EXPECT_EQ(calls, 0) << c.name << ": answered before leaving";
    const int id = p.id();
    ASSERT_TRUE(stepUntil([&] { return game->find(id) == nullptr; }));
    EXPECT_EQ(answer, c.want) << c.name;
    EXPECT_EQ(calls, 1) << c.name;
    // The screen layer is 1080 units wide, so the panel's centre must be beyond 1480 when the
    // answer arrives.
    EXPECT_GT(xAtAnswer, game->guiWidth() + 400) << c.name;
  }
}

TEST_F(PopupTest, PressesOutsideTheButtonsDoNotAnswer) {
  Popup_ask& p = game->create<Popup_ask>();
  const double cx = game->guiWidth() / 2, cy = game->guiHeight() / 2;
  ASSERT_TRUE(stepUntil([&] { return std::fabs(p.x - cx) < 1; }));
  // Between the buttons, then just past each: 165 right and 145 left. With the edge presses of the
  // previous test this puts the half-width of "yes" between 65 and 75 units and that of "no"
  // between 45 and 55.
  for (double dx : {0.0, 90 + 75.0, -90 - 55.0}) drv->tapGui(cx + dx, cy + p.button_y);
  drv->tapGui(cx, cy);  // the text
  EXPECT_FALSE(p.exit_);
  Popup_ok& ok = game->create<Popup_ok>();
  ok.button_blocked = true;
  // The blocked popup is queued behind this one and slides in only after it leaves.
  p.exit_ = true;
  ASSERT_TRUE(stepUntil([&] { return std::fabs(ok.x - cx) < 1; }));
  drv->tapGui(cx, cy + ok.button_y);
  EXPECT_FALSE(ok.exit_) << "a blocked OK button does nothing";
}

TEST_F(PopupTest, QueuedPopupClosedByItsOwnerGoesAtOnce) {
  Popup_ok& a = game->create<Popup_ok>();
  Popup_ok& b = game->create<Popup_ok>();
  int answered = 0;
  b.onAnswer = [&](int) { ++answered; };
  drv->step(5);
  ASSERT_TRUE(b.paused);
  // A queued popup has no slide to make: within two frames it is gone, its callback has run once
  // and the shown popup alone is counted.
  b.exit_ = true;
  drv->step(2);
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(Popup_isOn(*game), 1);
  EXPECT_TRUE(a.alive());
}

TEST_F(PopupTest, ScrollPopupMakesItsListAndSignalsArrivalOnce) {
  class Arrivals : public popup_scroll {
   public:
    void arrived() override { ++n; }
    int n = 0;
  };
  std::vector<engine::Ref<Scroll_parent_GUI>> rows;
  for (int i = 0; i < 12; ++i) rows.push_back(&game->create<Scroll_holder_GUI>());
  Arrivals& p = game->create<Arrivals>();
  // The rows are handed over before the first step, in which the popup builds its list from them.
  p.list = rows;
  drv->step();
  Scroll_GUI* s = p.scroll.get();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->list.size(), 12u);
  EXPECT_EQ(s->Step, 113);
  EXPECT_DOUBLE_EQ(s->width, 490);
  ASSERT_TRUE(stepUntil([&] { return p.n > 0; }));
  // Thirty more frames at rest would reveal an arrival signalled again on each frame.
  drv->step(30);
  EXPECT_EQ(p.n, 1);
  // The list follows the panel: its corner sits at the panel's centre minus half its size.
  EXPECT_NEAR(s->x, p.x - 245, 1e-9);
  EXPECT_NEAR(s->y, p.y - 300, 1e-9);
  // Ids are taken before closing, since the list and its rows are destroyed along with the popup.
  const int listId = s->id(), rowId = rows[3].id(), popupId = p.id();
  game->user(&p, 0);  // closes it
  ASSERT_TRUE(stepUntil([&] { return game->find(popupId) == nullptr; }));
  drv->step();
  EXPECT_EQ(game->find(listId), nullptr);
  EXPECT_EQ(game->find(rowId), nullptr) << "the rows go with the list";
}

TEST_F(PopupTest, CodeEntryTypesUpperCaseDeletesAndFinishesOnce) {
  Receiver& r = game->create<Receiver>();
  Popup_textBox_code& p = game->create<Popup_textBox_code>();
  p.callback = &r;
  p.callback_event = 7;
  // Accepts a keyboard that starts at once or one that needs a frame first.
  ASSERT_TRUE(game->input().textActive() || (drv->step(), game->input().textActive()));
  struct Step {
    const char* typed;
    int backspaces;
    const char* want;
  };
  // Each row carries on from the text left by the one before. Backspace removes a whole character,
  // so the two-byte Ж goes in one press, and the two presses beyond the last letter of "A" do
  // nothing.
  const Step steps[] = {{"ab", 0, "AB"}, {"1ж", 0, "AB1Ж"}, {"", 1, "AB1"},
                        {"", 2, "A"},    {"", 3, ""},       {"z", 0, "Z"}};
  for (const auto& s : steps) {
    if (*s.typed) drv->text(s.typed);
    for (int i = 0; i < s.backspaces; ++i) drv->key(SDL_SCANCODE_BACKSPACE);
    drv->step();
    EXPECT_EQ(p.text, s.want) << "after typing '" << s.typed << "' and " << s.backspaces
                              << " backspaces";
  }
  // Keys go to the text alone: P types a letter and takes no screenshot.
  drv->key(SDL_SCANCODE_P);
  drv->text("p");
  drv->step();
  EXPECT_EQ(p.text, "ZP");
  EXPECT_FALSE(game->input().backPressed());
  drv->key(SDL_SCANCODE_RETURN);
  drv->step();
  EXPECT_TRUE(p.exit_);
  const int popupId = p.id();
  ASSERT_TRUE(stepUntil([&] { return game->find(popupId) == nullptr; }));
  drv->step(3);
  EXPECT_EQ(r.events, (std::vector<int>{7}));
  // A noted text means the popup still existed, with its final text, when the event was delivered.
  EXPECT_EQ(r.texts, (std::vector<std::string>{"ZP"}));
  EXPECT_FALSE(game->input().textActive()) << "the keyboard is gone with its popup";
}

TEST_F(PopupTest, PasteKeepsTheLastCharactersOfACodesLengthUpperCased) {
  // Reads the probe back as well, because the cases below depend on the clipboard returning what
  // was set.
  if (!game->input().setClipboard("probe") || game->input().clipboard() != "probe")
    GTEST_SKIP() << "no clipboard in this video driver";
  struct Case {
    const char* clip;
    const char* want;
  };
  // The last six characters count: "xyzab12c" gives ZAB12C. White space at the end is dropped
  // first, and so are a tab or control byte inside the code, while a shorter code after a label
  // comes out without the space before it. The last literal is split because a hex escape would
  // otherwise swallow the hex digits "c3de" that follow.
  const Case cases[] = {{"xyzab12c", "ZAB12C"},
                        {"ab3cde", "AB3CDE"},
                        {"q1z", "Q1Z"},
                        {"код: ab12cd\n", "AB12CD"},
                        {"Код комнаты: AB3CDE  ", "AB3CDE"},
                        {"ёжики", "ЁЖИКИ"},
                        {"код: ab12c", "AB12C"},
                        {"a\tb\x01"
                         "c3de",
                         "ABC3DE"}};
  for (const auto& c : cases) {
    Popup_textBox_code& p = game->create<Popup_textBox_code>();
    const double cx = game->guiWidth() / 2;
    ASSERT_TRUE(stepUntil([&] { return std::fabs(p.x - cx) < 1; }));
    ASSERT_TRUE(game->input().setClipboard(c.clip));
    drv->tapGui(p.x + Popup_textBox_code::kPasteDX, p.y + Popup_textBox_code::kPasteDY);
    EXPECT_EQ(p.text, c.want) << c.clip;
    // A second later the popup re-takes the keyboard's text, which now holds the code,
    // and typing carries on after it.
    drv->step(35);
    EXPECT_EQ(p.text, c.want) << c.clip;
    // Typing is not cut to a code's length: "ZAB12C" becomes "ZAB12C9", seven characters.
    drv->text("9");
    drv->step();
    EXPECT_EQ(p.text, std::string(c.want) + "9") << c.clip;
    drv->key(SDL_SCANCODE_BACKSPACE);
    drv->step();
    EXPECT_EQ(p.text, c.want) << c.clip;
    // The popup has to leave before the next case, whose own popup would otherwise wait in the
    // queue.
    p.exit_ = true;
    const int id = p.id();
    ASSERT_TRUE(stepUntil([&] { return game->find(id) == nullptr; }));
  }
}

TEST_F(PopupTest, QueuedTextEntryTakesNoKeysUntilItsTurn) {
  Popup_textBox_code& first = game->create<Popup_textBox_code>();
  Popup_textBox_code& second = game->create<Popup_textBox_code>();
  const engine::Ref<Popup_textBox_code> r2 = &second;
  drv->step();
  drv->text("ab");
  drv->step();
  EXPECT_EQ(first.text, "AB");
  EXPECT_EQ(second.text, "");
  drv->key(SDL_SCANCODE_RETURN);
  drv->step();
  ASSERT_TRUE(stepUntil([&] { return !r2->paused; }));
  drv->step();
  EXPECT_TRUE(game->input().textActive()) << "the second keyboard reads keys again";
  drv->text("c");
  drv->step();
  // Just "C": nothing typed for the first popup was kept for the second.
  EXPECT_EQ(r2->text, "C");
}

TEST_F(PopupTest, KeyboardDeliversTheFinishExactlyOnce) {
  struct Case {
    const char* name;
    bool enter, remove, screenChange;
  };
  for (Case c : {Case{"enter", true, false, false}, Case{"enter then removal", true, true, false},
                 Case{"removal by its owner", false, true, false},
                 Case{"change of screen", false, false, true}}) {
    Receiver& r = game->create<Receiver>();
    r.persistent = true;  // sees the finish even across a change of screen
    keyboard& k = game->create<keyboard>();
    k.finish_to = &r;
    k.finish_event = 3;
    engine::Ref<keyboard> kr = &k;
    // Line breaks are dropped from the text, and letters keep their case here; the upper-casing
    // seen above belongs to the code popup.
    drv->text("ab\r\n");
    drv->step();
    EXPECT_EQ(k.text, "ab") << c.name;
    if (c.enter) {
      drv->key(SDL_SCANCODE_RETURN);
      drv->step();
    }
    // After Enter the finish has already been sent, so this removal must not send a second one;
    // without Enter the removal itself must send it.
    if (c.remove) k.destroy();
    if (c.screenChange) game->goTo("Other");
    drv->step(2);
    EXPECT_EQ(r.events, (std::vector<int>{3})) << c.name;
    EXPECT_FALSE(game->input().textActive()) << c.name;
    // The reference is null if the keyboard has already gone, through removal or the change of
    // screen.
    if (kr) kr->destroy();
    r.destroy();
    drv->step();
  }
}

TEST_F(PopupTest, WaitingIndicatorSpinsChangesFaceAndLoopsTheClockUntilRemoved) {
  Popup_wait& w = game->create<Popup_wait>();
  EXPECT_EQ(w.angle, 90);
  // One degree per frame: ten frames take the angle from 90 to 100.
  drv->step(10);
  EXPECT_EQ(w.angle, 100);
  std::vector<std::pair<int, int>> faces;
  for (int i = 0; i < 8; ++i) {
    drv->step(15);
    faces.emplace_back(w.faceA, w.faceB);
  }
  int changes = 0;
  // Eight samples give seven comparisons. A random pair may repeat, so four changes are enough.
  for (size_t i = 1; i < faces.size(); ++i) changes += faces[i] != faces[i - 1];
  EXPECT_GE(changes, 4) << "a new random face every half second";
  EXPECT_EQ(Popup_isOn(*game), 0) << "the indicator is not a popup of the family";
  if (w.clock >= 0) {
    // The handle is copied because the indicator is gone when the sound is checked again.
    const int h = w.clock;
    EXPECT_TRUE(game->sound().playing(h));
    w.destroy();
    drv->step();
    EXPECT_FALSE(game->sound().playing(h));
  }
}

}  // namespace
