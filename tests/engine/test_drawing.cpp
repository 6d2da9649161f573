// Pictures, primitives, surfaces, clipping and PNG frames, read back pixel by pixel.
#include <gtest/gtest.h>

#include <SDL2/SDL_image.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/game.h"
#include "engine/headless.h"

using namespace engine;

namespace {

// Draws whatever the test hands it, in GUI or world units.
struct Painter : Entity {
  // Either function may stay empty. The checks below are needed because calling an empty
  // std::function throws.
  std::function<void(Canvas&)> world, gui;
  void onDraw(Canvas& c) override {
    if (world) world(c);
  }
  // GUI drawing is a handler of its own: it uses the GUI layer's units, while onDraw goes through
  // the view.
  void onDrawGui(Canvas& c) override {
    if (gui) gui(c);
  }
};

// Each test gets a new game, a driver that runs it frame by frame and one painter. A test hands
// the painter a drawing function, steps a frame and reads pixels back.
struct DrawTest : ::testing::Test {
  // The GUI layer is sized to the window, so one GUI unit is one pixel.
  Game game{headlessOptions(400, 400)};
  // Must stay below game: members are built in order of declaration, and the driver is given the
  // finished game.
  TestDriver driver{game};
  // Not owned; it points at an entity that the game creates in SetUp.
  Painter* painter = nullptr;
  // The view is set to the window's size as well, so one world unit is one pixel until a test
  // changes it. A fatal failure here keeps the test body from running, so no test uses a null
  // painter.
  void SetUp() override {
    ASSERT_TRUE(game.ok()) << game.error();
    game.setGuiSize(400, 400);
    game.view().w = 400;
    game.view().h = 400;
    painter = &game.create<Painter>();
  }
  // Runs exactly one frame with F. The function stays installed afterwards, so a later bare
  // driver.step() draws it again.
  void drawGui(std::function<void(Canvas&)> f) {
    painter->gui = std::move(f);
    driver.step();
  }
  Colour at(int x, int y) { return driver.pixel(x, y); }
  static bool near(Colour a, Colour b, int tol = 12) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
  }
};

::testing::AssertionResult IsColour(Colour got, Colour want, int tol = 12) {
  // Compares red, green and blue only; alpha is left out and has to be checked on its own. The
  // tolerance takes up rounding in blending, such as 127 against 128.
  if (std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol &&
      std::abs(got.b - want.b) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got (" << int(got.r) << "," << int(got.g) << "," << int(got.b) << ") want ("
         << int(want.r) << "," << int(want.g) << "," << int(want.b) << ")";
}

TEST_F(DrawTest, SpriteTintAlphaScaleAndOrigin) {
  // The pixels follow from the square's extent. At scale 1 it covers 100 to 164, so 166 is
  // outside. At scale 2 it ends at 228, so 200 is inside and 230 outside. At scale -1 it covers 36
  // to 100, so 60 is inside. Alpha 0.5 of white over black gives about 128.
  struct Case {
    const char* what;
    double scale;
    Colour tint;
    double alpha;
    int px, py;  // a pixel to read
    Colour want;
  };
  // engine_square: a white 64 x 64 square, origin at its top left, drawn at (100, 100).
  const Case cases[] = {
      {"inside", 1, colours::white, 1, 110, 110, colours::white},
      {"just outside", 1, colours::white, 1, 166, 110, colours::black},
      {"scaled covers more", 2, colours::white, 1, 200, 200, colours::white},
      {"scaled ends", 2, colours::white, 1, 230, 230, colours::black},
      {"tinted", 1, Colour::hex(0x3080ff), 1, 130, 130, Colour::hex(0x3080ff)},
      {"half transparent", 1, colours::white, 0.5, 130, 130, Colour::rgb(128, 128, 128)},
      {"invisible", 1, colours::white, 0, 130, 130, colours::black},
      {"mirrored hangs left of the origin", -1, colours::white, 1, 60, 60, colours::white},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drawGui([&](Canvas& cv) {
      cv.sprite("engine_square", 0, 100, 100, c.scale, c.scale, 0, c.tint, c.alpha);
    });
    EXPECT_TRUE(IsColour(at(c.px, c.py), c.want));
  }
}

TEST_F(DrawTest, TurnedAndMirroredPicturesKeepTintAndOpacity) {
  struct Case {
    const char* what;
    // A negative value mirrors the picture top to bottom; its size stays the same.
    double scaleY, angle;
    Colour tint;
    double alpha;
    Colour want;  // at the square's centre
  };
  const Case cases[] = {
      {"turned, half transparent", 1, 30, colours::white, 0.5, Colour::rgb(128, 128, 128)},
      {"mirrored, tinted", -1, 0, Colour::hex(0x3080ff), 1, Colour::hex(0x3080ff)},
      {"quarter turn, tinted, faded", 1, 90, Colour::hex(0xff0000), 0.5, Colour::rgb(128, 0, 0)},
      {"turned, mirrored, tinted, faded", -1, 45, Colour::hex(0x00ff00), 0.25,
       Colour::rgb(0, 64, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // engine_square turned about its top-left corner: draw it so that its centre lands on (200,
    // 200).
    game.sprites().setOrigin("engine_square", 32, 32);
    // Scale 2 makes the square 128 wide, so its centre lies 64 from each side and about 90.5 from
    // a corner. A pixel 100 below the centre is therefore black at whatever angle the case uses.
    drawGui([&](Canvas& cv) {
      cv.sprite("engine_square", 0, 200, 200, 2, 2 * c.scaleY, c.angle, c.tint, c.alpha);
    });
    // Puts the top-left origin back, so the change does not outlive the case.
    game.sprites().setOrigin("engine_square", 0, 0);
    EXPECT_TRUE(IsColour(at(200, 200), c.want, 16));
    EXPECT_TRUE(IsColour(at(200, 300), colours::black));
  }
}

TEST_F(DrawTest, CentredOriginAndRotation) {
  // engine_tile: 100 x 200 with its origin at the centre; its face is near white.
  drawGui([&](Canvas& c) { c.sprite("engine_tile", 0, 200, 200); });
  // Upright, the tile covers 150 to 250 across and 100 to 300 down. The pixel at y = 140 is on it,
  // while x = 280 and y = 95 are just off it.
  EXPECT_GT(at(200, 140).r, 200);
  EXPECT_TRUE(IsColour(at(280, 200), colours::black)) << "upright: narrow";
  EXPECT_TRUE(IsColour(at(200, 95), colours::black));
  drawGui([&](Canvas& c) { c.sprite("engine_tile", 0, 200, 200, 1, 1, 90); });
  // A quarter turn swaps the extents to 100 to 300 across and 150 to 250 down, so x = 270 is now
  // on the tile and y = 130 is off it.
  EXPECT_GT(at(270, 210).r, 200) << "turned a quarter: wide";
  EXPECT_TRUE(IsColour(at(200, 130), colours::black));
}

TEST_F(DrawTest, SvgIsRenderedAtTheDrawnSizeWithSharpEdges) {
  // A white circle of radius 50 drawn three times as large: its edge must be sharp at radius 150,
  // which a stretched small rendering would blur over many pixels.
  drawGui([&](Canvas& c) { c.sprite("engine_mask", 0, 200, 200, 3, 3); });
  // Four pixels inside the edge must be nearly white and three pixels outside it nearly black,
  // which leaves a blur no room beyond those few pixels.
  EXPECT_GT(at(200 + 146, 200).r, 230);
  EXPECT_LT(at(200 + 153, 200).r, 25);
  EXPECT_GT(at(200, 200 - 146).r, 230);
  // The same picture drawn small again comes from its own rendering.
  const auto before = game.sprites().cachedRenderings();
  drawGui([&](Canvas& c) { c.sprite("engine_mask", 0, 200, 200, 0.5, 0.5); });
  // The count tells a new rendering from a stretched old one: a new size adds one, and the same
  // size again adds none.
  EXPECT_EQ(game.sprites().cachedRenderings(), before + 1);
  drawGui([&](Canvas& c) { c.sprite("engine_mask", 0, 200, 200, 0.5, 0.5); });
  EXPECT_EQ(game.sprites().cachedRenderings(), before + 1) << "a size drawn again is cached";
  // A size that changes every frame (a pulse) is served from a few renderings, not one a frame.
  const auto pulseStart = game.sprites().cachedRenderings();
  // The scale creeps from 2.00 to 2.29, a new size on each of 30 frames. One rendering per frame
  // would add 30, well over the limit of 10 below.
  for (int i = 0; i < 30; ++i)
    drawGui([&](Canvas& c) { c.sprite("engine_mask", 0, 200, 200, 2 + i * 0.01, 2 + i * 0.01); });
  EXPECT_LT(game.sprites().cachedRenderings() - pulseStart, 10u);
  // The last scale, 2.29, gives a radius of 114.5, so 95 is well inside even if the picture is
  // stretched from a nearby size.
  EXPECT_GT(at(200 + 95, 200).r, 200) << "still drawn at its size";
  // Once the size holds still, it gets its own exact rendering again.
  for (int i = 0; i < 4; ++i)
    drawGui([&](Canvas& c) { c.sprite("engine_mask", 0, 200, 200, 2.9, 2.9); });
  // 50 * 2.9 is a radius of 145, so 143 must be white and 148 black. A rendering left over from
  // the pulse would be too soft or of the wrong size.
  EXPECT_GT(at(200 + 143, 200).r, 230);
  EXPECT_LT(at(200 + 148, 200).r, 25);
  // Many pictures at their own still sizes in one frame each get an exact rendering by the next.
  auto many = [&](Canvas& c) {
    // Six scales from 0.50 to 0.85, all different, so no picture can share the rendering of
    // another.
    for (int i = 0; i < 6; ++i)
      c.sprite("engine_star", 0, 40 + i * 60, 350, 0.5 + i * 0.07, 0.5 + i * 0.07);
  };
  drawGui(many);
  drawGui(many);
  // Counted after two frames, by which time each size must have its rendering. Two more frames of
  // the same drawing may add nothing.
  const auto settled = game.sprites().cachedRenderings();
  drawGui(many);
  drawGui(many);
  EXPECT_EQ(game.sprites().cachedRenderings(), settled);
}

TEST_F(DrawTest, StretchedSvgFillsTheWholeRectangle) {
  // A square picture stretched to 300 x 100 covers all of it (not a 100 x 100 square in the
  // middle).
  drawGui([&](Canvas& c) { c.spriteStretched("engine_square", 0, 50, 50, 300, 100); });
  // The rectangle runs from 50 to 350 across and 50 to 150 down, and the pixels read are close to
  // opposite corners. A picture that kept its proportions would miss them.
  EXPECT_TRUE(IsColour(at(52, 52), colours::white));
  EXPECT_TRUE(IsColour(at(347, 147), colours::white));
  EXPECT_TRUE(IsColour(at(200, 100), colours::white));
  EXPECT_TRUE(IsColour(at(352, 100), colours::black));
  // Unequal scales must stretch as well: 64 * 4 = 256 across and 64 * 0.5 = 32 down, so the square
  // ends at y = 82, between the two pixels read at 80 and 83.
  drawGui([&](Canvas& c) { c.sprite("engine_square", 0, 50, 50, 4, 0.5); });
  EXPECT_TRUE(IsColour(at(52, 52), colours::white));
  EXPECT_TRUE(IsColour(at(300, 80), colours::white));
  EXPECT_TRUE(IsColour(at(300, 83), colours::black));
}

TEST_F(DrawTest, QuarterTurnsMatchTheTurnedDrawing) {
  // Quarter turns take a faster path; they must land where any other angle would.
  struct Case {
    double angle;
    // Positive angles turn counterclockwise on the screen: the point 76 above the centre, (200,
    // 124), goes to (124, 200) at 90 degrees and to (276, 200) at 270. The angles -90 and 450 must
    // behave as 270 and 90.
    int x, y;  // a pixel inside the tile's upper half when upright, turned with it
  };
  // The upright tile at (200, 200) spans 150..250 x 100..300; its top pip row is near y = 124.
  const Case cases[] = {
      {90, 124, 200}, {180, 200, 276}, {270, 276, 200}, {-90, 276, 200}, {450, 124, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    drawGui([&](Canvas& cv) { cv.sprite("engine_tile", 0, 200, 200, 1, 1, c.angle); });
    SDL_Surface* quarter = driver.frame();
    // A thousandth of a degree is enough to leave the quarter-turn path, yet it moves the tile's
    // corners, about 112 pixels from the centre, by only 0.002 pixels. The two frames can thus be
    // compared directly.
    drawGui([&](Canvas& cv) { cv.sprite("engine_tile", 0, 200, 200, 1, 1, c.angle + 1e-3); });
    SDL_Surface* turned = driver.frame();
    int differ = 0;
    // Every third pixel each way gives 80 * 80 = 6400 samples, so the limit of 320 below is 5
    // percent of them.
    for (int y = 80; y < 320; y += 3)
      for (int x = 80; x < 320; x += 3) {
        const Colour a = surfacePixel(quarter, x, y), b = surfacePixel(turned, x, y);
        // Red and green differences are added, and the threshold of 120 ignores slight changes in
        // shading.
        differ += std::abs(a.r - b.r) + std::abs(a.g - b.g) > 120;
      }
    EXPECT_LT(differ, 320)
        << "the two drawings agree but for edge pixels (a wrong turn differs in thousands)";
    EXPECT_GT(surfacePixel(quarter, c.x, c.y).r, 200);
    // frame() hands over a surface that the caller must free.
    SDL_FreeSurface(quarter);
    SDL_FreeSurface(turned);
  }
}

TEST_F(DrawTest, StillTiltedPicturesAreTurnedOnceAndLookTheSame) {
  // The first frame draws the tile turned on the fly; from the second frame at the same angle
  // a turned copy is made once and reused. Both must look alike.
  // The tile turns about its centre, the square (scaled 2) about its top-left corner.
  struct Case {
    const char* name;
    double scale;
    Colour tint;
  };
  const Case cases[] = {{"engine_tile", 1, colours::white},
                        {"engine_tile", 1, Colour::hex(0x80c0ff)},
                        {"engine_square", 2, colours::white}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Draws one frame and returns it. Calling it repeatedly with the same angle and tint is what
    // makes the picture count as still.
    auto frameAt = [&](double angle, Colour tint) {
      drawGui([&](Canvas& cv) { cv.sprite(c.name, 0, 200, 200, c.scale, c.scale, angle, tint); });
      return driver.frame();
    };
    const Colour tint = c.tint;
    SDL_Surface* onTheFly = frameAt(33, tint);
    // Counted after the first frame, so whatever that frame rendered is already included and the
    // turned copy alone can add to it.
    const auto before = game.sprites().cachedRenderings();
    SDL_Surface* copied = frameAt(33, tint);
    // The tinted tile expects a rendering of its own too, although the untinted one was just
    // copied at the same angle.
    EXPECT_EQ(game.sprites().cachedRenderings(), before + 1);
    SDL_Surface* again = frameAt(33, tint);
    EXPECT_EQ(game.sprites().cachedRenderings(), before + 1) << "made once";
    // Light pixels: their count and centre of mass agree (sampling differs only at edges).
    auto light = [](SDL_Surface* f, double& cx, double& cy) {
      double n = 0;
      cx = cy = 0;
      for (int y = 0; y < f->h; ++y)
        for (int x = 0; x < f->w; ++x)
          if (surfacePixel(f, x, y).r > 100) {
            cx += x;
            cy += y;
            ++n;
          }
      cx /= n;
      cy /= n;
      return n;
    };
    double ax, ay, bx, by;
    const double na = light(onTheFly, ax, ay), nb = light(copied, bx, by);
    // The tile covers 100 * 200 = 20000 pixels and the scaled square 128 * 128 = 16384. A floor of
    // 10000 shows that the picture was really drawn before its centre is compared.
    EXPECT_GT(na, 10000);
    EXPECT_NEAR(nb, na, na * 0.04);
    EXPECT_NEAR(ax, bx, 1.0) << "the turned copy lands where the turned drawing does";
    EXPECT_NEAR(ay, by, 1.0);
    SDL_FreeSurface(onTheFly);
    SDL_FreeSurface(copied);
    SDL_FreeSurface(again);
  }
  // A spinning picture never fills the cache with one copy per angle.
  const auto before = game.sprites().cachedRenderings();
  // Each angle from 100 to 119 is drawn for one frame only, so none is ever still. The size was
  // already drawn in the cases above, so even the upright tile adds nothing to the count.
  for (int a = 0; a < 20; ++a)
    drawGui([&](Canvas& cv) { cv.sprite("engine_tile", 0, 200, 200, 1, 1, 100 + a); });
  EXPECT_EQ(game.sprites().cachedRenderings(), before);
}

TEST_F(DrawTest, FramesOfAStripShowTheirOwnPicture) {
  const Colour fill[] = {Colour::hex(0xe94b3c), Colour::hex(0x3ca0e9), Colour::hex(0x4be93c),
                         Colour::hex(0xe9d83c)};
  ASSERT_EQ(game.sprites().info("engine_star")->frames, 4);
  // Goes two past the last frame: 4 and 5 must show the pictures of 0 and 1.
  for (int f = 0; f < 6; ++f) {
    drawGui([&](Canvas& c) { c.sprite("engine_star", f, 200, 200, 2, 2); });
    EXPECT_TRUE(IsColour(at(200, 200), fill[f % 4], 20)) << "frame " << f << " (frames wrap)";
  }
}

TEST_F(DrawTest, WorldDrawingGoesThroughTheView) {
  // With the view set below, the rectangle's corners land at (1000 - 900) * 2 = 200 and (1010 -
  // 900) * 2 = 220. The pixels at 195 and 222 are just outside it, those at 205 and 218 inside.
  painter->world = [](Canvas& c) { c.rect(1000, 1000, 1010, 1010, colours::red); };
  game.view().x = 900;
  game.view().y = 900;
  game.view().w = 200;  // twice the window: one world unit is two pixels
  game.view().h = 200;
  driver.step();
  EXPECT_TRUE(IsColour(at(205, 205), colours::red));
  EXPECT_TRUE(IsColour(at(195, 205), colours::black));
  EXPECT_TRUE(IsColour(at(218, 218), colours::red));
  EXPECT_TRUE(IsColour(at(222, 205), colours::black));
  game.view().enabled = false;
  driver.step();
  EXPECT_TRUE(IsColour(at(205, 205), colours::black)) << "a switched-off view draws no world";
}

TEST_F(DrawTest, Primitives) {
  struct Case {
    const char* what;
    std::function<void(Canvas&)> draw;
    int x, y;
    Colour want;
  };
  // The expected pixels follow from distances. The rounded corner's arc is centred on (90, 90),
  // and (53, 53) is about 52 from there, beyond the radius of 40. The point (250, 250) is about 71
  // from the circle's centre, beyond 60, though still within its bounding box.
  const Case cases[] = {
      {"filled rect", [](Canvas& c) { c.rect(50, 50, 150, 150, colours::green); }, 100, 100,
       colours::green},
      {"outlined rect is hollow",
       [](Canvas& c) { c.rect(50, 50, 150, 150, colours::green, true, 4); }, 100, 100,
       colours::black},
      {"outlined rect edge", [](Canvas& c) { c.rect(50, 50, 150, 150, colours::green, true, 4); },
       51, 100, colours::green},
      {"rounded corner is cut", [](Canvas& c) { c.roundRect(50, 50, 250, 250, 40, colours::blue); },
       53, 53, colours::black},
      {"rounded middle", [](Canvas& c) { c.roundRect(50, 50, 250, 250, 40, colours::blue); }, 150,
       52, colours::blue},
      {"circle centre", [](Canvas& c) { c.circle(200, 200, 60, colours::yellow); }, 200, 200,
       colours::yellow},
      {"circle box corner", [](Canvas& c) { c.circle(200, 200, 60, colours::yellow); }, 250, 250,
       colours::black},
      {"ring is hollow", [](Canvas& c) { c.circle(200, 200, 60, colours::yellow, true, 4); }, 200,
       200, colours::black},
      {"ring edge", [](Canvas& c) { c.circle(200, 200, 60, colours::yellow, true, 4); }, 260, 200,
       colours::yellow},
      {"thick line", [](Canvas& c) { c.line(20, 300, 380, 300, colours::white, 10); }, 200, 304,
       colours::white},
      {"thick line ends", [](Canvas& c) { c.line(20, 300, 380, 300, colours::white, 10); }, 200,
       310, colours::black},
      {"translucent fill", [](Canvas& c) { c.rect(0, 0, 400, 400, Colour::rgb(255, 0, 0, 128)); },
       10, 10, Colour::rgb(128, 0, 0)},
  };
  // The line of width 10 at y = 300 covers 295 to 305, so 304 is on it and 310 is not. Alpha 128
  // of pure red over black leaves about 128.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drawGui(c.draw);
    EXPECT_TRUE(IsColour(at(c.x, c.y), c.want, 20));
  }
}

TEST_F(DrawTest, ClipLimitsDrawingAndIsResetEveryFrame) {
  drawGui([](Canvas& c) {
    // Rect holds a position and a size, so this clip ends at 150. Canvas::rect below takes two
    // corners instead.
    c.clip(Rect{100, 100, 50, 50});
    c.rect(0, 0, 400, 400, colours::red);
  });
  EXPECT_TRUE(IsColour(at(120, 120), colours::red));
  EXPECT_TRUE(IsColour(at(99, 120), colours::black));
  EXPECT_TRUE(IsColour(at(151, 120), colours::black));
  // Sets a clip and never lifts it. If it carried over, the painter's green could reach only the
  // first ten pixels each way, and (200, 200) would stay black.
  struct Leaky : Entity {
    void onDrawGui(Canvas& c) override { c.clip(Rect{0, 0, 10, 10}); }
  };
  game.create<Leaky>().depth = 10;  // drawn before the painter and leaves its clip on
  drawGui([](Canvas& c) { c.rect(0, 0, 400, 400, colours::green); });
  EXPECT_TRUE(IsColour(at(200, 200), colours::green))
      << "a clip never passes from one handler to the next";
}

TEST_F(DrawTest, SurfacesClipTheirContentAndDrawLikePictures) {
  Surface s(game.renderer(), 100, 60);
  ASSERT_TRUE(s.ok());
  // Draws straight into the surface in its own coordinates, with no frame stepped; reading it back
  // before drawGui shows that the content is already there.
  game.drawTo(s, [](Canvas& c) {
    c.rect(-50, -50, 500, 500, colours::blue);  // larger than the surface
    c.rect(0, 0, 10, 10, colours::red);
  });
  SDL_Surface* content = s.read();
  ASSERT_NE(content, nullptr);
  EXPECT_TRUE(IsColour(surfacePixel(content, 5, 5), colours::red));
  EXPECT_TRUE(IsColour(surfacePixel(content, 50, 30), colours::blue));
  SDL_FreeSurface(content);
  drawGui([&](Canvas& c) { c.surface(s, 200, 200); });
  // The surface covers 200 to 300 across and 200 to 260 down, so its pixel (5, 5) appears at (205,
  // 205). The pixels at 301 and 261 must stay black although the blue fill was far larger.
  EXPECT_TRUE(IsColour(at(205, 205), colours::red));
  EXPECT_TRUE(IsColour(at(250, 230), colours::blue));
  EXPECT_TRUE(IsColour(at(301, 230), colours::black)) << "nothing outside the surface";
  EXPECT_TRUE(IsColour(at(250, 261), colours::black));
  // A fresh or resized surface is transparent.
  ASSERT_TRUE(s.resize(20, 20));
  content = s.read();
  // Alpha 0 shows that resizing drops the old blue content instead of keeping or stretching it.
  EXPECT_EQ(surfacePixel(content, 10, 10).a, 0);
  SDL_FreeSurface(content);
}

TEST_F(DrawTest, FrameSavedAsPngReadsBackTheSamePixels) {
  drawGui([](Canvas& c) {
    c.rect(0, 0, 200, 400, Colour::hex(0x123456));
    c.sprite("engine_star", 1, 300, 200, 2, 2);
  });
  const auto path = (std::filesystem::temp_directory_path() / "engine_test_frame.png").string();
  ASSERT_TRUE(driver.savePng(path));
  SDL_Surface* png = IMG_Load(path.c_str());
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->w, 400);
  EXPECT_EQ(png->h, 400);
  // Tolerance 0, because PNG is lossless: a difference of one would mean that the colours changed
  // on the way to the file or back.
  EXPECT_TRUE(IsColour(surfacePixel(png, 100, 100), Colour::hex(0x123456), 0));
  EXPECT_TRUE(IsColour(surfacePixel(png, 300, 200), at(300, 200), 0));
  SDL_FreeSurface(png);
  std::filesystem::remove(path);
  // A path that cannot be written is reported by the return value.
  EXPECT_FALSE(driver.savePng("/nonexistent-folder/frame.png"));
}

TEST_F(DrawTest, ResizedWindowDrawsAtTheNewSize) {
  // Only the window changes; the GUI layer keeps its 400 x 400 units and is stretched to fit. A
  // GUI height of 200 becomes 200 * 300 / 400 = 150 pixels, which separates the reads at 140 and
  // 160.
  driver.resize(200, 300);
  drawGui(
      [](Canvas& c) { c.rect(0, 0, 400, 200, colours::red); });  // the upper half of the GUI layer
  SDL_Surface* f = driver.frame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->w, 200);
  EXPECT_EQ(f->h, 300);
  EXPECT_TRUE(IsColour(surfacePixel(f, 190, 140), colours::red));
  EXPECT_TRUE(IsColour(surfacePixel(f, 190, 160), colours::black));
  SDL_FreeSurface(f);
}

// The sprite table: entries, faults, run-time pictures.
TEST_F(DrawTest, SpriteTableKeepsGoodEntriesAndNamesFaults) {
  const auto dir = game.assetsDir() + "/engine";
  // One faulty entry makes the call return false, yet the good entries of the same text are kept.
  // The result thus says whether all was well, not whether anything was loaded.
  const bool ok = game.sprites().loadTableText(R"({
      "t_good": {"file": "square.svg", "origin": [8, 4], "width": 32, "height": 16},
      "t_sheet": {"file": "star.svg", "frames": 4, "columns": 2},
      "t_many": {"files": ["square.svg", "mask.svg"]},
      "t_missing": {"file": "no-such.svg"},
      "t_nofile": {"frames": 2},
      "t_badorigin": {"file": "square.svg", "origin": "left"}
    })",
                                               dir);
  EXPECT_FALSE(ok);
  struct Case {
    const char* name;
    bool present;
    double w, h, ox, oy;
    int frames;
  };
  // The given width and height replace the square's own 64 x 64 in t_good. In t_sheet four frames
  // in two columns make two rows, and the size is that of one frame. In t_many each listed file is
  // a frame.
  const Case cases[] = {{"t_good", true, 32, 16, 8, 4, 1},  {"t_sheet", true, 128, 32, 0, 0, 4},
                        {"t_many", true, 64, 64, 0, 0, 2},  {"t_missing", false, 0, 0, 0, 0, 0},
                        {"t_nofile", false, 0, 0, 0, 0, 0}, {"t_badorigin", false, 0, 0, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SpriteInfo* i = game.sprites().info(c.name);
    // Absent entries must give a null pointer, and the check below then skips the fields, which
    // cannot be read through it.
    ASSERT_EQ(i != nullptr, c.present);
    if (!i) continue;
    EXPECT_EQ(i->width, c.w);
    EXPECT_EQ(i->height, c.h);
    EXPECT_EQ(i->originX, c.ox);
    EXPECT_EQ(i->originY, c.oy);
    EXPECT_EQ(i->frames, c.frames);
    EXPECT_TRUE(i->native);
  }
  // Valid JSON that is no object is refused just like text that is no JSON at all.
  EXPECT_FALSE(game.sprites().loadTableText("[1, 2]", dir));
  EXPECT_FALSE(game.sprites().loadTableText("{not json", dir));
}

TEST_F(DrawTest, RunTimePicturesAreNotNativeAndCanBeFreed) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 20, 10, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 0, 255, 0, 255));
  EXPECT_TRUE(game.sprites().addSurface("photo", s, 10, 5));
  EXPECT_FALSE(game.sprites().addSurface("engine_tile", s))
      << "a built-in picture is never replaced";
  // Freed before the picture is first drawn, so the sprite table must not depend on the caller's
  // surface after addSurface returns. The caller keeps ownership, also when the call is refused.
  SDL_FreeSurface(s);
  EXPECT_TRUE(game.sprites().has("photo"));
  EXPECT_FALSE(game.sprites().isNative("photo"));
  EXPECT_TRUE(game.sprites().isNative("engine_tile"));
  EXPECT_FALSE(game.sprites().isNative("nothing"));
  drawGui([](Canvas& c) { c.sprite("photo", 0, 100, 100, 2, 2); });
  // The origin scales with the picture: 20 x 10 at scale 2 is 40 x 20, with its origin at (20,
  // 10). It covers 80 to 120 across and 90 to 110 down, so x = 81 is on it and x = 79 is not.
  EXPECT_TRUE(IsColour(at(81, 91), Colour::rgb(0, 255, 0)));
  EXPECT_TRUE(IsColour(at(79, 91), colours::black));
  // Built-in pictures can be neither replaced nor removed; only those added at run time can be
  // freed.
  EXPECT_FALSE(game.sprites().remove("engine_tile"));
  EXPECT_TRUE(game.sprites().remove("photo"));
  EXPECT_FALSE(game.sprites().has("photo"));
  drawGui([](Canvas& c) { c.sprite("photo", 0, 100, 100, 2, 2); });  // unknown: draws nothing
  EXPECT_TRUE(IsColour(at(100, 100), colours::black));
  // Bytes that do not decode are refused and leave no entry under the name.
  EXPECT_FALSE(game.sprites().addImageBytes("junk", "not a picture"));
  EXPECT_FALSE(game.sprites().has("junk"));
}

TEST_F(DrawTest, FrameSurfaceIsOneFrameAtTheAskedSize) {
  SDL_Surface* f = game.sprites().frameSurface("engine_star", 2, 50, 40);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->w, 50);
  EXPECT_EQ(f->h, 40);
  // Frame 2 has the third fill colour, and the middle of a 50 x 40 surface is (25, 20). The corner
  // read next must be transparent, so the area around the star is not filled in.
  EXPECT_TRUE(IsColour(surfacePixel(f, 25, 20), Colour::hex(0x4be93c), 20));
  EXPECT_EQ(surfacePixel(f, 1, 1).a, 0);
  SDL_FreeSurface(f);
  EXPECT_EQ(game.sprites().frameSurface("nothing", 0), nullptr);
  // 1 << 20 is a height of 1048576 pixels; such a request gets a null pointer like an unknown name
  // does.
  EXPECT_EQ(game.sprites().frameSurface("engine_star", 0, 50, 1 << 20), nullptr)
      << "no absurd sizes";
}

TEST_F(DrawTest, EntityDrawsItsOwnSpriteAndKnowsItsBox) {
  auto& e = game.createAt<Entity>(100, 100);
  e.sprite = "engine_tile";
  e.scaleX = 0.5;
  // The box follows scale and origin: the tile is 100 * 0.5 = 50 wide with its origin 25 from the
  // left, so x is 100 - 25 = 75. Its height stays 200 with the origin at 100, so y is 0.
  const Rect b = e.bounds();
  EXPECT_DOUBLE_EQ(b.x, 75);
  EXPECT_DOUBLE_EQ(b.y, 0);
  EXPECT_DOUBLE_EQ(b.w, 50);
  EXPECT_DOUBLE_EQ(b.h, 200);
  // The painter has no function set in this test, so what appears comes from the entity's own
  // drawing.
  driver.step();
  EXPECT_GT(at(100, 40).r, 200);
  e.visible = false;
  driver.step();
  EXPECT_TRUE(IsColour(at(100, 40), colours::black));
}

}  // namespace

namespace {

// Every folder of the assets keeps its own table; fonts fall back to the ones found at configure
// time.
TEST(AssetsFolder, TablesOfEveryFolderAreLoaded) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder. Anything left under that name is removed first, because copy_file fails when its
  // target exists.
  const fs::path dir = fs::temp_directory_path() / ("engine_assets_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "alpha");
  fs::create_directories(dir / "beta");
  const fs::path square = fs::path(DOMINOES_SOURCE_DIR) / "assets/engine/square.svg";
  fs::copy_file(square, dir / "alpha/a.svg");
  fs::copy_file(square, dir / "beta/b.svg");
  // ASSERT leaves only this lambda, not the test; it still keeps fputs and fclose from being given
  // a null file.
  auto write = [](const fs::path& p, const std::string& text) {
    FILE* f = std::fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  };
  write(dir / "alpha/sprites.json", R"({"alpha_pic": {"file": "a.svg"}})");
  write(dir / "beta/sprites.json",
        R"({"beta_pic": {"file": "b.svg", "width": 10, "height": 20}, "broken": 3})");
  {
    GameOptions o = headlessOptions(64, 64);
    o.assetsDir = dir.string();
    o.audio = false;
    // Lives in an inner block, so the game is gone before its assets folder is deleted.
    Game game(o);
    // The faulty entry "broken" must not keep the game from starting.
    ASSERT_TRUE(game.ok()) << game.error();
    EXPECT_TRUE(game.sprites().isNative("alpha_pic"));
    ASSERT_TRUE(game.sprites().has("beta_pic"));
    EXPECT_EQ(game.sprites().info("beta_pic")->width, 10);
    // The value 3 is no object, so this entry is dropped while beta_pic from the same table stays.
    EXPECT_FALSE(game.sprites().has("broken"));
    EXPECT_FALSE(game.sprites().has("engine_tile")) << "only this folder's tables";
    // The temporary folder holds no fonts, so a positive width shows that the fallback found one.
    EXPECT_GT(game.text().width("Ход", Font::Normal), 0) << "fonts from the configured paths";
  }
  fs::remove_all(dir);
}

}  // namespace
