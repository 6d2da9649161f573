// Touches in window, GUI and world space; the back key; text entry and the clipboard.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/headless.h"

using namespace engine;

namespace {

// Stores a copy of every touch with a letter for its handler, so order and coordinates can be
// checked once the frame is over.
struct TouchLog : Entity {
  std::vector<std::pair<char, Touch>> seen;
  void onTouchDown(const Touch& t) override { seen.emplace_back('d', t); }
  void onTouchMove(const Touch& t) override { seen.emplace_back('m', t); }
  void onTouchUp(const Touch& t) override { seen.emplace_back('u', t); }
};

// Watches keys in two ways: the events as delivered, and the pressed state polled in the step.
struct KeyLog : Entity {
  std::vector<KeyEvent> keys;
  int backSeenInStep = 0, pSeenInStep = 0;
  void onKey(const KeyEvent& k) override { keys.push_back(k); }
  void onStep() override {
    // Adds the result as 0 or 1 per frame, so a press visible on two frames would give 2.
    backSeenInStep += game().input().backPressed();
    pSeenInStep += game().input().keyPressed(SDL_SCANCODE_P);
  }
};

struct InputTest : ::testing::Test {
  Game game{headlessOptions(540, 960)};
  TestDriver driver{game};
  void SetUp() override { ASSERT_TRUE(game.ok()) << game.error(); }
};

#define EXPECT_NEAR_PT(px, py, ex, ey) \
  do {                                 \
    EXPECT_NEAR(px, ex, 1e-6);         \
    EXPECT_NEAR(py, ey, 1e-6);         \
  } while (0)

TEST_F(InputTest, TouchPositionsInAllSpacesFollowViewGuiAndWindowSize) {
  // The window point is the input; the GUI and world points are the expected results under the
  // given window, GUI size and view.
  struct Case {
    const char* what;
    int winW, winH;
    double guiW, guiH;
    View view;
    double winX, winY;
    double guiX, guiY, worldX, worldY;
  };
  // Shows 540 x 960 of the world from (100, 200), so window point (54, 96) in a window of that
  // size lies at world (154, 296).
  View zoomed;
  zoomed.x = 100;
  zoomed.y = 200;
  zoomed.w = 540;
  zoomed.h = 960;
  // The same piece of the world squeezed into the lower half of the window. Window y 720 is
  // halfway down the 480 high port, so world y is 200 + 960 / 2 = 680.
  View ported = zoomed;
  ported.portX = 0;
  ported.portY = 480;
  ported.portW = 540;
  ported.portH = 480;
  View turned;
  turned.x = 0;
  turned.y = 0;
  turned.w = 1080;
  turned.h = 1920;
  turned.angle = 90;
  // Both axes scale on their own, with no bars added: in the 1000 x 500 window x 250 gives 250 *
  // 1080 / 1000 = 270 and y 125 gives 125 * 1920 / 500 = 480.
  const Case cases[] = {
      {"default", 540, 960, 1080, 1920, View{}, 270, 480, 540, 960, 540, 960},
      {"corner", 540, 960, 1080, 1920, View{}, 0, 0, 0, 0, 0, 0},
      {"zoomed view", 540, 960, 1080, 1920, zoomed, 54, 96, 108, 192, 154, 296},
      {"gui sized to the view", 540, 960, 540, 960, zoomed, 54, 96, 54, 96, 154, 296},
      {"resized window", 1080, 1080, 1080, 1920, View{}, 540, 540, 540, 960, 540, 960},
      {"wide window", 1000, 500, 1080, 1920, View{}, 250, 125, 270, 480, 270, 480},
      {"view in the lower half", 540, 960, 1080, 1920, ported, 270, 720, 540, 1440, 370, 680},
      // A camera turned a quarter counter-clockwise: the world turns clockwise on screen,
      // so the window's right edge shows what lies above the centre.
      {"turned camera", 540, 960, 1080, 1920, turned, 540, 480, 1080, 960, 540, 420},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One game serves every case, so window, GUI size and view are all set again to leave nothing
    // over from the case before.
    driver.resize(c.winW, c.winH);
    ASSERT_EQ(game.windowWidth(), c.winW);
    ASSERT_EQ(game.windowHeight(), c.winH);
    game.setGuiSize(c.guiW, c.guiH);
    game.view() = c.view;
    // A fresh log per case, destroyed at the end of the loop body, so it holds exactly the one
    // touch checked below.
    auto& log = game.create<TouchLog>();
    driver.touchDownWindow(c.winX, c.winY);
    driver.step();
    ASSERT_EQ(log.seen.size(), 1u);
    const Touch& t = log.seen[0].second;
    EXPECT_NEAR_PT(t.guiX, t.guiY, c.guiX, c.guiY);
    EXPECT_NEAR_PT(t.worldX, t.worldY, c.worldX, c.worldY);
    // The way back must land on the point the touch came from, which checks that both directions
    // use the same view, port and angle.
    const Point back = game.worldToWindow(t.worldX, t.worldY);
    EXPECT_NEAR_PT(back.x, back.y, c.winX, c.winY);
    const Point g = game.worldToGui(t.worldX, t.worldY);
    EXPECT_NEAR_PT(g.x, g.y, c.guiX, c.guiY);
    const Point first = game.input().firstGui();
    EXPECT_NEAR_PT(first.x, first.y, c.guiX, c.guiY);
    // The touch has to be lifted; a finger still held would remain the first touch and firstGui()
    // would report the old point in the next case.
    driver.touchUpWindow(c.winX, c.winY);
    driver.step();
    log.destroy();
  }
}

TEST_F(InputTest, TurnedCameraShowsTheWorldTurned) {
  game.view() = View{};
  game.view().angle = 90;
  // The view's centre stays put; the world turns clockwise, so a point right of the centre shows
  // below it.
  const Point c = game.worldToWindow(540, 960);
  EXPECT_NEAR_PT(c.x, c.y, 270, 480);
  // The view spans 1080 world units over 540 pixels, so 100 units to the right are 50 pixels,
  // which the turn places below the centre.
  const Point r = game.worldToWindow(640, 960);
  EXPECT_NEAR(r.x, 270, 1e-6);
  EXPECT_NEAR(r.y, 480 + 50, 1e-6);
}

TEST_F(InputTest, GuiInjectionRoundTripsAfterResize) {
  auto& log = game.create<TouchLog>();
  driver.resize(300, 900);
  driver.touchDownGui(540, 1500);
  driver.touchMoveGui(600, 1600);
  driver.touchUpGui(610, 1610);
  // All three touch events fall in one frame and must still arrive separately and in the order
  // they were made.
  driver.step();
  ASSERT_EQ(log.seen.size(), 3u);
  EXPECT_EQ(log.seen[0].first, 'd');
  EXPECT_EQ(log.seen[1].first, 'm');
  EXPECT_EQ(log.seen[2].first, 'u');
  EXPECT_NEAR_PT(log.seen[0].second.guiX, log.seen[0].second.guiY, 540, 1500);
  // The GUI is 1080 wide and the window 300, so x 540 becomes 540 * 300 / 1080 = 150; y is scaled
  // by 900 / 1920 in the same way.
  EXPECT_NEAR_PT(log.seen[0].second.winX, log.seen[0].second.winY, 150, 1500 * 900 / 1920.0);
  EXPECT_NEAR_PT(log.seen[2].second.guiX, log.seen[2].second.guiY, 610, 1610);
}

TEST_F(InputTest, MultiTouchKeepsIdsAndFirstTouch) {
  auto& log = game.create<TouchLog>();
  driver.touchDownGui(100, 100, 1);
  driver.touchDownGui(900, 900, 2);
  driver.step();
  EXPECT_EQ(game.input().touches().size(), 2u);
  // downs() lists the touches that began on this frame and touches() those being held; on the
  // first frame the two agree.
  EXPECT_EQ(game.input().downs().size(), 2u);
  Point f = game.input().firstGui();
  EXPECT_NEAR_PT(f.x, f.y, 100, 100);
  driver.touchMoveGui(950, 950, 2);
  driver.step();
  f = game.input().firstGui();
  EXPECT_NEAR_PT(f.x, f.y, 100, 100);  // the second finger does not move the first touch
  // Both fingers are still down, but neither went down on this frame.
  EXPECT_TRUE(game.input().downs().empty());
  driver.touchUpGui(100, 100, 1);
  driver.step();
  ASSERT_EQ(game.input().touches().size(), 1u);
  EXPECT_EQ(game.input().touches()[0].id, 2);
  // A move or up for a touch that is not down is ignored.
  driver.touchMoveGui(1, 1, 7);
  driver.touchUpGui(1, 1, 7);
  // Taken before the step, so that a handler call for the unknown id 7 would show as growth.
  const auto before = log.seen.size();
  driver.step();
  EXPECT_EQ(log.seen.size(), before);
}

TEST_F(InputTest, PressedInsideBoxOnlyOnTheFrameOfTheDown) {
  struct Button : Entity {
    int presses = 0;
    // Adds one for each frame on which a press is reported, so a press repeated while the finger
    // is held would show as 2.
    void onStep() override { presses += pressedGui(); }
  };
  auto& b = game.createAt<Button>(500, 500);
  b.sprite = "engine_square";  // 64 x 64, origin at the top left
  // Doubled, the sprite covers 128 units from its top left corner, so the box runs from 500 to 628
  // on both axes.
  b.scaleX = b.scaleY = 2;
  struct Case {
    double x, y;
    int presses;
  };
  // Points just inside two opposite corners, then one just past the right edge, one just before
  // the left edge and one well below.
  const Case cases[] = {{501, 501, 1}, {627, 627, 1}, {629, 560, 0}, {499, 560, 0}, {560, 700, 0}};
  for (const auto& c : cases) {
    b.presses = 0;
    driver.touchDownGui(c.x, c.y);
    driver.step();
    driver.step();  // held: no new press
    // Without the release the next case would start with the finger already down.
    driver.touchUpGui(c.x, c.y);
    driver.step();
    EXPECT_EQ(b.presses, c.presses) << c.x << "," << c.y;
  }
}

TEST_F(InputTest, BackKeyIsEscapeOrPhoneBackNeverBackspace) {
  struct Case {
    SDL_Scancode sc;
    bool back;
  };
  const Case cases[] = {{SDL_SCANCODE_ESCAPE, true},
                        {SDL_SCANCODE_AC_BACK, true},
                        {SDL_SCANCODE_BACKSPACE, false},
                        {SDL_SCANCODE_DELETE, false},
                        {SDL_SCANCODE_P, false}};
  for (const auto& c : cases) {
    auto& k = game.create<KeyLog>();
    // One call gives both the down and the up within a single frame. The press must still be seen
    // in the step, although the key is up again by then.
    driver.key(c.sc);
    driver.step();
    EXPECT_EQ(k.backSeenInStep, c.back ? 1 : 0) << SDL_GetScancodeName(c.sc);
    ASSERT_EQ(k.keys.size(), 2u) << "down and up";
    EXPECT_EQ(k.keys[0].back, c.back);
    EXPECT_TRUE(k.keys[0].down);
    EXPECT_FALSE(k.keys[1].down);
    driver.step();
    EXPECT_EQ(k.backSeenInStep, c.back ? 1 : 0) << "a press counts on one frame only";
    k.destroy();
  }
}

TEST_F(InputTest, TextEntrySwallowsKeys) {
  auto& k = game.create<KeyLog>();
  // From here on keys belong to the text entry: entities get no key events, and neither the back
  // key nor P counts as pressed.
  game.input().startText();
  driver.key(SDL_SCANCODE_ESCAPE);
  driver.key(SDL_SCANCODE_P);
  driver.key(SDL_SCANCODE_F5);
  driver.text("Привет");
  driver.key(SDL_SCANCODE_BACKSPACE);
  driver.key(SDL_SCANCODE_BACKSPACE);
  driver.step();
  EXPECT_TRUE(k.keys.empty());
  EXPECT_EQ(k.backSeenInStep, 0);
  EXPECT_EQ(k.pSeenInStep, 0);
  EXPECT_FALSE(game.input().keyPressed(SDL_SCANCODE_F5));
  // Backspaces are only counted and not applied: all six letters are still here next to a count of
  // 2, and whoever reads the text has to do the deleting.
  EXPECT_EQ(game.input().typed(), "Привет");
  EXPECT_EQ(game.input().backspaces(), 2);
  EXPECT_FALSE(game.input().enterPressed());
  driver.key(SDL_SCANCODE_RETURN);
  driver.step();
  // Enter has its own query during text entry, as key events do not reach entities then.
  EXPECT_TRUE(game.input().enterPressed());
  EXPECT_EQ(game.input().typed(), "") << "typed text is per frame";
  game.input().stopText();
  driver.key(SDL_SCANCODE_ESCAPE);
  driver.text("ignored");
  driver.step();
  // Counts only the Escape sent after stopText(); the one swallowed earlier is not delivered late.
  EXPECT_EQ(k.backSeenInStep, 1);
  EXPECT_EQ(game.input().typed(), "");
  EXPECT_FALSE(game.input().enterPressed());
}

TEST_F(InputTest, CompositionIsReadOnlyDuringTextEntry) {
  // Sent before text entry has started, so it must leave no trace.
  driver.composition("ни");
  driver.step();
  EXPECT_EQ(game.input().composition(), "");
  game.input().startText();
  driver.composition("ни");
  driver.step();
  EXPECT_EQ(game.input().composition(), "ни");
  // A frame without any input event: typed text would be gone by now, the composition is not.
  driver.step();
  EXPECT_EQ(game.input().composition(), "ни") << "it lasts until the input method changes it";
  // Clears the unfinished text and then sends the final word, which must show up only as typed
  // text.
  driver.composition("");
  driver.text("ниже");
  driver.step();
  EXPECT_EQ(game.input().composition(), "");
  EXPECT_EQ(game.input().typed(), "ниже");
  game.input().stopText();
  EXPECT_EQ(game.input().composition(), "");
}

TEST_F(InputTest, PasteGoesIntoTheTypedText) {
  ASSERT_TRUE(game.input().setClipboard("ab12c"));
  EXPECT_EQ(game.input().clipboard(), "ab12c");
  game.input().startText();
  driver.text("x");
  // Ctrl+V appends the clipboard at this point of the input, so "x" and "ab12c" join to "xab12c".
  // Were the plain V below taken for a paste too, the clipboard text would appear twice.
  driver.key(SDL_SCANCODE_V, false, KMOD_LCTRL);
  driver.key(SDL_SCANCODE_V);  // without Ctrl: only the text event would type
  driver.step();
  EXPECT_EQ(game.input().typed(), "xab12c");
  game.input().stopText();
}

}  // namespace
