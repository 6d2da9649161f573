// The table's feedback driven headless: banners, flying badges, falling markers.
#include <cmath>

#include "fx_fixture.h"
#include "table/effects.h"
#include "table/end_popups.h"
#include "table/seats.h"

using fx_test::json;
using table_test::doc;
using table_test::kMe;

namespace {

class Effects : public fx_test::FxTest {
 protected:
  // Frames from now until each marker first shows, for every marker existing now.
  std::vector<int> appearances(const std::vector<Game_vizual_one*>& markers, int maxFrames = 60) {
    std::vector<engine::Ref<Game_vizual_one>> refs(markers.begin(), markers.end());
    std::vector<int> at(markers.size(), -1);
    const long long start = game->frameCount();
    for (int i = 0; i < maxFrames; ++i) {
      drv->step();
      for (std::size_t k = 0; k < refs.size(); ++k)
        if (at[k] < 0 && refs[k] && refs[k]->shown) at[k] = int(game->frameCount() - start);
    }
    return at;
  }
};

// The table after "56" was played by the computer, with a last-move record.
json playedDoc(int rules, const json& lastMove) {
  return doc(rules, {{kMe, {"00", "11", "12"}}, {"CPU_1", {"22", "33"}}}, kMe,
             json{{"0", "56"}, {"L", "5"}, {"R", "6"}}, lastMove);
}

}  // namespace

TEST_F(Effects, ThreeDrawsThenAPlayShowMarkersAtOneElevenTwentyOneAndThirtyOne) {
  open(playedDoc(0, {{"player_uid", "CPU_1"}, {"dominoe", "56"}, {"draw", 3}, {"points", 0}}));
  auto plus = game->all<Game_onePlus>();
  auto minus = game->all<Game_oneMinus>();
  ASSERT_EQ(plus.size(), 3u);
  ASSERT_EQ(minus.size(), 1u);
  EXPECT_EQ(game->count<Game_block>(), 0);
  // Beside the seat: CPU_1 is the second seat (draw_dir 0), so 150 to its left.
  const Dominoes_player& cpu = seat("CPU_1");
  for (auto* m : plus) {
    EXPECT_DOUBLE_EQ(m->x, cpu.x - 150);
    EXPECT_DOUBLE_EQ(m->y, cpu.y);
    EXPECT_FALSE(m->shown);
  }
  // Later markers are drawn in front of earlier ones.
  EXPECT_GT(plus[0]->depth, plus[1]->depth);
  EXPECT_GT(plus[1]->depth, plus[2]->depth);
  std::vector<Game_vizual_one*> all(plus.begin(), plus.end());
  all.push_back(minus[0]);
  EXPECT_EQ(appearances(all), (std::vector<int>{1, 11, 21, 31}));
}

TEST_F(Effects, MarkerFallsSixtyPixelsAndGoesInTwentyFrames) {
  open(playedDoc(0, {{"player_uid", "CPU_1"}, {"dominoe", "56"}, {"draw", 0}, {"points", 0}}));
  Game_oneMinus* m = game->first<Game_oneMinus>();
  ASSERT_NE(m, nullptr);
  const engine::Ref<Game_oneMinus> r = m;
  const double y0 = m->y;
  drv->step();  // its delay of one frame
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->shown);
  int frames = 1;
  double last = r->y;
  while (r && frames < 40) {
    last = r->y;
    drv->step();
    ++frames;
  }
  EXPECT_EQ(frames, 20);
  EXPECT_DOUBLE_EQ(last - y0, 57);  // 19 frames drawn, 3 px each; gone on the 20th (60 px)
}

TEST_F(Effects, PassAfterTwoDrawsShowsTwoPlusOnesAndABlockBadge) {
  // Every 6 lies on the table (both ends are 6) or in the computer's hand; the
  // boneyard holds two tiles and neither fits: the computer draws both and passes.
  const std::vector<std::string> mine = {"06", "16", "01", "22"};
  const std::vector<std::string> cpu = {"23", "34", "24", "33"};
  const std::vector<std::string> bones = {"44", "55"};
  const std::vector<std::string> laid = fx_test::allBut({mine, cpu, bones});
  // The circuit needs every pip an even number of times among the laid tiles.
  const json m = fx_test::circuitMap(laid, 6);
  const json d = doc(0, {{kMe, mine}, {"CPU_1", cpu}}, "CPU_1", m);
  const rules::Table t = tableOf(d);
  ASSERT_EQ(rules::countOf(rules::boneyardMask(t)), 2);
  ASSERT_TRUE(rules::Dominoes_getValid(t, t.seats[1].hand).empty());
  open(d);
  ASSERT_TRUE(stepUntil([&] { return ctl().playerTurn == kMe; }, 60));
  EXPECT_EQ(game->count<Game_onePlus>(), 2);
  EXPECT_EQ(game->count<Game_oneMinus>(), 0);
  ASSERT_EQ(game->count<Game_block>(), 1);
  const Game_block* b = game->first<Game_block>();
  EXPECT_DOUBLE_EQ(b->startX, seat("CPU_1").x);
  EXPECT_DOUBLE_EQ(b->startY, seat("CPU_1").y);
  EXPECT_DOUBLE_EQ(b->startScale, 0.4);
  EXPECT_EQ(seat("CPU_1").hand_list.size(), 6u) << "the drawn tiles stay in the hand";
}

TEST_F(Effects, FivesMoveScoringFifteenShowsBadgeFrameTwo) {
  open(playedDoc(2, {{"player_uid", "CPU_1"}, {"dominoe", "56"}, {"draw", 0}, {"points", 15}}));
  ASSERT_EQ(game->count<Game_addFives>(), 1);
  const Game_addFives* b = game->first<Game_addFives>();
  EXPECT_EQ(b->frame, 2);
  EXPECT_EQ(b->sprite, "Game_addFives");
  EXPECT_DOUBLE_EQ(b->startScale, 0.65);
}

TEST_F(Effects, BadgeFliesToTheMiddleBackAndFades) {
  open(playedDoc(0, {{"player_uid", "CPU_1"}, {"dominoe", ""}, {"draw", 0}, {"points", 0}}));
  Game_block* b = game->first<Game_block>();
  ASSERT_NE(b, nullptr);
  const engine::Ref<Game_block> r = b;
  const double cx = game->guiWidth() / 2, cy = game->guiHeight() / 2;
  const double d0 = std::hypot(b->x - cx, b->y - cy);
  // The 1 s timer turns it back on frame 30: 29 tenths of the way by then.
  drv->step(29);
  ASSERT_TRUE(r);
  EXPECT_NEAR(std::hypot(r->x - cx, r->y - cy), d0 * std::pow(0.9, 29), 1);
  EXPECT_GT(r->scaleX, 0.9);
  EXPECT_TRUE(r->toCenter);
  drv->step();
  EXPECT_FALSE(r->toCenter);
  // Back at the seat by 3 s, when it starts to fade: gone 20 frames later.
  drv->step(59);
  ASSERT_TRUE(r);
  EXPECT_LT(std::hypot(r->x - r->startX, r->y - r->startY), 5);
  EXPECT_NEAR(r->scaleX, 0.4, 0.01);
  EXPECT_FALSE(r->alpha_out);
  EXPECT_DOUBLE_EQ(r->alpha, 1);
  int frames = 0;
  while (r && frames < 40) {
    drv->step();
    ++frames;
  }
  EXPECT_EQ(frames, 20);
}

TEST_F(Effects, StartBannerShowsTheRulesAndIsNoPopup) {
  open(playedDoc(2, nullptr));
  Game_start* s = game->first<Game_start>();
  ASSERT_NE(s, nullptr);
  const engine::Ref<Game_start> r = s;
  EXPECT_TRUE(s->paused);
  EXPECT_LT(s->x, 0);
  EXPECT_DOUBLE_EQ(s->y, game->guiHeight() / 2);
  EXPECT_DOUBLE_EQ(s->displayScale, 0.7);
  EXPECT_EQ(Popup_isOn(*game), 0) << "banners never hold the hand";
  drv->step();
  EXPECT_FALSE(r->paused);
  EXPECT_EQ(r->image, "rules_button");
  EXPECT_EQ(r->frame, 2);
  EXPECT_EQ(r->label, "Пятёрки");
  EXPECT_EQ(std::string(Dominoes_rulesName(rules::Variant::Draw)), "Домино с базаром");
  EXPECT_EQ(std::string(Dominoes_rulesName(rules::Variant::Block)), "Блокировка");
  drv->step(29);
  EXPECT_NEAR(r->x, game->guiWidth() / 2, 2);
  shot("table-start-banner.png");
  EXPECT_FALSE(r->exit_);
  drv->step();
  EXPECT_TRUE(r->exit_);
  // Out to the right and removed within 20 px of its exit point.
  double lastX = r->x;
  ASSERT_TRUE(stepUntil(
      [&] {
        if (!r) return true;
        lastX = r->x;
        return false;
      },
      60));
  // The last position seen is one step before the removal: within 25 px (20 after a fifth more).
  EXPECT_GT(lastX, game->guiWidth() + 500 - 25);
}

TEST_F(Effects, YourTurnBannerWaitsThirtyFramesAndStaysHigh) {
  const json m = {{"0", "56"}, {"L", "5"}, {"R", "6"}};
  open(doc(0, {{kMe, {"05", "11"}}, {"CPU_1", {"22", "33"}}}, kMe, m));
  // The first move waits 45 frames; the banner comes with the turn.
  ASSERT_TRUE(stepUntil([&] { return game->count<Game_yourTurn>() == 1; }, 50));
  Game_yourTurn* y = game->first<Game_yourTurn>();
  const engine::Ref<Game_yourTurn> r = y;
  EXPECT_DOUBLE_EQ(y->displayScale, 1);
  EXPECT_LT(y->x, -900);
  EXPECT_TRUE(y->image.empty());
  drv->step(29);
  EXPECT_TRUE(r->paused);
  drv->step();
  EXPECT_FALSE(r->paused);
  EXPECT_EQ(r->image, "Game_yourTurn");
  EXPECT_EQ(r->label, "Ваш ход!");
  drv->step(10);
  EXPECT_DOUBLE_EQ(r->y, game->guiHeight() / 3);
  shot("table-your-turn.png");
  // The hand stays usable under it.
  EXPECT_EQ(Popup_isOn(*game), 0);
  Dominoe_hand* t = handTile("05");
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->lit());
  drv->touchDownGui(t->x, t->y);
  drv->step();
  EXPECT_TRUE(t->pressed);
}

TEST_F(Effects, DecorationsDrawWhereTheyAre) {
  open(playedDoc(0, nullptr));
  auto& bg = game->create<background>();
  EXPECT_EQ(bg.depth, 1);
  auto& l = game->createAt<Dominoes_Lettering>(540, 300);
  EXPECT_DOUBLE_EQ(l.scaleX, 0.75);
  EXPECT_EQ(l.depth, -1);
  auto& a = game->createAt<Dominoes_smallAnimation>(540, 900);
  const double angle = a.angle;
  const int f0 = a.frame;
  int changes = 0;
  for (int i = 0; i < 150; ++i) {
    const int before = a.frame;
    drv->step();
    if (a.frame != before) ++changes;
  }
  EXPECT_DOUBLE_EQ(a.angle, angle + 150);
  EXPECT_GE(changes, 5) << f0;  // a new face every 15 frames (one may repeat)
}
