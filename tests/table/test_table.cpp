// The play screen driven headless: the move cycle, seats, the hand and drops.
#include "table/camera.h"
#include "table/effects.h"
#include "table/end_popups.h"
#include "table/match_store.h"
#include "table_fixture.h"
#include "ui/buttons.h"
#include "ui/list_scaler.h"
#include "ui/popup.h"
#include "ui/view_scaler.h"

using nlohmann::json;
using table_test::doc;
using table_test::kMe;

namespace {

class Table : public table_test::TableTest {};

std::vector<std::string> handOf(const json& d, const std::string& uid) {
  return d["data"][uid].value("hand", std::vector<std::string>{});
}

json saved(const std::filesystem::path&) {
  auto s = Dominoes_stage_read();
  if (!s) return nullptr;
  return json::parse(s->game);
}

}  // namespace

TEST_F(Table, OpensWithoutCarrierOnTheStageScreen) {
  game->goTo("vsCPU_game");
  drv->step();
  drv->step();
  EXPECT_EQ(game->screen(), "vsCPU_select");
}

TEST_F(Table, RefusesBadDocuments) {
  const json good = doc(0, {{kMe, {"12", "34"}}, {"CPU_1", {"56", "00"}}}, kMe);
  struct Case {
    const char* what;
    std::function<void(json&)> spoil;
  } cases[] = {
      {"one seat", [](json& d) { d["order"] = {kMe}; }},
      {"rules 3", [](json& d) { d["matchInitData"]["rules"] = 3; }},
      {"tile twice",
       [](json& d) {
         d["data"]["CPU_1"]["hand"] = {"12", "00"};
       }},
      {"not a tile", [](json& d) { d["data"]["CPU_1"]["hand"] = {"77"}; }},
      {"draw 22",
       [](json& d) {
         d["data"]["match"] = {{"0", "56"}, {"L", "5"}, {"R", "6"}};
         d["data"]["CPU_1"]["hand"] = {"00"};
         d["data"]["lastMove"] = {
             {"player_uid", "CPU_1"}, {"dominoe", "56"}, {"draw", 22}, {"points", 0}};
       }},
      {"points 7 in Fives",
       [](json& d) {
         d["matchInitData"]["rules"] = 2;
         d["data"]["match"] = {{"0", "56"}, {"L", "5"}, {"R", "6"}};
         d["data"]["CPU_1"]["hand"] = {"00"};
         d["data"]["lastMove"] = {
             {"player_uid", "CPU_1"}, {"dominoe", "56"}, {"draw", 0}, {"points", 7}};
       }},
      {"last tile not laid",
       [](json& d) {
         d["data"]["lastMove"] = {
             {"player_uid", "CPU_1"}, {"dominoe", "66"}, {"draw", 0}, {"points", 0}};
       }},
  };
  for (const auto& c : cases) {
    json bad = good;
    c.spoil(bad);
    Table::TearDown();
    Table::SetUp();
    open(bad);
    drv->step();
    EXPECT_EQ(game->screen(), "vsCPU_select") << c.what;
  }
}

TEST_F(Table, FirstMoveOfTwoSeats) {
  open(doc(0, {{kMe, {"66", "12", "34"}}, {"CPU_1", {"56", "00", "13"}}}, kMe));
  ASSERT_NE(Dominoes_ctrl(*game), nullptr);
  EXPECT_EQ(ctl().bottom_playersInfo, 250);
  EXPECT_EQ(game->first<RoomBack_gui>()->y, 250);
  EXPECT_EQ(game->first<sound_gui>()->y, 250);
  // The application during creation sees the table box unknown; one frame later it is set.
  EXPECT_EQ(ctl().dominoes_bbox_top_gui, -4);
  drv->step();
  EXPECT_EQ(ctl().dominoes_bbox_top_gui, 300);
  // The first move waits 45 frames for the start banner, then the turn lights the hand.
  Dominoe_hand* t66 = handTile("66");
  ASSERT_NE(t66, nullptr);
  EXPECT_FALSE(t66->lit());
  ASSERT_TRUE(stepUntil([&] { return t66->lit(); }, 60));
  EXPECT_FALSE(handTile("12")->lit()) << "only the highest double may open";
  // Drop anywhere not pulled down: it opens the table on "L".
  drag(t66->x, t66->y, 540, 900);
  ASSERT_NE(laid("66"), nullptr);
  EXPECT_EQ(ctl().playerTurn, "CPU_1");
  EXPECT_EQ(seat(kMe).hand_list, (std::vector<std::string>{"12", "34"}));
  json s = saved(dir);
  ASSERT_TRUE(s.is_object());
  EXPECT_EQ(s["data"]["lastMove"]["dominoe"], "66");
  EXPECT_EQ(s["data"]["lastMove"]["draw"], 0);
  EXPECT_EQ(s["playerTurn"], "CPU_1");
  EXPECT_EQ(handOf(s, kMe), (std::vector<std::string>{"12", "34"}));
  // The tile just played is shown at twice its size and back to 0.5 in 23 frames.
  Dominoe_game* t = laid("66");
  int frames = 0;
  while (t->toScale && frames < 40) {
    drv->step();
    ++frames;
  }
  EXPECT_EQ(frames, 23);
}

TEST_F(Table, DropRules) {
  // Origin "25" alone; the local hand has "56" (fits R) and "12" (fits L).
  const json m = {{"0", "25"}, {"L", "2"}, {"R", "5"}};
  open(doc(0, {{kMe, {"56", "12", "00"}}, {"CPU_1", {"33", "44"}}}, kMe, m));
  Dominoe_hand* t56 = handTile("56");
  ASSERT_TRUE(stepUntil([&] { return t56->lit(); }, 60));
  EXPECT_FALSE(handTile("00")->lit());
  // A dimmed tile cannot be picked up.
  Dominoe_hand* t00 = handTile("00");
  drv->touchDownGui(t00->x, t00->y);
  drv->step();
  EXPECT_FALSE(t00->pressed);
  drv->touchUpGui(t00->x, t00->y);
  drv->step();
  // Pulled down by more than 30 px: back into the hand.
  drag(t56->x, t56->y, t56->x, t56->y + 40);
  EXPECT_EQ(laid("56"), nullptr);
  EXPECT_EQ(ctl().playerTurn, kMe);
  // While held, the tiles that can take it pulse.
  drv->touchDownGui(t56->x, t56->y);
  drv->step();
  EXPECT_TRUE(t56->pressed);
  EXPECT_TRUE(laid("25")->animation_imHere);
  // A tap is a drop 100 units above the finger; one place to go: it is played, on "R".
  drv->touchUpGui(t56->x, t56->y);
  drv->step();
  ASSERT_NE(laid("56"), nullptr);
  EXPECT_EQ(ctl().match.line(rules::LineKey::R).text(), "56");
}

// A move the table refuses leaves its tile in its place in the hand row, and the
// tile can be played right after, offline and on the online table alike.
TEST_F(Table, ARefusedMoveLeavesItsTileInTheRow) {
  const json m = {{"0", "25"}, {"L", "2"}, {"R", "5"}};
  const struct {
    const char* what;
    json doc;
    const char* tile;
    const char* refusedLine;
    const char* goodLine;
  } cases[] = {
      {"a line it does not fit", doc(0, {{kMe, {"56", "12", "00"}}, {"CPU_1", {"33"}}}, kMe, m),
       "56", "L", "R"},
      {"a line the variant has not", doc(0, {{kMe, {"56", "12", "00"}}, {"CPU_1", {"33"}}}, kMe, m),
       "12", "U", "L"},
  };
  for (const char* screen : {"vsCPU_game", "Online_table"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(screen) + ": " + c.what);
      Table::TearDown();
      Table::SetUp();
      open(c.doc, screen);
      Dominoe_hand* t = handTile(c.tile);
      ASSERT_NE(t, nullptr);
      ASSERT_TRUE(stepUntil([&] { return t->lit(); }, 60));
      ListScaler* row = Dominoes_handRow(*game);
      ASSERT_NE(row, nullptr);
      const std::vector<engine::Ref<engine::Entity>> before = row->list;
      const long long applied = Dominoes_appliedCount();
      t->line_key_request = c.refusedLine;
      t->onUser(0);
      drv->step(2);
      ASSERT_EQ(handTile(c.tile), t) << "the tile is still there";
      ASSERT_EQ(Dominoes_handRow(*game), row);
      std::vector<int> ids, was;
      for (const auto& r : row->list) ids.push_back(r.id());
      for (const auto& r : before) was.push_back(r.id());
      EXPECT_EQ(ids, was) << "in its place in the row";
      EXPECT_EQ(Dominoes_appliedCount(), applied);
      EXPECT_EQ(ctl().playerTurn, kMe);
      EXPECT_EQ(laid(c.tile), nullptr);
      EXPECT_EQ(seat(kMe).hand_list.size(), 3u);
      // The same tile on a line that takes it is played.
      t->line_key_request = c.goodLine;
      t->onUser(0);
      drv->step();
      EXPECT_NE(laid(c.tile), nullptr);
      EXPECT_EQ(seat(kMe).hand_list.size(), 2u);
    }
  }
}

TEST_F(Table, FarDropPlaysOnlyWhenTheNearestIsScannedFirst) {
  // Lines L 21 (open 1) and R 53 (open 3); "13" fits both ends. Endpoints scan in creation
  // order: the L end ("12") first, then the R end ("35").
  const json m = {{"0", "25"}, {"L", "21"}, {"R", "53"}};
  auto far = [&](bool nearerFirst) {
    Table::TearDown();
    Table::SetUp();
    open(doc(0, {{kMe, {"13", "66"}}, {"CPU_1", {"44", "00"}}}, kMe, m));
    Dominoe_hand* t = handTile("13");
    if (!stepUntil([&] { return t->lit(); }, 60)) return std::string("not lit");
    const Dominoe_game* left = laid("12");
    const Dominoe_game* right = laid("35");
    // Far from both (more than 200 px), nearer to one of them; the drop point is 100 units up.
    const Dominoe_game* nearer = nearerFirst ? left : right;
    const double sx = X_toGUI(*game, nearer->x) + (nearerFirst ? -330 : 330);
    const double sy = Y_toGUI(*game, nearer->y + 100) - 300;
    drag(t->x, t->y, sx, sy);
    return ctl().match.line(rules::LineKey::L).text() + "|" +
           ctl().match.line(rules::LineKey::R).text();
  };
  EXPECT_EQ(far(true), "213|53");
  EXPECT_EQ(far(false), "21|53");
}

TEST_F(Table, PassUnderBlockRules) {
  // The local player holds nothing that fits: it passes 10 frames after its turn starts.
  const json m = {{"0", "25"}, {"L", "2"}, {"R", "5"}};
  open(doc(1, {{kMe, {"00", "11"}}, {"CPU_1", {"26", "44"}}}, kMe, m));
  ASSERT_TRUE(stepUntil([&] { return ctl().playerTurn == "CPU_1"; }, 80));
  EXPECT_EQ(ctl().match.line(rules::LineKey::L).text(), "2");
  EXPECT_EQ(game->count<Game_block>(), 1);
  EXPECT_EQ(game->count<Game_yourTurn>(), 1) << "the banner shows on a passed turn too";
  // The computer, holding "26", plays after its 2 s.
  const long long at = game->frameCount();
  ASSERT_TRUE(stepUntil([&] { return ctl().playerTurn == kMe; }, 90));
  EXPECT_EQ(game->frameCount() - at, 60);
  EXPECT_EQ(ctl().match.line(rules::LineKey::L).text(), "26");
}

TEST_F(Table, FirstDoubleOnRReRootsAtTheCentre) {
  const json m = {{"0", "14"}, {"L", "1"}, {"R", "46"}};
  open(doc(0, {{kMe, {"66", "23"}}, {"CPU_1", {"00", "35"}}}, kMe, m));
  Dominoe_hand* t = handTile("66");
  ASSERT_TRUE(stepUntil([&] { return t->lit(); }, 60));
  drv->tapGui(t->x, t->y);
  drv->step();
  ASSERT_TRUE(ctl().match.spinner.has_value());
  EXPECT_EQ(ctl().match.line(rules::LineKey::L).text(), "641");
  EXPECT_EQ(ctl().match.line(rules::LineKey::R).text(), "6");
  Dominoe_game* s = laid("66");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->spinner);
  EXPECT_DOUBLE_EQ(s->x, 540);
  EXPECT_DOUBLE_EQ(s->y, 960);
}

TEST_F(Table, NewDealEmptiesTheTableAndRebuildsTheHand) {
  const json m = {{"0", "25"}, {"L", "2"}, {"R", "5"}};
  open(doc(0, {{kMe, {"56", "12"}}, {"CPU_1", {"33", "44"}}}, "CPU_1", m));
  EXPECT_EQ(game->count<Dominoe_startPod>(), 0);
  Dominoes_recv(*game, doc(0, {{kMe, {"00", "01", "02"}}, {"CPU_1", {"33", "44"}}}, kMe).dump());
  drv->step();
  EXPECT_EQ(game->count<Dominoe_startPod>(), 1);
  EXPECT_EQ(game->count<Dominoe_game>(), 0);
  std::vector<std::string> row;
  for (const auto& r : Dominoes_handRow(*game)->list)
    row.push_back(static_cast<Dominoe_hand*>(r.get())->dominoe);
  EXPECT_EQ(row, (std::vector<std::string>{"00", "01", "02"}));
}

TEST_F(Table, HandRowFollowsTheDocumentWheneverItDiffers) {
  const json m = {{"0", "25"}, {"L", "2"}, {"R", "5"}};
  open(doc(0, {{kMe, {"56", "12"}}, {"CPU_1", {"33", "44"}}}, "CPU_1", m));
  // The same map, another local hand (a resumed or corrected document): the row follows.
  Dominoes_recv(*game,
                doc(0, {{kMe, {"56", "13", "14"}}, {"CPU_1", {"33", "44"}}}, "CPU_1", m).dump());
  drv->step();
  EXPECT_EQ(game->count<Dominoe_hand>(), 3);
  EXPECT_NE(handTile("14"), nullptr);
  EXPECT_EQ(handTile("12"), nullptr);
}

TEST_F(Table, FivesScoreShowsTheBadgeAndWinsAt150) {
  // Origin "14": "16" on L makes the ends 6 and 4: 10 points.
  json d = doc(2, {{kMe, {"16", "33"}}, {"CPU_1", {"00", "22"}}}, kMe,
               {{"0", "14"}, {"L", "1"}, {"R", "4"}});
  d["data"][kMe]["points"] = 140;
  open(d);
  Dominoe_hand* t = handTile("16");
  ASSERT_TRUE(stepUntil([&] { return t->lit(); }, 60));
  drv->tapGui(t->x, t->y);
  drv->step();
  EXPECT_EQ(seat(kMe).points, 150);
  Game_addFives* b = game->first<Game_addFives>();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->frame, 1);
  Popup_Dominoes_winner* w = game->first<Popup_Dominoes_winner>();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->uid, kMe);
  EXPECT_EQ(game->count<Popup_Dominoes_Fives_roundEnd>(), 0);
}

TEST_F(Table, SeatAreaFollowsTheSeatCount) {
  open(doc(0, {{kMe, {"12"}}, {"CPU_1", {"34"}}, {"CPU_2", {"56"}}}, kMe));
  EXPECT_EQ(ctl().bottom_playersInfo, 430);
  drv->step();
  EXPECT_EQ(ctl().dominoes_bbox_top_gui, 480);
  EXPECT_EQ(seat("CPU_2").x, 100);
  EXPECT_EQ(seat("CPU_2").y, 280);
  EXPECT_EQ(seat("CPU_1").draw_dir, 0);
}

TEST_F(Table, ComputerDrawsUntilItCanPlay) {
  // Boneyard of the draw variant: the computer holds nothing that fits "5" or "2".
  json d = doc(0,
               {{kMe, {"00", "01", "03", "04", "06", "11", "13"}},
                {"CPU_1", {"14", "16", "33", "34", "36", "44", "46"}}},
               "CPU_1", {{"0", "25"}, {"L", "2"}, {"R", "5"}});
  open(d);
  ASSERT_TRUE(stepUntil([&] { return ctl().playerTurn == kMe; }, 120));
  const auto& last = ctl().applied.lastMove;
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->player_uid, "CPU_1");
  EXPECT_TRUE(last->dominoe.has_value());
  EXPECT_GE(last->draw, 1);
  EXPECT_EQ(game->count<Game_onePlus>(), last->draw);
}

TEST_F(Table, GoalHintFadesAfterFifteenSeconds) {
  open(doc(0, {{kMe, {"12"}}, {"CPU_1", {"34"}}}, "CPU_1"));
  drv->step(449);
  EXPECT_EQ(ctl().text_alpha, 1);
  drv->step(41);
  EXPECT_LE(ctl().text_alpha, 0);
}

TEST_F(Table, CameraKeepsTheMinimumOnAnEmptyTable) {
  open(doc(0, {{kMe, {"12"}}, {"CPU_1", {"34"}}}, "CPU_1"));
  Dominoes_camera* cam = game->first<Dominoes_camera>();
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->cam_w, 500);
  EXPECT_EQ(cam->cam_h, 500);
  EXPECT_DOUBLE_EQ(cam->cam_y, 960 * 0.9);
  drv->step(120);
  EXPECT_NEAR(ViewScaler_getWidth(*game), 760, 1e-6);
  EXPECT_GE(ViewScaler_getHeight(*game), 760);
}

TEST_F(Table, TapOnALaidTileTurnsTheRestOfItsLine) {
  const json m = {{"0", "25"}, {"L", "2"}, {"R", "564"}};
  open(doc(0, {{kMe, {"00"}}, {"CPU_1", {"11"}}}, "CPU_1", m));
  drv->step(2);
  Dominoe_game* t56 = laid("56");
  Dominoe_game* t46 = laid("46");
  ASSERT_NE(t56, nullptr);
  const double before = t46->y;
  const double angle = t46->angle;
  drv->tapGui(X_toGUI(*game, t56->x), Y_toGUI(*game, t56->y));
  EXPECT_NE(laid("46")->y, before);
  EXPECT_EQ(int(laid("46")->angle - angle + 360) % 360, 90);
  EXPECT_EQ(laid("56")->y, t56->y) << "the tapped tile itself stays";
}

// Frames of the table at phone size, saved in the build folder for looking at.
TEST_F(Table, Screenshots) {
  const std::filesystem::path out = std::filesystem::path(DOMINOES_BUILD_DIR) / "shots";
  std::filesystem::create_directories(out);
  auto shoot = [&](const json& d, int frames, const std::string& name) {
    Table::TearDown();
    setUpAt(1080, 1920);
    open(d);
    drv->step(frames);
    EXPECT_TRUE(drv->savePng((out / name).string()));
  };
  // An opening: the start banner over an empty table, the hand lit for the first move.
  shoot(doc(0,
            {{kMe, {"66", "12", "34", "05", "13", "24", "46"}},
             {"CPU_1", {"56", "00", "15", "23", "11", "02", "35"}}},
            kMe),
        70, "table-opening.png");
  // A long Fives table: a spinner with four lines, two of them bent back above and below.
  json fives = doc(
      2,
      {{kMe, {"01", "02", "22", "45"}},
       {"CPU_1", {"03", "06", "23", "44"}},
       {"CPU_2", {"00", "55", "66"}}},
      kMe,
      {{"0", "33"}, {"S", "33"}, {"L", "31246504162511"}, {"R", "35"}, {"U", "34"}, {"D", "36"}});
  fives["data"][kMe]["points"] = 85;
  fives["data"]["CPU_1"]["points"] = 110;
  fives["data"]["CPU_2"]["points"] = 60;
  fives["data"]["lastMove"] = {
      {"player_uid", "CPU_2"}, {"dominoe", "11"}, {"draw", 0}, {"points", 0}};
  shoot(fives, 200, "table-fives.png");
}
