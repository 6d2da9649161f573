/*
 * Runs a headless game to check the view scaler, the sound switch, the screenshot key, touch tests
 * and picture masking against real frames and files. Both suites are aliases of KitTest, which
 * supplies the game, its driver drv and the data folder dir. Touches and keys are handed to the
 * driver first and take effect in the frame that step() runs, while the ViewScaler_ calls change
 * the view at once and can be checked without a frame.
 */
#include <cmath>
#include <fstream>
#include <iterator>

#include "kit_fixture.h"
#include "ui/sound_adapter.h"
#include "ui/utilities.h"
#include "ui/view_scaler.h"

namespace {

using kit_test::KitTest;

using ViewScalerTest = KitTest;

// View and screen layer are both 1080 wide here, so a GUI x becomes a world x by adding the view's
// left edge, with no scaling, and the reverse call must undo it. The same four numbers also serve
// as y values.
TEST_F(ViewScalerTest, ScreenStartFitsTheContentAndMatchesTheScreenLayer) {
  ASSERT_NE(ViewScaler_Tolvek(*game), nullptr);
  EXPECT_DOUBLE_EQ(ViewScaler_getWidth(*game), 1080);
  EXPECT_DOUBLE_EQ(ViewScaler_getHeight(*game), 1920);
  EXPECT_DOUBLE_EQ(game->guiWidth(), 1080);
  EXPECT_DOUBLE_EQ(game->guiHeight(), 1920);
  for (double sx : {0.0, 123.5, 540.0, 1080.0}) {
    EXPECT_NEAR(X_fromGUI(*game, sx), sx + ViewScaler_getLeft(*game), 1e-9);
    EXPECT_NEAR(X_toGUI(*game, X_fromGUI(*game, sx)), sx, 1e-9);
    EXPECT_NEAR(Y_toGUI(*game, Y_fromGUI(*game, sx)), sx, 1e-9);
  }
  // Only one scaler after a second screen start.
  ASSERT_TRUE(game->start("Other"));
  drv->step();
  EXPECT_EQ(game->count<ViewScaler>(), 1);
}

// Each case sets the window size, then applies one mode and reads the result with no frame in
// between. The cases share one game, so every mode must fully replace the position, alignment and
// size left by the case before it.
TEST_F(ViewScalerTest, ModesAfterWindowResizes) {
  struct Case {
    const char* name;
    int winW, winH;
    std::function<void(engine::Game&)> apply;
    double wantW, wantH, wantLeft, wantTop;
  };
  // The view takes the window's aspect k = width / height. For the 100 x 300 zone in a 500 x 1000
  // window k is 0.5: height 300 needs width 150, which still covers 100, so the view is 150 x 300.
  // Centred on (540, 960) it starts at 540 - 75 = 465 and 960 - 150 = 810. Alignment 2, 2 puts the
  // anchor at the bottom right instead, so a 250 x 500 view anchored at (1000, 1000) starts at
  // (750, 500).
  const Case cases[] = {
      {"safe zone 400 on a tall display", 500, 1000,
       [](engine::Game& g) { ViewScaler_customSafeZone(g, 540, 960, 400, 400); }, 400, 800, 340,
       560},
      {"safe zone 300 x 100", 500, 1000,
       [](engine::Game& g) { ViewScaler_customSafeZone(g, 540, 960, 300, 100); }, 300, 600, 390,
       660},
      {"safe zone 100 x 300", 500, 1000,
       [](engine::Game& g) { ViewScaler_customSafeZone(g, 540, 960, 100, 300); }, 150, 300, 465,
       810},
      {"custom width 500", 500, 1000,
       [](engine::Game& g) { ViewScaler_customWidth(g, 10, 20, 0, 0, 500); }, 500, 1000, 10, 20},
      {"custom height 500, bottom right", 500, 1000,
       [](engine::Game& g) { ViewScaler_customHeight(g, 1000, 1000, 2, 2, 500); }, 250, 500, 750,
       500},
      {"room width on a square window", 800, 800, ViewScaler_roomWidth, 1080, 1080, 0, 0},
      {"room height on a wide window", 960, 540, ViewScaler_roomHeight, 1920 * 960.0 / 540, 1920, 0,
       0},
      {"whole content on a wide window", 960, 540, ViewScaler_roomSafeZone, 1920 * 960.0 / 540,
       1920, 540 - 1920 * 960.0 / 540 / 2, 0},
  };
  for (const auto& c : cases) {
    drv->resize(c.winW, c.winH);
    c.apply(*game);
    EXPECT_NEAR(ViewScaler_getWidth(*game), c.wantW, 1e-6) << c.name;
    EXPECT_NEAR(ViewScaler_getHeight(*game), c.wantH, 1e-6) << c.name;
    EXPECT_NEAR(ViewScaler_getLeft(*game), c.wantLeft, 1e-6) << c.name;
    EXPECT_NEAR(ViewScaler_getTop(*game), c.wantTop, 1e-6) << c.name;
    EXPECT_NEAR(ViewScaler_getCenter(*game), c.wantLeft + c.wantW / 2, 1e-6) << c.name;
    EXPECT_NEAR(ViewScaler_getBottom(*game), c.wantTop + c.wantH, 1e-6) << c.name;
  }
}

TEST_F(ViewScalerTest, ResizingTheWindowRefitsViewAndScreenLayer) {
  // Back and forth: the whole content stays in view and the layer keeps its proportions.
  const int sizes[][2] = {{800, 800}, {300, 900}, {960, 540}, {540, 960}};
  for (auto& s : sizes) {
    drv->resize(s[0], s[1]);
    // No scaler function is called here: the frame itself has to notice the new window size and
    // refit. At 300 x 900 the width stays 1080 and the height grows to 3240.
    drv->step();
    const double k = double(s[0]) / s[1];
    EXPECT_NEAR(ViewScaler_getWidth(*game) / ViewScaler_getHeight(*game), k, 1e-9);
    EXPECT_GE(ViewScaler_getWidth(*game), 1080 - 1e-9);
    EXPECT_GE(ViewScaler_getHeight(*game), 1920 - 1e-9);
    EXPECT_TRUE(std::fabs(ViewScaler_getWidth(*game) - 1080) < 1e-9 ||
                std::fabs(ViewScaler_getHeight(*game) - 1920) < 1e-9)
        << "grown in one direction only at " << s[0] << "x" << s[1];
    EXPECT_NEAR(game->guiWidth() / game->guiHeight(), k, 1e-9);
  }
  // The last size is 540 x 960 again, so an exact 1080 x 1920 shows that growth from earlier sizes
  // does not pile up.
  EXPECT_DOUBLE_EQ(ViewScaler_getWidth(*game), 1080);
  EXPECT_DOUBLE_EQ(ViewScaler_getHeight(*game), 1920);
}

// Moving, resizing and aligning each change one property and keep the rest. With the anchor at x =
// 200 and centred, width 400 starts at 0 and width 800 at -200; right alignment then moves the
// start to 200 - 800 = -600.
TEST_F(ViewScalerTest, MoveResizeAlignAndUnknownMode) {
  ViewScaler_customWidth(*game, 100, 100, 1, 1, 400);
  EXPECT_DOUBLE_EQ(ViewScaler_getFixedValue(*game), 400);
  ViewScaler_move(*game, 200, 300);
  EXPECT_DOUBLE_EQ(ViewScaler_getX(*game), 200);
  EXPECT_DOUBLE_EQ(ViewScaler_getY(*game), 300);
  EXPECT_DOUBLE_EQ(ViewScaler_getLeft(*game), 0);
  EXPECT_DOUBLE_EQ(ViewScaler_getWidth(*game), 400);
  ViewScaler_resize(*game, 800);
  EXPECT_DOUBLE_EQ(ViewScaler_getWidth(*game), 800);
  EXPECT_DOUBLE_EQ(ViewScaler_getLeft(*game), -200);
  ViewScaler_align(*game, 2, 0);
  EXPECT_DOUBLE_EQ(ViewScaler_getLeft(*game), 200 - 800);
  EXPECT_DOUBLE_EQ(ViewScaler_getTop(*game), 300);
  ViewScaler* s = ViewScaler_Tolvek(*game);
  // Writing the mode directly bypasses the setter functions, so the next refresh meets a name it
  // does not know. It must count an error and leave the view alone.
  s->fit.fixed = "sideways";
  const engine::View before = game->view();
  ViewScaler_refresh(*game);
  ViewScaler_refresh(*game);
  EXPECT_EQ(s->errors, 2) << "one message per refresh";
  EXPECT_EQ(game->view().w, before.w);
  EXPECT_EQ(game->view().x, before.x);
}

TEST_F(ViewScalerTest, WithoutAScalerTheOperationsDoNothing) {
  // A screen start supplies a scaler, so it has to be removed first; the frame that follows lets
  // the removal finish before the view is recorded.
  for (auto* s : game->all<ViewScaler>()) s->destroy();
  drv->step();
  const engine::View before = game->view();
  ViewScaler_refresh(*game);
  ViewScaler_move(*game, 5, 5);
  ViewScaler_resize(*game, 10);
  ViewScaler_align(*game, 2, 2);
  EXPECT_EQ(game->view().x, before.x);
  EXPECT_EQ(game->view().w, before.w);
  EXPECT_EQ(game->count<ViewScaler>(), 0);
}

TEST_F(ViewScalerTest, TouchPositionInScreenSpaceAndHostWindowSize) {
  // The screen layer has twice the window's resolution here, so window point (270, 480) is read
  // back as (540, 960).
  drv->touchDownWindow(270, 480);
  drv->step();
  EXPECT_NEAR(mouse_gui_x(*game), 540, 1e-9);
  EXPECT_NEAR(mouse_gui_y(*game), 960, 1e-9);
  // Rejected in turn: empty text, a non-object, a missing y, a width given as text, a negative
  // width, broken JSON, and numbers far outside a usable range. The window width is checked
  // afterwards to show that none was applied.
  for (const char* bad :
       {"", "[]", "{\"w\":300,\"h\":400,\"x\":0}", "{\"w\":\"300\",\"h\":400,\"x\":0,\"y\":0}",
        "{\"w\":-5,\"h\":400,\"x\":0,\"y\":0}", "{nope", "{\"w\":1e300,\"h\":400,\"x\":0,\"y\":0}",
        "{\"w\":300,\"h\":400,\"x\":-1e20,\"y\":0}", "{\"w\":100000,\"h\":400,\"x\":0,\"y\":0}"})
    EXPECT_FALSE(window_set_size(*game, bad)) << bad;
  EXPECT_EQ(game->windowWidth(), kW);
  EXPECT_TRUE(window_set_size(*game, R"({"w":300,"h":400,"x":10,"y":20})"));
  EXPECT_EQ(game->windowWidth(), 300);
  EXPECT_EQ(game->view().portW, 300);
}

// ---------------------------------------------------------------- sound and utilities

using UtilityTest = KitTest;

TEST_F(UtilityTest, SoundSwitchIsPersistedAndSilencesPlayingSounds) {
  EXPECT_TRUE(Sound_Adapter_get());
  const int loop = Sound_Adapter_play(*game, 3, 100, true);
  // A machine without an audio device still runs this test: checks that need a playing sound are
  // made only when the device is open, while the switch and its file are checked either way.
  const bool device = game->sound().isOpen();
  if (device) {
    EXPECT_GE(loop, 0);
    EXPECT_TRUE(game->sound().playing(loop));
  }
  // The file marks sound as off, so it holds "1" while silent and is removed when sound is turned
  // on. Switching off twice must leave the same content, not toggle or append.
  Sound_Adapter_set(*game, false);
  Sound_Adapter_set(*game, false);
  std::ifstream f(dir / "sound.txt");
  std::string content((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(content, "1");
  EXPECT_FALSE(Sound_Adapter_get());
  if (device) {
    EXPECT_FALSE(game->sound().playing(loop)) << "the loop stops at once";
  }
  // Cues 0 to 13 are all refused with -4 while the switch is off.
  for (int cue = 0; cue < 14; ++cue) EXPECT_EQ(Sound_Adapter_play(*game, cue, 0, false), -4) << cue;
  // A new run reads the switch from the file.
  drv.reset();
  game.reset();
  game = std::make_unique<engine::Game>(engine::headlessOptions(kW, kH));
  drv = std::make_unique<engine::TestDriver>(*game);
  EXPECT_FALSE(Sound_Adapter_get());
  EXPECT_EQ(Sound_Adapter_play(*game, 0, 100, false), -4);
  Sound_Adapter_set(*game, true);
  EXPECT_FALSE(std::filesystem::exists(dir / "sound.txt"));
  EXPECT_TRUE(Sound_Adapter_get());
  if (game->sound().isOpen()) {
    EXPECT_GE(Sound_Adapter_play(*game, 7, 100, false), 0);
  }
  // Sound is on again, so this call tests the cue number itself: 14 is one past the last cue.
  EXPECT_EQ(Sound_Adapter_play(*game, 14, 100, false), -4) << "no such cue";
  Sound_Adapter_set(*game, true);  // on twice: nothing to delete
  EXPECT_TRUE(Sound_Adapter_get());
}

TEST_F(UtilityTest, ScreenshotKeyWritesNumberedPngs) {
  // Asking twice must still leave one instance, otherwise a single key press could write two
  // files.
  Screenshot_ensure(*game);
  Screenshot_ensure(*game);
  EXPECT_EQ(game->count<Screenshot>(), 1);
  // Compares the first eight bytes with the PNG signature. A missing or short file leaves zeros in
  // the buffer and so counts as not a PNG.
  auto isPng = [&](const char* name) {
    std::ifstream f(dir / name, std::ios::binary);
    char sig[8] = {};
    f.read(sig, 8);
    return std::string(sig, 8) == "\x89PNG\r\n\x1a\n";
  };
  // An empty folder starts at 0; two presses give 0 and 1.
  for (int i = 0; i < 2; ++i) {
    drv->key(SDL_SCANCODE_P);
    drv->step();
  }
  EXPECT_TRUE(isPng("Screenshoot_0.png"));
  EXPECT_TRUE(isPng("Screenshoot_1.png"));
  // Shots on file with a gap (and names that only look alike): the next one comes after
  // the highest number, never into the gap.
  for (const char* n : {"Screenshoot_7.png", "Screenshoot_x.png", "Screenshoot_12.jpg"})
    std::ofstream(dir / n) << "an older shot";
  // The highest matching number is 7, so the presses give 8 and 9. Had the .jpg counted, they
  // would have given 13 and 14.
  for (int i = 0; i < 2; ++i) {
    drv->key(SDL_SCANCODE_P);
    drv->step();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "Screenshoot_2.png")) << "the gap stays a gap";
  // The planted file holds plain text, so it would pass as a PNG only if a shot had replaced it.
  EXPECT_FALSE(isPng("Screenshoot_7.png")) << "an existing file is never overwritten";
  EXPECT_TRUE(isPng("Screenshoot_8.png"));
  EXPECT_TRUE(isPng("Screenshoot_9.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Screenshoot_10.png"));
  // The key does nothing while text is typed.
  game->input().startText();
  drv->key(SDL_SCANCODE_P);
  drv->step();
  EXPECT_FALSE(std::filesystem::exists(dir / "Screenshoot_10.png"));
  game->input().stopText();
  // The screenshot survives a change of screen.
  ASSERT_TRUE(game->start("Other"));
  // Number 10 was not used up by the key press ignored during typing, so it is the next one here.
  drv->key(SDL_SCANCODE_P);
  drv->step();
  EXPECT_TRUE(isPng("Screenshoot_10.png"));
}

class Box : public engine::Entity {
 public:
  void onCreate() override {
    sprite = "kit_badge";  // 80 x 80, origin at its centre
    x = 500;
    y = 500;
  }
};

// The box is centred on (500, 500) and 80 wide, so it spans 460 to 540 on both axes: 462 and 539
// hit, 455 and 545 miss.
TEST_F(UtilityTest, PressedInsideTheElementsScreenBox) {
  Box& b = game->create<Box>();
  struct Case {
    double x, y;
    bool want;
  };
  for (Case c : {Case{500, 500, true}, Case{462, 462, true}, Case{539, 539, true},
                 Case{455, 500, false}, Case{500, 545, false}}) {
    drv->touchDownGui(c.x, c.y);
    drv->step();
    EXPECT_EQ(isPressed_gui(b), c.want) << c.x << "," << c.y;
    drv->step();
    EXPECT_FALSE(isPressed_gui(b)) << "only in the frame the touch went down";
    // The touch is released and a frame run so that the next case begins with a new press.
    drv->touchUpGui(c.x, c.y);
    drv->step();
  }
}

// A picture counts as native only when it is built in: one added at run time, a masked result and
// an unknown name all give false.
TEST_F(UtilityTest, NativePicturesAndMasking) {
  EXPECT_TRUE(isSpriteNative(*game, "popup_panel"));
  EXPECT_FALSE(isSpriteNative(*game, "no_such_picture"));
  SDL_Surface* red = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_FillRect(red, nullptr, SDL_MapRGBA(red->format, 230, 20, 20, 255));
  ASSERT_TRUE(game->sprites().addSurface("photo", red));
  SDL_FreeSurface(red);
  EXPECT_FALSE(isSpriteNative(*game, "photo"));

  // The result is the name of a new sprite of the requested size and origin, so the 64 x 64 source
  // comes out 120 wide. An empty name means failure.
  const std::string m = sprite_mask_spr(*game, "photo", 120, 120, 60, 60, "kit_badge");
  ASSERT_FALSE(m.empty());
  EXPECT_FALSE(game->sprites().has("photo")) << "a loaded source picture is freed";
  EXPECT_FALSE(isSpriteNative(*game, m));
  const engine::SpriteInfo* i = game->sprites().info(m);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->width, 120);
  EXPECT_EQ(i->originX, 60);
  SDL_Surface* s = game->sprites().frameSurface(m, 0);
  ASSERT_NE(s, nullptr);
  const engine::Colour centre = engine::surfacePixel(s, 60, 60),
                       corner = engine::surfacePixel(s, 2, 2);
  // The caller owns the surface from frameSurface, so it is freed here, after both pixels have
  // been read.
  SDL_FreeSurface(s);
  EXPECT_GT(centre.a, 250);
  EXPECT_GT(centre.r, 200);
  EXPECT_LT(centre.g, 40) << "the picture shows through, not the mask";
  EXPECT_LT(corner.a, 5) << "cut away where the mask is clear";

  // A built-in source is kept; unknown pictures give nothing and free nothing.
  EXPECT_FALSE(sprite_mask_spr(*game, "kit_tile", 50, 50, 0, 0, "kit_badge").empty());
  EXPECT_TRUE(game->sprites().has("kit_tile"));
  EXPECT_TRUE(sprite_mask_spr(*game, "missing", 50, 50, 0, 0, "kit_badge").empty());
  // A zero width and a height of 1048576 are refused before any sprite is made.
  EXPECT_TRUE(sprite_mask_spr(*game, "kit_tile", 0, 50, 0, 0, "kit_badge").empty());
  EXPECT_TRUE(sprite_mask_spr(*game, "kit_tile", 50, 1 << 20, 0, 0, "kit_badge").empty());
}

}  // namespace
