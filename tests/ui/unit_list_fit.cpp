/*
 * Checks the arithmetic that scales and places a row of items, and the scroll range of a list,
 * without drawing anything. ListFit turns an item count into targets, which listScaler_ease()
 * approaches frame by frame. ScrollFit works in a similar order: layout() sets the travel,
 * moveTo() clamps a target to it, and ease() brings the shown position there.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ui/list_fit.h"
#include "ui/scroll_fit.h"

namespace {

TEST(ListFit, ScaleIsCappedAndAlwaysFits) {
  struct Case {
    int n;
    double long_, step, sep, cap, want;
  };
  // A row needs a gap before, between and after its items: seven items take 10 * 8 + 100 * 7 =
  // 780. The scale is the available length over that, limited by the cap.
  const Case cases[] = {
      {7, 720, 100, 10, 0.5, 0.5},            // 720 / 780 = 0.92, capped
      {7, 720, 100, 10, 2.0, 720.0 / 780},    // uncapped
      {20, 720, 100, 10, 0.5, 720.0 / 2210},  // about 0.326
      {1, 1080, 200, 10, 0.5, 0.5},
  };
  for (const auto& c : cases) {
    ui::ListFit f;
    f.long_ = c.long_, f.step = c.step, f.sep = c.sep, f.maxSprScale = c.cap, f.offset = 0;
    auto t = f.targets(c.n);
    ASSERT_EQ(static_cast<int>(t.size()), c.n);
    EXPECT_NEAR(t[0].scale, c.want, 1e-12) << c.n;
    double used = (c.sep * (c.n + 1) + c.step * c.n) * t[0].scale;
    EXPECT_LE(used, c.long_ + 1e-9);
  }
  EXPECT_NEAR(ui::ListFit::scaleFor(20, 720, 100, 10, 0.5), 0.3258, 1e-4);
}

TEST(ListFit, OffsetsPlaceTheRowForwardCentredOrBackward) {
  ui::ListFit f;
  f.x = 500, f.y = 300, f.long_ = 1000, f.step = 100, f.sep = 10, f.maxSprScale = 1;
  // n = 3 at scale 1: real length 340.
  struct Case {
    int offset;
    double origin;
    double want[3];
  };
  // Items are 110 apart. Centred, the row starts at 500 - 340 / 2 = 330; adding the gap of 10 and
  // the origin of 50 puts the first item at 390. Offset 2 mirrors the row, starting at 500 - 10
  // and going down.
  const Case cases[] = {
      {0, 0, {510, 620, 730}},
      {0, 50, {560, 670, 780}},  // image origin at its centre
      {1, 50, {390, 500, 610}},  // centred on the anchor
      {2, 0, {490, 380, 270}},
  };
  for (const auto& c : cases) {
    f.offset = c.offset, f.origin = c.origin;
    auto t = f.targets(3);
    ASSERT_EQ(t.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(t[i].x, c.want[i]) << "offset " << c.offset << " item " << i;
      EXPECT_DOUBLE_EQ(t[i].y, 300);
    }
  }
  f.horizontal = false, f.offset = 0, f.origin = 0;
  auto v = f.targets(2);
  EXPECT_DOUBLE_EQ(v[1].x, 500);
  EXPECT_DOUBLE_EQ(v[1].y, 300 + 120);
  EXPECT_TRUE(f.targets(0).empty());
}

TEST(ListFit, NewItemAppearsInPlaceAndGrowsWhileOthersSlide) {
  ui::ListFit::Target to{300, 400, 0.5};
  ui::ListItemState fresh{0, 0, 0};
  EXPECT_TRUE(ui::listScaler_ease(fresh, to, 10));
  EXPECT_EQ(fresh.x, 300);
  EXPECT_EQ(fresh.y, 400);
  // One tenth of the way from 0 to 0.5.
  EXPECT_NEAR(fresh.scale, 0.05, 1e-12);
  int frames = 1;
  while (ui::listScaler_ease(fresh, to, 10)) ++frames;
  // Closing a tenth of the gap each frame would only come near the target, so exact equality
  // requires a final snap, which is also what lets these loops end.
  EXPECT_EQ(fresh.scale, 0.5);
  EXPECT_LT(frames, 40);

  ui::ListItemState old{200, 400, 0.5};  // same line: slides, does not jump
  EXPECT_TRUE(ui::listScaler_ease(old, to, 10));
  EXPECT_DOUBLE_EQ(old.x, 210);
  while (ui::listScaler_ease(old, to, 10)) {
  }
  EXPECT_EQ(old.x, 300);
}

TEST(ScrollFit, TravelClampsAndFittingRowsNeverScroll) {
  struct Case {
    int rows;
    double step, sep, heigth, ask, wantStep, wantLength, wantTravel, wantPos;
  };
  // Each row takes 110 + 3 = 113 and the last has no gap after it, so four rows measure 452 - 3 =
  // 449 and can travel 449 - 300 = 149. Travel may be negative, yet the position still clamps to
  // 0. A NaN target must give 0 too, although it fails every ordinary comparison.
  const Case cases[] = {
      {4, 110, 3, 300, 500, 113, 449, 149, 149},
      {4, 110, 3, 300, -20, 113, 449, 149, 0},
      {4, 110, 3, 300, 70, 113, 449, 149, 70},
      {2, 110, 3, 300, 50, 113, 223, -77, 0},  // rows fit: every target clamps to 0
      {0, 110, 3, 300, 50, 113, -3, -303, 0},
      {4, 110, 3, 300, std::nan(""), 113, 449, 149, 0},
  };
  for (const auto& c : cases) {
    ui::ScrollFit s;
    s.Holder_step = c.step, s.sep = c.sep, s.heigth = c.heigth, s.width = 490;
    s.layout(c.rows);
    EXPECT_EQ(s.Step, c.wantStep);
    EXPECT_EQ(s.length, c.wantLength);
    EXPECT_EQ(s.move_lenght, c.wantTravel);
    s.moveTo(c.ask);
    EXPECT_EQ(s.pixels, c.wantPos) << c.rows << " rows, ask " << c.ask;
  }
}

TEST(ScrollFit, HorizontalListTravelsAgainstItsWidth) {
  ui::ScrollFit s;
  s.vertical = false, s.Holder_step = 100, s.sep = 0, s.width = 250, s.heigth = 900;
  s.layout(5);
  // 500 - 250; measured against heigth it would be -400 and the list could not scroll.
  EXPECT_EQ(s.move_lenght, 250);
}

TEST(ScrollFit, ShownPositionEasesAndSettles) {
  ui::ScrollFit s;
  s.Holder_step = 110, s.sep = 3, s.heigth = 300;
  s.layout(10);
  // Ten rows can travel 827, so 150 is kept unclamped. pixels holds this target while
  // pixels_transfer is the position that ease() moves.
  s.moveTo(150);
  EXPECT_TRUE(s.ease());
  EXPECT_DOUBLE_EQ(s.pixels_transfer, 20);
  int frames = 1;
  while (s.ease()) ++frames;
  EXPECT_NEAR(s.pixels_transfer, 150, 0.2);
  EXPECT_GT(frames, 10);
  EXPECT_FALSE(s.ease());
}

}  // namespace
