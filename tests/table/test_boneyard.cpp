// The boneyard popup driven headless through taps, as the local player draws.
#include <cmath>
#include <set>

#include "fx_fixture.h"
#include "table/boneyard.h"
#include "table/effects.h"
#include "table/match_store.h"
#include "table/seats.h"

using fx_test::json;
using table_test::doc;
using table_test::kMe;

namespace {

class Boneyard : public fx_test::FxTest {
 protected:
  // Waits for the local turn to open the boneyard; nullptr when it does not.
  Dominoe_Boneyard* whenOpened() {
    stepUntil([&] { return game->first<Dominoe_Boneyard>() != nullptr; }, 60);
    return game->first<Dominoe_Boneyard>();
  }
  std::vector<Dominoe_Boneyard_bone*> bones(Dominoe_Boneyard& p) {
    std::vector<Dominoe_Boneyard_bone*> out;
    for (auto& r : p.backyard_list) out.push_back(r.get());
    return out;
  }
  Dominoe_Boneyard* untilCentredBoneyard() {
    stepUntil([&] { return centred(game->first<Dominoe_Boneyard>()); }, 120);
    Dominoe_Boneyard* p = game->first<Dominoe_Boneyard>();
    return centred(p) ? p : nullptr;
  }
  // Touch-down on a bone (the draw happens then), released a frame later.
  void tap(const Dominoe_Boneyard_bone& b) { drv->tapGui(b.x, b.y); }
  json savedDoc() {
    auto s = Dominoes_stage_read();
    return s ? json::parse(s->game) : json();
  }
};

const json kOrigin56 = {{"0", "56"}, {"L", "5"}, {"R", "6"}};
// No 5 and no 6: nothing of it fits "56".
const std::vector<std::string> kMine = {"00", "01", "02", "03", "04", "11", "12"};

}  // namespace

TEST_F(Boneyard, FirstTapPlayableDrawsOneClosesThePopupAndLightsOnlyTheNewTile) {
  // Thirteen bones, all but "44" playable.
  open(doc(0, {{kMe, kMine}, {"CPU_1", {"13", "14", "22", "23", "24", "33", "34"}}}, kMe,
           kOrigin56));
  Dominoe_Boneyard* p = whenOpened();
  ASSERT_NE(p, nullptr);
  const engine::Ref<Dominoe_Boneyard> rp = p;
  EXPECT_EQ(p->backyard_list.size(), 13u);
  EXPECT_TRUE(p->paused);
  EXPECT_LT(p->x, 0);
  EXPECT_GT(Popup_isOn(*game), 0);
  // While it waits, no hand tile can be picked up, lit or not.
  Dominoe_hand* h = handTile("00");
  h->alpha = 1;
  drv->touchDownGui(h->x, h->y);
  drv->step();
  EXPECT_FALSE(h->pressed);
  drv->touchUpGui(h->x, h->y);
  drv->step();
  h->alpha = 0.5;
  // Paused 60 frames from its creation at the start point, then it slides in.
  const double x0 = p->x;
  for (int i = 2; i < 59; ++i) {
    drv->step();
    ASSERT_TRUE(rp->paused) << i;
    ASSERT_DOUBLE_EQ(rp->x, x0);
  }
  drv->step();
  EXPECT_FALSE(rp->paused);
  EXPECT_GT(rp->x, x0);
  p = untilCentredBoneyard();
  ASSERT_NE(p, nullptr);
  shot("table-boneyard.png");
  Dominoe_Boneyard_bone* pick = nullptr;
  Dominoe_Boneyard_bone* other = nullptr;
  for (auto* b : bones(*p)) {
    if (b->dominoe == "44") continue;
    if (!pick)
      pick = b;
    else if (!other)
      other = b;
  }
  ASSERT_NE(pick, nullptr);
  ASSERT_NE(other, nullptr);
  const std::string code = pick->dominoe;
  // The draw happens on the touch-down.
  drv->touchDownGui(pick->x, pick->y);
  drv->step();
  EXPECT_EQ(ctl().boneyardDraw, 1);
  EXPECT_TRUE(pick->going_out);
  EXPECT_TRUE(p->exit_);
  for (auto* b : bones(*p)) EXPECT_FALSE(b->canSelect);
  ASSERT_EQ(seat(kMe).hand_list.size(), 8u);
  EXPECT_EQ(seat(kMe).hand_list.back(), code);
  Dominoe_hand* drawn = handTile(code);
  ASSERT_NE(drawn, nullptr);
  EXPECT_TRUE(drawn->lit());
  for (const std::string& c : kMine) EXPECT_FALSE(handTile(c)->lit()) << c;
  drv->touchUpGui(pick->x, pick->y);
  drv->step();
  // Taps while it slides out click and change nothing; the lit tile stays put.
  tap(*other);
  EXPECT_EQ(ctl().boneyardDraw, 1);
  EXPECT_FALSE(other->going_out);
  EXPECT_EQ(seat(kMe).hand_list.size(), 8u);
  ASSERT_TRUE(rp);
  drv->touchDownGui(drawn->x, drawn->y);
  drv->step();
  EXPECT_FALSE(drawn->pressed) << "no hand tile can be picked up while the popup exists";
  drv->touchUpGui(drawn->x, drawn->y);
  drv->step();
  ASSERT_TRUE(stepUntil([&] { return !rp; }, 60));
  EXPECT_EQ(game->count<Dominoe_Boneyard_bone>(), 0) << "the bones go with the popup";
  EXPECT_EQ(Popup_isOn(*game), 0);
  // Grown into its place, the drawn tile plays with a tap; the move records one draw.
  drv->step(20);
  drv->tapGui(drawn->x, drawn->y);
  ASSERT_EQ(ctl().playerTurn, "CPU_1");
  const json s = savedDoc();
  EXPECT_EQ(s["data"]["lastMove"]["dominoe"], code);
  EXPECT_EQ(s["data"]["lastMove"]["draw"], 1);
  EXPECT_EQ(game->count<Game_onePlus>(), 1);
}

TEST_F(Boneyard, FourteenBonesFillTheGrid) {
  open(doc(0, {{kMe, kMine}, {"CPU_1", {"13", "14", "22", "23", "24", "33"}}}, kMe, kOrigin56));
  Dominoe_Boneyard* p = whenOpened();
  ASSERT_NE(p, nullptr);
  p = untilCentredBoneyard();
  ASSERT_NE(p, nullptr);
  auto bs = bones(*p);
  ASSERT_EQ(bs.size(), 14u);
  std::set<std::pair<int, int>> cells;
  for (std::size_t c = 0; c < bs.size(); ++c) {
    const int a = int(c) / 2, b = int(c) % 2;
    EXPECT_DOUBLE_EQ(bs[c]->x, p->x + 93 * a - 280);
    EXPECT_DOUBLE_EQ(bs[c]->y, p->y + 180 * b - 70);
    EXPECT_DOUBLE_EQ(bs[c]->angle, 90);
    EXPECT_DOUBLE_EQ(bs[c]->scaleX, 0.4);
    EXPECT_LT(bs[c]->depth, p->depth) << "drawn just in front of the panel";
    cells.insert({a, b});
    // Every bone lies on the panel.
    const engine::Rect box = bs[c]->guiBox();
    EXPECT_GT(box.x, p->x - 1040 * 0.65 / 2);
    EXPECT_LT(box.x + box.w, p->x + 1040 * 0.65 / 2);
    EXPECT_GT(box.y, p->y - 720 * 0.65 / 2);
    EXPECT_LT(box.y + box.h, p->y + 720 * 0.65 / 2);
  }
  EXPECT_EQ(cells.size(), 14u);
  // A drawn bone's place stays empty: the others do not move up. ("44" fits
  // nowhere, so the popup stays open.)
  std::size_t k = 0;
  while (k < bs.size() && bs[k]->dominoe != "44") ++k;
  ASSERT_LT(k, bs.size());
  drv->touchDownGui(bs[k]->x, bs[k]->y);
  drv->step();
  EXPECT_FALSE(p->exit_);
  const engine::Ref<Dominoe_Boneyard_bone> gone = bs[k];
  ASSERT_TRUE(stepUntil([&] { return !gone; }, 30));
  for (std::size_t c = 0; c < bs.size(); ++c) {
    if (c == k) continue;
    EXPECT_DOUBLE_EQ(bs[c]->x - p->x, 93 * (int(c) / 2) - 280);
    EXPECT_DOUBLE_EQ(bs[c]->y - p->y, 180 * (int(c) % 2) - 70);
  }
}

TEST_F(Boneyard, SevenBonesTakeTheFirstFourColumns) {
  // Three seats at the start of a round: 28 - 21 = 7 bones.
  open(doc(0,
           {{kMe, kMine},
            {"CPU_1", {"13", "14", "22", "23", "24", "33", "34"}},
            {"CPU_2", {"44", "05", "15", "25", "35", "45"}}},
           kMe, kOrigin56));
  Dominoe_Boneyard* p = whenOpened();
  ASSERT_NE(p, nullptr);
  auto bs = bones(*p);
  ASSERT_EQ(bs.size(), 7u);
  EXPECT_DOUBLE_EQ(bs.back()->x - p->x, 93 * 3 - 280);
  EXPECT_DOUBLE_EQ(bs.back()->y - p->y, -70);
}

TEST_F(Boneyard, EmptyBoneyardPassesAfterSixtyFramesWithoutSlidingIn) {
  // Every tile laid or held; both ends 6; the local player holds no 6, the computer two.
  const std::vector<std::string> mine = {"23", "34", "24", "22"};
  const std::vector<std::string> cpu = {"06", "16", "01"};
  const json d = doc(0, {{kMe, mine}, {"CPU_1", cpu}}, kMe,
                     fx_test::circuitMap(fx_test::allBut({mine, cpu}), 6));
  const rules::Table t = tableOf(d);
  ASSERT_EQ(rules::boneyardMask(t), 0u);
  ASSERT_FALSE(rules::Dominoes_isStuck(t));
  open(d);
  Dominoe_Boneyard* p = whenOpened();
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->backyard_list.empty());
  const engine::Ref<Dominoe_Boneyard> rp = p;
  const double x0 = p->x;
  for (int i = 0; i < 59; ++i) {
    drv->step();
    ASSERT_TRUE(rp) << i;
    EXPECT_TRUE(rp->paused);
    EXPECT_DOUBLE_EQ(rp->x, x0);
  }
  EXPECT_EQ(ctl().playerTurn, kMe);
  drv->step();
  EXPECT_FALSE(rp);
  EXPECT_EQ(ctl().playerTurn, "CPU_1");
  const json s = savedDoc();
  EXPECT_EQ(s["data"]["lastMove"]["dominoe"], "");
  EXPECT_EQ(s["data"]["lastMove"]["draw"], 0);
  EXPECT_EQ(game->count<Game_block>(), 1);
}

TEST_F(Boneyard, LastBoneWithoutAPlayPassesAndKeepsTheDrawnTiles) {
  const std::vector<std::string> mine = {"23", "34", "24", "33"};
  const std::vector<std::string> cpu = {"06", "16", "01", "22"};
  const std::vector<std::string> spare = {"44", "55"};
  const json d = doc(0, {{kMe, mine}, {"CPU_1", cpu}}, kMe,
                     fx_test::circuitMap(fx_test::allBut({mine, cpu, spare}), 6));
  ASSERT_EQ(rules::countOf(rules::boneyardMask(tableOf(d))), 2);
  open(d);
  Dominoe_Boneyard* p = whenOpened();
  ASSERT_NE(p, nullptr);
  p = untilCentredBoneyard();
  ASSERT_NE(p, nullptr);
  auto bs = bones(*p);
  ASSERT_EQ(bs.size(), 2u);
  tap(*bs[0]);
  EXPECT_EQ(ctl().boneyardDraw, 1);
  EXPECT_FALSE(p->exit_) << "another bone may be tapped";
  EXPECT_TRUE(bs[1]->canSelect);
  EXPECT_EQ(ctl().playerTurn, kMe);
  tap(*bs[1]);
  EXPECT_EQ(ctl().playerTurn, "CPU_1");
  EXPECT_TRUE(p->exit_);
  EXPECT_EQ(seat(kMe).hand_list.size(), 6u);
  const json s = savedDoc();
  EXPECT_EQ(s["data"]["lastMove"]["dominoe"], "");
  EXPECT_EQ(s["data"]["lastMove"]["draw"], 2);
  EXPECT_EQ(s["data"][kMe]["hand"].size(), 6u);
}
