/*
 * Checks ViewFit as plain arithmetic, with no game or window. Each test sets a mode and its
 * inputs, then calls refresh() with the display and content sizes. That call computes W and H from
 * the display aspect first and the offsets from them afterwards, so left() and top() are
 * meaningful only after it has succeeded.
 */
#include <gtest/gtest.h>

#include "ui/view_fit.h"

namespace {

TEST(ViewFit, ModesSizeTheViewForTheDisplayAspect) {
  struct Case {
    const char* mode;
    double W, H, fixed_value;  // W x H only matter for safeZone
    double dispW, dispH;
    double wantW, wantH;
  };
  // With display aspect k, a safe zone gets the larger of W and H * k as its width, and that width
  // over k as its height. On the square display k is 1, so 1080 x 1920 becomes 1920 x 1920. Where
  // one side is fixed, the other follows: roomW gives 1080 / 0.5 = 2160.
  const Case cases[] = {
      {"safeZone", 400, 400, 0, 500, 1000, 400, 800},
      {"safeZone", 300, 100, 0, 500, 1000, 300, 600},
      {"safeZone", 100, 300, 0, 500, 1000, 150, 300},
      {"safeZone", 1080, 1920, 0, 540, 960, 1080, 1920},    // same aspect: exact
      {"safeZone", 1080, 1920, 0, 1000, 1000, 1920, 1920},  // square window: wider view
      {"customW", 0, 0, 500, 500, 1000, 500, 1000},
      {"customH", 0, 0, 500, 500, 1000, 250, 500},
      {"roomW", 0, 0, 1, 500, 1000, 1080, 2160},
      {"roomH", 0, 0, 1, 500, 1000, 960, 1920},
  };
  for (const auto& c : cases) {
    ui::ViewFit v;
    v.fixed = c.mode;
    v.W = c.W, v.H = c.H, v.fixed_value = c.fixed_value;
    ASSERT_TRUE(v.refresh(c.dispW, c.dispH, 1080, 1920)) << c.mode;
    EXPECT_DOUBLE_EQ(v.W, c.wantW) << c.mode << " " << c.W << "x" << c.H;
    EXPECT_DOUBLE_EQ(v.H, c.wantH) << c.mode << " " << c.W << "x" << c.H;
    EXPECT_DOUBLE_EQ(v.K_WH, c.dispW / c.dispH);
  }
}

TEST(ViewFit, RoomModesTakeTheContentSizeAsFixedValue) {
  ui::ViewFit v;
  // Both room modes overwrite fixed_value, so whatever it held before has no effect on the result.
  v.fixed = "roomW";
  v.refresh(500, 1000, 1080, 1920);
  EXPECT_EQ(v.fixed_value, 1080);
  v.fixed = "roomH";
  v.refresh(500, 1000, 1080, 1920);
  EXPECT_EQ(v.fixed_value, 1920);
}

TEST(ViewFit, AlignmentCodesPlaceTheAnchor) {
  // alignH + 3 * alignV -> offsets as fractions of -W and -H.
  struct Case {
    int h, v;
    double fx, fy;
  };
  // The display is 400 x 800 and the width is fixed at 400, so the view is exactly 400 x 800. Code
  // 1 shifts it by half its size and code 2 by all of it: centred on x = 100 it starts at -100.
  const Case cases[] = {{0, 0, 0, 0},  {1, 0, .5, 0}, {2, 0, 1, 0},  {0, 1, 0, .5}, {1, 1, .5, .5},
                        {2, 1, 1, .5}, {0, 2, 0, 1},  {1, 2, .5, 1}, {2, 2, 1, 1}};
  for (const auto& c : cases) {
    ui::ViewFit v;
    v.fixed = "customW";
    v.fixed_value = 400;
    v.x = 100, v.y = 50, v.alignH = c.h, v.alignV = c.v;
    ASSERT_TRUE(v.refresh(400, 800, 1080, 1920));
    EXPECT_DOUBLE_EQ(v.offsetX, -400 * c.fx) << c.h + 3 * c.v;
    EXPECT_DOUBLE_EQ(v.offsetY, -800 * c.fy) << c.h + 3 * c.v;
    EXPECT_DOUBLE_EQ(v.left(), 100 - 400 * c.fx);
    EXPECT_DOUBLE_EQ(v.top(), 50 - 800 * c.fy);
  }
}

TEST(ViewFit, SafeZoneCentredOnTheAnchor) {
  ui::ViewFit v;
  v.fixed = "safeZone";
  v.x = 540, v.y = 960, v.alignH = 1, v.alignV = 1, v.W = 400, v.H = 400;
  ASSERT_TRUE(v.refresh(500, 1000, 1080, 1920));
  EXPECT_DOUBLE_EQ(v.left(), 340);
  EXPECT_DOUBLE_EQ(v.top(), 560);
}

TEST(ViewFit, UnknownModeLeavesTheViewAsItWas) {
  ui::ViewFit v;
  v.fixed = "customW";
  v.fixed_value = 500;
  ASSERT_TRUE(v.refresh(500, 1000, 1080, 1920));
  v.fixed = "bogus";
  // The aspect is swapped for this call, so a size that was wrongly recomputed would show.
  EXPECT_FALSE(v.refresh(1000, 500, 1080, 1920));
  EXPECT_DOUBLE_EQ(v.W, 500);
  EXPECT_DOUBLE_EQ(v.H, 1000);
}

TEST(ViewFit, ResizeKeepsTheWholeSafeZoneVisibleEachTime) {
  // Fitting the same area again after each window size grows the view in one
  // direction only; the area itself never shrinks.
  ui::ViewFit v;
  v.fixed = "safeZone";
  v.alignH = v.alignV = 1;
  v.W = 1080, v.H = 1920;
  // refresh() overwrites W and H, yet the requested area has to be remembered apart from them.
  // After 1200 x 600 the view is 3840 x 1920; fitting that result to 300 x 900 would give a height
  // of 11520, whereas the original area gives 1080 x 3240.
  const double sizes[][2] = {{540, 960}, {1200, 600}, {300, 900}, {540, 960}};
  for (auto& s : sizes) {
    ASSERT_TRUE(v.refresh(s[0], s[1], 1080, 1920));
    EXPECT_GE(v.W, 1080 - 1e-9);
    EXPECT_GE(v.H, 1920 - 1e-9);
    EXPECT_NEAR(v.W / v.H, s[0] / s[1], 1e-9);
    // Exact comparison is intended: the side that does not grow must be the requested number
    // itself, not a rounded product.
    EXPECT_TRUE(v.W == 1080 || v.H == 1920);
  }
}

}  // namespace
