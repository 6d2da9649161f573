// Text with the two fonts (Cyrillic), measuring, wrapping, alignment, and digit fonts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/headless.h"

using namespace engine;

namespace {

// Lets a test draw from inside the frame's GUI pass, where a Canvas is at hand. gui is tested
// first because calling an empty std::function throws.
struct Painter : Entity {
  std::function<void(Canvas&)> gui;
  void onDrawGui(Canvas& c) override {
    if (gui) gui(c);
  }
};

// The box of pixels that are not background, in a region.
struct Ink {
  // The starting values lie outside any frame, so the first inked pixel replaces all four bounds.
  // With no ink, count stays 0 and the maxima stay at -1.
  int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1, count = 0;
};

struct TextTest : ::testing::Test {
  Game game{headlessOptions(800, 400)};
  TestDriver driver{game};
  Painter* painter = nullptr;
  void SetUp() override {
    ASSERT_TRUE(game.ok()) << game.error();
    // The GUI gets the same 800 by 400 as the headless game, so positions given to text() can be
    // compared directly with pixels of the frame.
    game.setGuiSize(800, 400);
    painter = &game.create<Painter>();
  }
  // Hands f to the painter, runs one frame and scans the picture. The callback stays in the
  // painter afterwards, and the tests' lambdas capture locals by reference, so set a new callback
  // before stepping again once those locals are gone.
  Ink draw(std::function<void(Canvas&)> f) {
    painter->gui = std::move(f);
    driver.step();
    Ink ink;
    // The caller owns the surface from frame() and must free it.
    SDL_Surface* s = driver.frame();
    for (int y = 0; y < s->h; ++y)
      for (int x = 0; x < s->w; ++x) {
        const Colour c = surfacePixel(s, x, y);
        // The three channels add up to 765 at most. Above 200 keeps full red (255) as ink while
        // the faintest smoothed edges drop out.
        if (c.r + c.g + c.b > 200) {
          ++ink.count;
          ink.minX = std::min(ink.minX, x);
          ink.maxX = std::max(ink.maxX, x);
          ink.minY = std::min(ink.minY, y);
          ink.maxY = std::max(ink.maxY, y);
        }
      }
    SDL_FreeSurface(s);
    return ink;
  }
};

TEST_F(TextTest, CyrillicTextDrawsInBothFonts) {
  for (Font f : {Font::Normal, Font::Large}) {
    TextStyle st;
    st.font = f;
    const Ink ink = draw([&](Canvas& c) { c.text("Домино: ваш ход", 20, 20, st); });
    EXPECT_GT(ink.count, 300) << "glyphs were drawn";
    const double w = game.text().width("Домино: ваш ход", f);
    EXPECT_NEAR(ink.maxX - ink.minX, w, w * 0.08) << "the ink is as wide as measured";
    EXPECT_GE(ink.minX, 20);
  }
}

TEST_F(TextTest, WidthsGrowWithTextFontAndScale) {
  Text& t = game.text();
  const std::string s = "Ход игрока";
  EXPECT_EQ(t.width("", Font::Normal), 0);
  EXPECT_GT(t.width(s, Font::Large), t.width(s, Font::Normal) * 1.3);
  // Scaling must multiply the measured width exactly; rounding from measuring at another font size
  // would break layouts computed at scale 1.
  EXPECT_DOUBLE_EQ(t.width(s, Font::Normal, 2), t.width(s, Font::Normal) * 2);
  EXPECT_GT(t.width(s + "!", Font::Normal), t.width(s, Font::Normal));
  // Measured by characters, not bytes: a Cyrillic letter is two bytes but about one letter wide.
  EXPECT_NEAR(t.width("ДДДД", Font::Normal), 4 * t.width("Д", Font::Normal),
              t.width("Д", Font::Normal) * 0.3);
}

TEST_F(TextTest, WrappingBreaksAtSpacesAndLongWords) {
  Text& t = game.text();
  const double word = t.width("слово", Font::Normal);
  struct Case {
    const char* what;
    std::string text;
    // Given in widths of the test word, so the cases do not depend on the font's metrics; -1 turns
    // wrapping off. At 1.2 words a second word cannot fit; at 2.6 two words and their space fit
    // but three do not.
    double wrap;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"no wrap", "слово слово слово", -1, {"слово слово слово"}},
      {"fits", "слово слово", 10 * word, {"слово слово"}},
      {"one word a line", "слово слово слово", word * 1.2, {"слово", "слово", "слово"}},
      {"two a line", "слово слово слово", word * 2.6, {"слово слово", "слово"}},
      {"line feeds kept", "а\nб\n\nв", -1, {"а", "б", "", "в"}},
      {"long word broken", "слово", word * 0.55, {"сл", "ов", "о"}},
      {"empty", "", 100, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = t.lines(c.text, Font::Normal, 1, c.wrap);
    // Made a std::string because comparing two const char* would compare addresses.
    if (std::string(c.what) == "long word broken") {
      // Where it breaks depends on letter widths; each piece fits and nothing is lost.
      std::string joined;
      for (const auto& l : got) {
        EXPECT_LE(t.width(l, Font::Normal), c.wrap);
        joined += l;
      }
      EXPECT_EQ(joined, c.text);
      // A limit of 0.55 of the word cannot hold it whole, so at least two pieces must come back.
      EXPECT_GE(got.size(), 2u);
    } else {
      EXPECT_EQ(got, c.lines);
    }
  }
}

TEST_F(TextTest, MeasureUsesLineHeight) {
  TextStyle st;
  // Room for one word a line, so the three words give three lines: a height of 3 * 44 = 132 and
  // the width of a single word, without the space at the break.
  st.wrapWidth = game.text().width("слово", Font::Normal) * 1.2;
  st.lineHeight = 44;
  const Point m = game.text().measure("слово слово слово", st);
  EXPECT_DOUBLE_EQ(m.y, 3 * 44);
  EXPECT_NEAR(m.x, game.text().width("слово", Font::Normal), 1e-9);
  const Ink ink = draw([&](Canvas& c) { c.text("слово слово слово", 20, 20, st); });
  // From the top of the first line to the bottom of the third is two line steps, 88, plus about
  // one glyph height. The tolerance accepts 104 to 132.
  EXPECT_NEAR(ink.maxY - ink.minY, 2 * 44 + 30, 14) << "three lines 44 apart";
}

TEST_F(TextTest, AlignmentPlacesTheBlockAroundTheAnchor) {
  struct Case {
    HAlign h;
    VAlign v;
    double cx, cy;  // expected centre of the ink relative to the anchor, in text sizes
  };
  // Left and Top put the block's corner on the anchor, so its centre lies half the text width to
  // the right and half the line height, 25, below. Right and Bottom mirror that, and Center and
  // Middle give 0.
  const Case cases[] = {{HAlign::Left, VAlign::Top, 0.5, 0.5},
                        {HAlign::Center, VAlign::Middle, 0, 0},
                        {HAlign::Right, VAlign::Bottom, -0.5, -0.5},
                        {HAlign::Center, VAlign::Top, 0, 0.5}};
  const std::string s = "ШШШШ";
  for (const auto& c : cases) {
    TextStyle st;
    st.halign = c.h;
    st.valign = c.v;
    st.lineHeight = 50;
    const Ink ink = draw([&](Canvas& cv) { cv.text(s, 300, 200, st); });
    const double w = game.text().width(s, Font::Normal);
    EXPECT_NEAR((ink.minX + ink.maxX) / 2.0 - 300, c.cx * w, 6) << int(c.h) << int(c.v);
    EXPECT_NEAR((ink.minY + ink.maxY) / 2.0 - 200, c.cy * 50, 8) << int(c.h) << int(c.v);
  }
}

TEST_F(TextTest, ColourAndScaleApply) {
  TextStyle st;
  st.colour = Colour::rgb(255, 0, 0);
  st.scale = 2;
  const Ink big = draw([&](Canvas& c) { c.text("ЖЖ", 10, 10, st); });
  // No step in between, so this is the same picture that draw() has just measured.
  SDL_Surface* s = driver.frame();
  // red needs one strong pixel almost without green or blue; other catches a glyph left untinted.
  // Dim red edge pixels set neither.
  bool red = false, other = false;
  for (int y = big.minY; y <= big.maxY; ++y)
    for (int x = big.minX; x <= big.maxX; ++x) {
      const Colour px = surfacePixel(s, x, y);
      if (px.r > 200) red = red || (px.g < 30 && px.b < 30);
      if (px.g > 100 || px.b > 100) other = true;
    }
  SDL_FreeSurface(s);
  EXPECT_TRUE(red);
  EXPECT_FALSE(other);
  st.scale = 1;
  const Ink small = draw([&](Canvas& c) { c.text("ЖЖ", 10, 10, st); });
  EXPECT_NEAR(big.maxX - big.minX, 2 * (small.maxX - small.minX), 6);
}

TEST_F(TextTest, DrawnLinesAreCached) {
  TextStyle st;
  draw([&](Canvas& c) { c.text("один\nдва", 10, 10, st); });
  // Taken after both lines were drawn once. The same text must then add nothing and one new line
  // exactly one entry, which also shows that the older lines are kept.
  const auto n = game.text().cachedLines();
  draw([&](Canvas& c) { c.text("один\nдва", 10, 10, st); });
  EXPECT_EQ(game.text().cachedLines(), n);
  draw([&](Canvas& c) { c.text("три", 10, 10, st); });
  EXPECT_EQ(game.text().cachedLines(), n + 1);
}

TEST_F(TextTest, ZoomingTextKeepsDrawing) {
  // A title growing over 80 frames asks for 80 sizes of the font; faces are reopened as needed.
  TextStyle st;
  st.font = Font::Large;
  for (int i = 1; i <= 80; ++i) {
    // Runs from 0.025 up to 2, so very small sizes are drawn too. The draw at scale 1 afterwards
    // shows that the right size comes back after all the others.
    st.scale = i / 40.0;
    draw([&](Canvas& c) { c.text("Ход", 10, 10, st); });
  }
  st.scale = 1;
  const Ink ink = draw([&](Canvas& c) { c.text("Ход", 10, 10, st); });
  EXPECT_NEAR(ink.maxX - ink.minX, game.text().width("Ход", Font::Large), 8);
  EXPECT_GT(game.text().width("Ход", Font::Large), 0);
}

TEST_F(TextTest, DigitFontDrawsKnownCharactersOnly) {
  DigitFont font{"engine_digits", "0123456789", 4};
  Canvas* none = nullptr;
  (void)none;
  double w123 = 0, wMixed = 0;
  // digitsWidth belongs to Canvas, so it is called inside the callback and its results leave
  // through the captured variables.
  const Ink ink = draw([&](Canvas& c) {
    w123 = c.digitsWidth(font, "123");
    wMixed = c.digitsWidth(font, "1a2-3");
    c.digits(font, "808", 300, 200, HAlign::Center, VAlign::Middle);  // ink symmetric in each cell
  });
  // Cells are 40 wide and the font's gap of 4 goes between digits only: 120 + 8 = 128. Skipped
  // characters in "1a2-3" add neither a cell nor a gap.
  EXPECT_DOUBLE_EQ(w123, 3 * 40 + 2 * 4);
  EXPECT_DOUBLE_EQ(wMixed, w123) << "unknown characters take no room";
  EXPECT_GT(ink.count, 200);
  EXPECT_NEAR((ink.minX + ink.maxX) / 2.0, 300, 4);
  EXPECT_NEAR((ink.minY + ink.maxY) / 2.0, 200, 4);
  // The frame is the character's index in the font's string, so the string's order must match the
  // sprite's frames.
  EXPECT_EQ(font.frameOf('7'), 7);
  EXPECT_EQ(font.frameOf('x'), -1);
  // "8" lights every segment, "1" only two: more ink.
  const Ink eight = draw([&](Canvas& c) { c.digits(font, "8", 10, 10); });
  const Ink one = draw([&](Canvas& c) { c.digits(font, "1", 10, 10); });
  EXPECT_GT(eight.count, 2 * one.count);
}

}  // namespace
