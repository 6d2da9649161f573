/*
 * Tests the scrolling lists and the row that scales its items to fit. A list keeps a target
 * position, which drags and Scroll_moveToPixels change at once within its travel, and a shown
 * position that eases towards it with the rows trailing behind. The tests therefore read the
 * target straight away but let frames pass before comparing where rows stand. The item row works
 * in a similar way: a refresh sets target places and scales, and refresh_on stays set until the
 * items have reached them.
 */
#include <cmath>
#include <vector>

#include "kit_fixture.h"
#include "ui/list_scaler.h"
#include "ui/popup.h"
#include "ui/scroll.h"

namespace {

using kit_test::KitTest;

// A row that paints its whole box in one colour.
class SolidRow : public Scroll_holder_GUI {
 public:
  // As wide as the test lists and 110 high, so a gap of 3 units shows between rows that are 113
  // apart.
  void drawRow(engine::Canvas& c, double x, double y) override {
    c.rect(x, y, x + 300, y + 110, engine::colours::red);
  }
};

class ScrollTest : public KitTest {
 protected:
  // Each row takes 110 units plus a gap of 3, and the rectangle is 300 wide. With the defaults it
  // covers x 100 to 400 and, at a height of 300, y 200 to 500.
  Scroll_GUI& makeList(int rows, double height, double left = 100, double top = 200) {
    std::vector<engine::Ref<Scroll_parent_GUI>> list;
    for (int i = 0; i < rows; ++i) list.push_back(&game->create<SolidRow>());
    return Scroll_create_GUI(*game, left, top, 0, 300, height, std::move(list), "V", 110, 3);
  }
  void settle() {
    drv->step(120);  // easing of the list and its rows
  }
  double rowY(Scroll_GUI& s, int i) { return s.list[i]->y; }
};

TEST_F(ScrollTest, LayoutTravelAndClamping) {
  Scroll_GUI& s = makeList(4, 300);
  EXPECT_EQ(s.Step, 113);
  // Four steps of 113 less the gap after the last row make 449; the rectangle shows 300 of it,
  // which leaves 149 to travel.
  EXPECT_EQ(s.length, 449);
  EXPECT_EQ(s.move_lenght, 149);
  struct Case {
    double ask, want;
  };
  for (Case c : {Case{500, 149}, Case{-10, 0}, Case{60, 60}}) {
    Scroll_moveToPixels(s, c.ask);
    EXPECT_EQ(Scroll_getPos(s), c.want) << c.ask;
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s.list[i]->ind, i);
    EXPECT_EQ(s.list[i]->owner.get(), &s);
    // One less than the list's own depth for each row; sub-rows go one further below their row.
    EXPECT_EQ(s.list[i]->depth, s.depth - 1);
  }
}

TEST_F(ScrollTest, RowsFittingTheRectangleNeverScroll) {
  Scroll_GUI& s = makeList(2, 300);
  // Two rows need 223 of the 300 units, so there is no travel and each request ends at 0.
  Scroll_moveToPixels(s, 100);
  EXPECT_EQ(Scroll_getPos(s), 0);
  drv->touchDownGui(200, 400);
  drv->step();
  drv->touchMoveGui(200, 300);
  drv->step();
  drv->touchUpGui(200, 300);
  settle();
  EXPECT_EQ(Scroll_getPos(s), 0);
  EXPECT_EQ(rowY(s, 1), 200 + 113);
}

TEST_F(ScrollTest, DragMovesRowsWithTheFingerAndEasesThere) {
  Scroll_GUI& s = makeList(10, 300);
  struct Case {
    const char* name;
    double from, to, want;
  };
  // The cases share one list and each starts where the last ended: 0 + 50 = 50, then 50 - 20 = 30,
  // then 30 - 180 clamps to 0. The last asks for 2280 and stops at 1130 - 3 - 300 = 827.
  for (Case c : {Case{"up by 50", 450, 400, 50}, Case{"down by 20", 400, 420, 30},
                 Case{"far down clamps at the top", 300, 480, 0},
                 Case{"far up clamps at the end", 480, 200 - 2000, 10 * 113 - 3 - 300}}) {
    drv->touchDownGui(200, c.from);
    drv->step();
    // In several moves, as a finger does.
    for (int k = 1; k <= 5; ++k) {
      drv->touchMoveGui(200, c.from + (c.to - c.from) * k / 5);
      drv->step();
    }
    drv->touchUpGui(200, c.to);
    drv->step();
    EXPECT_FALSE(s.pressed) << c.name;
    // The target is exact right after the release; the shown position and the rows are compared
    // only after settling, with some tolerance.
    EXPECT_NEAR(Scroll_getPos(s), c.want, 1e-9) << c.name;
    settle();
    EXPECT_NEAR(s.pixels_transfer, c.want, 0.2) << c.name;
    for (int i = 0; i < 10; ++i)
      EXPECT_NEAR(rowY(s, i), 200 + i * 113 - c.want, 0.5) << c.name << " row " << i;
  }
}

TEST_F(ScrollTest, PressOutsideTheRectangleOrUnderAPopupStartsNoDrag) {
  Scroll_GUI& s = makeList(10, 300);
  // Where the finger lands decides: the drag from 520 moves to 420, inside the rectangle, and
  // still must not scroll.
  for (double y : {150.0, 520.0}) {  // above and below the rectangle
    drv->touchDownGui(200, y);
    drv->step();
    drv->touchMoveGui(200, y - 100);
    drv->step();
    drv->touchUpGui(200, y - 100);
    drv->step();
    EXPECT_EQ(Scroll_getPos(s), 0) << y;
  }
  // The same kind of drag, now started inside the rectangle, so only the popup can be what stops
  // it.
  game->create<Popup_ok>();
  drv->touchDownGui(200, 450);
  drv->step();
  drv->touchMoveGui(200, 350);
  drv->step();
  drv->touchUpGui(200, 350);
  drv->step();
  EXPECT_EQ(Scroll_getPos(s), 0) << "a list behind a popup";
}

TEST_F(ScrollTest, ShownPositionEasesRatherThanJumps) {
  Scroll_GUI& s = makeList(10, 300);
  Scroll_moveToPixels(s, 300);
  drv->step();
  EXPECT_GT(s.pixels_transfer, 0);
  // After one frame the shown position has covered less than a third of the 300 asked for.
  EXPECT_LT(s.pixels_transfer, 100);
  const double first = rowY(s, 0);
  EXPECT_GT(first, 200 - 100) << "rows trail the list";
  settle();
  EXPECT_NEAR(rowY(s, 0), 200 - 300, 0.5);
}

TEST_F(ScrollTest, RefreshPlacesBrandNewRowsAtOnce) {
  Scroll_GUI& s = makeList(10, 300);
  Scroll_moveToPixels(s, 200);
  settle();
  // Kept so that the removal of an old row can be checked after its entity is gone.
  const int oldId = s.list[0].id();
  Scroll_freeRows(s.list);
  for (int i = 0; i < 6; ++i) s.list.push_back(&game->create<SolidRow>());
  Scroll_refresh(s);
  // Six rows leave 678 - 3 - 300 = 375 of travel, so the position of 200 can stay.
  EXPECT_EQ(s.move_lenght, 6 * 113 - 3 - 300);
  EXPECT_EQ(Scroll_getPos(s), 200) << "still within the shorter travel";
  // Checked without a step in between: new rows have no earlier place to ease from and must not
  // slide in.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(rowY(s, i), 200 + i * 113 - 200, 0.5) << i;
  drv->step();
  EXPECT_EQ(game->find(oldId), nullptr);
  // Fewer rows than the old position allows: the target clamps.
  Scroll_freeRows(s.list);
  for (int i = 0; i < 3; ++i) s.list.push_back(&game->create<SolidRow>());
  Scroll_refresh(s);
  // Three rows leave only 339 - 3 - 300 = 36 of travel.
  EXPECT_EQ(Scroll_getPos(s), 36);
}

TEST_F(ScrollTest, RowsAreCutOffAtTheRectangle) {
  makeList(10, 300);
  drv->step();
  // Row 2 covers y 426 to 536, so the point at 520 would be red if the rows were not cut at 500.
  // The point at x 50 lies left of the list.
  struct Case {
    double x, y;
    bool red;
  };
  // Rows fill y 200..500 inside; row 3 runs on to 539 and row 4 beyond, but are cut at 500.
  for (Case c : {Case{250, 260, true}, Case{250, 480, true}, Case{250, 520, false},
                 Case{250, 700, false}, Case{50, 260, false}}) {
    engine::Colour px = pixelAtGui(c.x, c.y);
    // Judged by thresholds, so small differences in the drawn colour do not matter.
    const bool red = px.r > 200 && px.g < 60 && px.b < 60;
    EXPECT_EQ(red, c.red) << c.x << "," << c.y;
  }
}

TEST_F(ScrollTest, SubRowsRideOnTheirRowAndGoWithIt) {
  std::vector<engine::Ref<Scroll_parent_GUI>> list;
  for (int i = 0; i < 5; ++i) list.push_back(&game->create<SolidRow>());
  Scroll_Item_GUI& item = game->create<Scroll_Item_GUI>();
  item.Xstart = 40;
  item.Ystart = 10;
  // Added before the list is created, so that creation already places the sub-row along with its
  // row.
  list[2]->list.push_back(&item);
  Scroll_GUI& s = Scroll_create_GUI(*game, 100, 200, 0, 300, 300, std::move(list), "V", 110, 3);
  EXPECT_EQ(item.x, 140);
  // 200 + 226 + 10 = 436: the list's top, two steps and the item's own offset.
  EXPECT_EQ(item.y, 200 + 2 * 113 + 10);
  EXPECT_EQ(item.depth, s.list[2]->depth - 1);
  Scroll_moveToPixels(s, 100);
  settle();
  EXPECT_NEAR(item.y, 200 + 2 * 113 + 10 - 100, 0.5);
  // Ydraw is measured from the list's top instead of the screen's, which is why the 200 is missing
  // here.
  EXPECT_NEAR(item.Ydraw, 2 * 113 + 10 - 100, 0.5);
  const int itemId = item.id();
  s.destroy();
  // Two frames, for the removal to pass from the list through its row to the sub-row.
  drv->step(2);
  EXPECT_EQ(game->find(itemId), nullptr);
}

TEST_F(ScrollTest, WorldListReadsTouchesThroughTheView) {
  // The view shows world x 1000.. on the left edge of the screen.
  game->view().x = 1000;
  std::vector<engine::Ref<Scroll_parent_GUI>> list;
  for (int i = 0; i < 4; ++i) list.push_back(&game->create<Scroll_holder>());
  Scroll& s = Scroll_create(*game, 1000 + 100, 200, 0, 200, 300, std::move(list), "H", 110, 3);
  // A horizontal list travels along its width: 449 less 200 is 249.
  EXPECT_EQ(s.move_lenght, 449 - 200);
  // Screen x 200 is world x 1200, inside the list's 1100 to 1300. Taken as a world position, 200
  // would miss the list.
  drv->touchDownGui(200, 300);
  drv->step();
  drv->touchMoveGui(150, 300);
  drv->step();
  drv->touchUpGui(150, 300);
  drv->step();
  EXPECT_NEAR(Scroll_getPos(s), 50, 1e-6);
}

// ---------------------------------------------------------------- list scaler

// A tile lying on its side: 400 along the row, origin at its centre.
class Item : public engine::Entity {
 public:
  void onCreate() override { sprite = "kit_tile"; }
};
// An item without a picture: origin at its left edge, as long as the step.
class Bare : public engine::Entity {};

class ListScalerTest : public KitTest {
 protected:
  std::vector<engine::Ref<engine::Entity>> items(int n, bool bare = false) {
    std::vector<engine::Ref<engine::Entity>> v;
    // The cast gives both branches of the choice a common pointer type.
    for (int i = 0; i < n; ++i)
      v.push_back(bare ? static_cast<engine::Entity*>(&game->create<Bare>())
                       : &game->create<Item>());
    return v;
  }
};

TEST_F(ListScalerTest, ScaleIsCappedAndRowsAlwaysFit) {
  struct Case {
    int n;
    double want;
  };
  // Seven items would fit at more than 0.5, so the cap decides. Twenty come to 20 x 110 + 10 =
  // 2210 units, and 720 / 2210 is about 0.326.
  for (Case c : {Case{7, 0.5}, Case{20, 720.0 / 2210}}) {
    ListScaler& s = ListScaler_create(*game, 0, 500, "H", 720, 100, 10, 0, 0.5, items(c.n, true));
    EXPECT_NEAR(s.list_scale[0], c.want, 1e-9) << c.n;
    auto* last = s.list.back().get();
    EXPECT_NEAR(last->scaleX, c.want, 1e-9);
    // A bare item has its origin at the left edge, so its right end is x plus 100 times the scale.
    EXPECT_LE(last->x + 100 * c.want, 720 + 1e-6) << c.n << " items overrun the line";
    EXPECT_EQ(listScaler_owner(*game, *last), &s);
    s.destroy();
  }
}

TEST_F(ListScalerTest, NewItemShowsUpInPlaceAndGrowsWhileTheOthersSlideAside) {
  ListScaler& s = ListScaler_create(*game, 540, 1600, "H", 1000, 400, 30, 1, 0.5, items(3));
  std::vector<double> before;
  for (auto& r : s.list) before.push_back(r->x);
  Item& fresh = game->createAt<Item>(0, 0);
  // Starts at nothing and away from the row, so that the refresh has to both place it and begin
  // its growth.
  fresh.scaleX = fresh.scaleY = 0;
  s.list.insert(s.list.begin() + 1, &fresh);
  ListScaler_refresh(s);
  EXPECT_EQ(fresh.x, s.list_x[1]) << "in place at once";
  EXPECT_EQ(fresh.y, 1600);
  EXPECT_GT(fresh.scaleX, 0);
  EXPECT_LT(fresh.scaleX, s.list_scale[1]);
  drv->step();
  EXPECT_NE(s.list[0]->x, s.list_x[0]) << "the others slide, not jump";
  ASSERT_TRUE(stepUntil([&] { return !s.refresh_on; }, 200));
  for (size_t i = 0; i < s.list.size(); ++i) {
    // Compared exactly: by the time refresh_on clears, the items must stand on their targets and
    // not merely near them.
    EXPECT_EQ(s.list[i]->x, s.list_x[i]);
    EXPECT_EQ(s.list[i]->scaleX, s.list_scale[i]);
  }
  // Centred on the anchor.
  EXPECT_NEAR((s.list.front()->x + s.list.back()->x) / 2, 540, 1e-6);
  // Removing one closes the gap.
  s.list[1]->destroy();
  s.list.erase(s.list.begin() + 1);
  ListScaler_refresh(s);
  ASSERT_TRUE(stepUntil([&] { return !s.refresh_on; }, 200));
  // With the same three items left, the row must return to the places noted at the start.
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(s.list[i]->x, before[i], 1e-6) << i;
}

TEST_F(ListScalerTest, EmptyRowIsLeftUntouched) {
  ListScaler& s = ListScaler_create(*game, 0, 0, "V", 500, 100, 10, 2, 1, {});
  // Two leftover targets with no items to match them: neither the refresh nor the set may start a
  // movement.
  s.list_x = {1, 2};
  ListScaler_refresh(s);
  ListScaler_set(s);
  drv->step();
  EXPECT_FALSE(s.refresh_on);
  EXPECT_TRUE(s.list.empty());
}

TEST_F(ListScalerTest, ItemsRemovedByOthersDropOutOnRefresh) {
  ListScaler& s = ListScaler_create(*game, 0, 0, "H", 1000, 100, 10, 0, 1, items(4));
  s.list[2]->destroy();
  // Lets the removal take effect, so the row is left holding a reference to an entity that is
  // gone.
  drv->step();
  ListScaler_refresh(s);
  EXPECT_EQ(s.list.size(), 3u);
  // The targets must shrink with the items, since both are read by the same index.
  EXPECT_EQ(s.list_x.size(), 3u);
}

}  // namespace
