// The end of a round or a match driven headless: the Fives round end, the
// blocked table and its count, the winner popup and what follows it.
#include <algorithm>
#include <cmath>

#include "fx_fixture.h"
#include "table/effects.h"
#include "table/end_popups.h"
#include "table/match_store.h"
#include "table/seats.h"

using fx_test::json;
using table_test::doc;
using table_test::kMe;

namespace {

class EndPopups : public fx_test::FxTest {
 protected:
  void SetUp() override {
    FxTest::SetUp();
    level = 1;
    vsCPU_rules = rules::Variant::Draw;
  }

  // Steps until the popup of kind P stands in the middle, at most maxFrames.
  template <class P>
  P* untilCentred(int maxFrames = 200) {
    P* out = nullptr;
    stepUntil(
        [&] {
          out = game->first<P>();
          return centred(out);
        },
        maxFrames);
    return centred(out) ? out : nullptr;
  }

  // Presses the confirm button of a popup in the middle.
  void confirm(Popup_ok& p) { drv->tapGui(p.x, p.y + p.button_y); }

  // A blocked table: every tile laid or held, both ends 6, no 6 in any hand.
  json blockedDoc(int rules,
                  const std::vector<std::pair<std::string, std::vector<std::string>>>& seats,
                  const std::string& turn) {
    std::vector<std::vector<std::string>> held;
    for (const auto& s : seats) held.push_back(s.second);
    const json m = fx_test::circuitMap(fx_test::allBut(held), 6, true);
    json d = doc(rules, seats, turn, m);
    const rules::Table t = tableOf(d);
    EXPECT_TRUE(rules::Dominoes_isStuck(t)) << m.dump();
    return d;
  }

  // A Fives table whose round the computer has just won by emptying its hand.
  json fivesRoundWon(const std::vector<std::string>& mine) {
    return doc(2, {{kMe, mine}, {"CPU_1", {}}}, kMe, json{{"0", "34"}, {"L", "3"}, {"R", "4"}},
               json{{"player_uid", "CPU_1"}, {"dominoe", "34"}, {"draw", 0}, {"points", 0}});
  }
};

}  // namespace

TEST_F(EndPopups, RoundEndPointsRoundToTheNearestFive) {
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{"66", "01"}, 15}, {{"66"}, 10}, {{"56"}, 10}, {{"66", "02"}, 15}, {{"00"}, 0}};
  for (const auto& [hand, expected] : cases) {
    EndPopups::TearDown();
    EndPopups::SetUp();
    open(fivesRoundWon(hand));
    Popup_Dominoes_Fives_roundEnd* p = game->first<Popup_Dominoes_Fives_roundEnd>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(dynamic_cast<Popup_ok*>(p), nullptr) << "no confirm button: the timers close it";
    EXPECT_GT(Popup_isOn(*game), 0);
    const engine::Ref<Popup_Dominoes_Fives_roundEnd> r = p;
    drv->step();
    EXPECT_EQ(r->roundWinner, "CPU_1");
    EXPECT_EQ(r->map_players.size(), 2u);
    EXPECT_DOUBLE_EQ(r->goToWinner_x, game->guiWidth() / 2 - 110);
    EXPECT_DOUBLE_EQ(r->goToWinner_y, game->guiHeight() / 2 - 210 + 150);
    // The points are added when the second timer ends: 1 + 45 + 15 frames after creation.
    drv->step(59);
    EXPECT_EQ(seat("CPU_1").points, 0);
    drv->step();
    EXPECT_EQ(seat("CPU_1").points, expected) << hand[0];
    EXPECT_EQ(r->map_players["CPU_1"].points, expected);
    // The third timer closes it; once it has slid out the next round is dealt.
    drv->step(29);
    EXPECT_FALSE(r->exit_);
    drv->step();
    EXPECT_TRUE(r->exit_);
    ASSERT_TRUE(stepUntil([&] { return !r; }, 60));
    EXPECT_TRUE(ctl().match.empty());
    EXPECT_EQ(ctl().playerTurn, "CPU_1") << "the round's winner opens the next";
    EXPECT_EQ(seat("CPU_1").points, expected);
    EXPECT_EQ(seat("CPU_1").hand_list.size(), 7u);
    // The new deal is what a restart resumes.
    auto st = Dominoes_stage_read();
    ASSERT_TRUE(st.has_value());
    const json g = json::parse(st->game);
    EXPECT_FALSE(g["data"].contains("match") && !g["data"]["match"].empty());
    EXPECT_EQ(g["data"]["CPU_1"]["points"], expected);
    EXPECT_EQ(g["playerTurn"], "CPU_1");
  }
}

TEST_F(EndPopups, RoundEndShowsTheRowsAndTheTilesFlyToTheWinner) {
  open(fivesRoundWon({"66", "01", "25"}));
  auto* p = untilCentred<Popup_Dominoes_Fives_roundEnd>(45);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->map_players[kMe].hand_list.size(), 3u);
  EXPECT_GT(p->alarm[2], 0) << "still in the first timer";
  ASSERT_TRUE(stepUntil([&] { return p->alarm[3] > 0; }, 60));
  EXPECT_EQ(seat("CPU_1").points, 0);
  // The tiles on their way to the winner, once the start banner has gone.
  ASSERT_TRUE(stepUntil([&] { return game->count<Game_start>() == 0 && p->alarm[3] <= 10; }, 15));
  shot("table-round-end.png");
  ASSERT_TRUE(stepUntil([&] { return p->alarm[4] > 0; }, 20));
  EXPECT_EQ(seat("CPU_1").points, 20);  // 12 + 1 + 7 = 20
}

TEST_F(EndPopups, BlockedUnderDrawRulesTheFirstOfTheLowestTotalsWinsTheMatch) {
  // The computer lays "56", the last tile that fits anywhere: every tile is laid or
  // held, no hand fits either end. Totals 9, 9 and 12: the first seat with 9, the
  // local player, wins.
  const std::vector<std::string> mine = {"12", "33"}, cpu1 = {"23", "22", "56"},
                                 cpu2 = {"13", "44"};
  const json m = fx_test::circuitMap(fx_test::allBut({mine, cpu1, cpu2}), 6);  // from 6 to 5
  const json d = doc(0, {{kMe, mine}, {"CPU_1", cpu1}, {"CPU_2", cpu2}}, "CPU_1", m);
  ASSERT_FALSE(rules::Dominoes_isStuck(tableOf(d)));
  open(d);
  ASSERT_TRUE(stepUntil([&] { return game->first<Game_blockedGame>() != nullptr; }, 60));
  ASSERT_EQ(seat("CPU_1").hand_list, (std::vector<std::string>{"23", "22"}));
  EXPECT_EQ(game->count<Popup_Dominoes_blockedGame_points>(), 0);
  ASSERT_TRUE(Dominoes_stage_exists()) << "the blocking move was saved";
  Game_blockedGame* banner = game->first<Game_blockedGame>();
  const engine::Ref<Game_blockedGame> rb = banner;
  EXPECT_EQ(banner->label, "Рыба!");
  // A badge stays at every seat, still, and fades once the banner has shown for 30 frames.
  auto badges = game->all<Game_block>();
  ASSERT_EQ(badges.size(), 3u);
  std::vector<engine::Ref<Game_block>> rs(badges.begin(), badges.end());
  for (auto* b : badges) {
    EXPECT_TRUE(b->held);
    EXPECT_EQ(b->alarm[0], -1);
  }
  drv->step(10);
  for (std::size_t i = 0; i < rs.size(); ++i) {
    ASSERT_TRUE(rs[i]);
    EXPECT_DOUBLE_EQ(rs[i]->x, rs[i]->startX);
    EXPECT_DOUBLE_EQ(rs[i]->scaleX, 0.4);
    EXPECT_FALSE(rs[i]->alpha_out);
  }
  EXPECT_EQ(rb->image, "Game_blockedGame");
  shot("table-blocked-banner.png");
  drv->step(19);
  for (auto& r : rs) EXPECT_FALSE(r->alpha_out);
  drv->step();
  for (auto& r : rs) EXPECT_TRUE(r->alpha_out);
  // The badges fade for 20 frames (this one included); the count opens as the banner goes.
  int badgesGone = -1;
  Popup_Dominoes_blockedGame_points* p = nullptr;
  for (int i = 1; i <= 80 && rb; ++i) {
    drv->step();
    if (badgesGone < 0 && std::none_of(rs.begin(), rs.end(), [](auto& r) { return bool(r); }))
      badgesGone = i;
    if (!rb && !p) {
      p = game->first<Popup_Dominoes_blockedGame_points>();
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->alarm[1], 1) << "made as the banner left";
    }
  }
  EXPECT_EQ(badgesGone, 19);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(dynamic_cast<Popup_ok*>(p), nullptr);
  const engine::Ref<Popup_Dominoes_blockedGame_points> rp = p;
  EXPECT_TRUE(p->draw_dominoes);
  EXPECT_FALSE(p->draw_results);
  drv->step();
  EXPECT_EQ(rp->list_results, (std::vector<int>{9, 9, 12}));
  EXPECT_EQ(rp->roundWinner, kMe);
  EXPECT_EQ(rp->rules, rules::Variant::Draw);
  drv->step(59);
  EXPECT_FALSE(rp->draw_results);
  drv->step();
  EXPECT_TRUE(rp->draw_results);
  EXPECT_FALSE(rp->draw_dominoes);
  drv->step(5);
  shot("table-blocked-count.png");
  // Rules 0: 60 frames of totals, then it closes and the winner popup opens.
  ASSERT_TRUE(stepUntil([&] { return rp->exit_; }, 60));
  ASSERT_TRUE(stepUntil([&] { return !rp; }, 60));
  Popup_Dominoes_winner* w = game->first<Popup_Dominoes_winner>();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->uid, kMe);
  // A won stage is recorded as the popup opens, and the resume file is gone.
  EXPECT_EQ(vsCPU_successOf(rules::Variant::Draw), 1);
  EXPECT_FALSE(Dominoes_stage_exists());
  w = untilCentred<Popup_Dominoes_winner>();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(awards, (std::vector<int>{80}));  // three seats, won, offline, rules 0
  EXPECT_EQ(w->nickname, "Вы");
  shot("table-winner.png");
  const engine::Ref<Popup_Dominoes_winner> rw = w;
  confirm(*w);
  ASSERT_TRUE(stepUntil([&] { return !rw; }, 60));
  EXPECT_EQ(ads, 1);
  drv->step();
  EXPECT_EQ(game->screen(), "vsCPU_select");
}

TEST_F(EndPopups, BlockedFivesRoundGoesToTheLowestAndDealsAgain) {
  // Totals 9 and 21: the local player takes 21 rounded, 20, and opens the next round.
  const json d = blockedDoc(2, {{kMe, {"12", "33"}}, {"CPU_1", {"23", "22", "13", "44"}}}, "CPU_1");
  open(d);
  // Opened blocked (a resumed match): the blocked banner waits for the start banner to leave.
  Game_blockedGame* banner = game->first<Game_blockedGame>();
  ASSERT_NE(banner, nullptr);
  const engine::Ref<Game_blockedGame> rb = banner;
  drv->step(5);
  EXPECT_TRUE(rb->image.empty());
  EXPECT_TRUE(rb->paused);
  ASSERT_TRUE(stepUntil([&] { return !rb->image.empty(); }, 60));
  for (const Game_start* s : game->all<Game_start>()) EXPECT_TRUE(s->exit_);
  auto* p = untilCentred<Popup_Dominoes_blockedGame_points>(200);
  ASSERT_NE(p, nullptr);
  const engine::Ref<Popup_Dominoes_blockedGame_points> rp = p;
  EXPECT_EQ(p->roundWinner, kMe);
  shot("table-blocked-count-fives.png");
  ASSERT_TRUE(stepUntil([&] { return rp->alarm[6] == 8; }, 150));
  shot("table-blocked-count-fives-adding.png");
  ASSERT_TRUE(stepUntil([&] { return rp->added > 0; }, 150));
  EXPECT_EQ(rp->added, 20);
  EXPECT_EQ(seat(kMe).points, 20);
  ASSERT_TRUE(stepUntil([&] { return !rp; }, 120));
  EXPECT_EQ(game->count<Popup_Dominoes_winner>(), 0);
  EXPECT_TRUE(ctl().match.empty());
  EXPECT_EQ(ctl().playerTurn, kMe);
  EXPECT_EQ(seat(kMe).points, 20);
}

TEST_F(EndPopups, BlockedFivesCountAddsTheOthersTotalsRounded) {
  // Totals 7, 16 and 4 with the third seat lowest: it gains 7 + 16 = 23, rounded 25.
  // (A table really blocked with every tile in play always has an even sum of
  // totals, so this count runs over a table held still.)
  open(doc(2, {{"CPU_1", {"34"}}, {"CPU_2", {"55", "06"}}, {kMe, {"13"}}}, "CPU_1",
           json{{"0", "12"}, {"L", "1"}, {"R", "2"}}));
  seat("CPU_1").alarm[kSeatTurnAlarm] = -1;
  auto& p = game->create<Popup_Dominoes_blockedGame_points>();
  const engine::Ref<Popup_Dominoes_blockedGame_points> r = &p;
  drv->step();
  EXPECT_EQ(r->list_results, (std::vector<int>{7, 16, 4}));
  EXPECT_EQ(r->roundWinner, kMe);
  EXPECT_EQ(r->rules, rules::Variant::Fives);
  EXPECT_DOUBLE_EQ(r->goToWinner_y, game->guiHeight() / 2 - 210 + 300);
  drv->step(60);
  EXPECT_TRUE(r->draw_results);
  EXPECT_GT(r->alarm[5], 0) << "the fourth timer: totals on show";
  drv->step(30);
  EXPECT_TRUE(r->fives_goingToAdd);
  EXPECT_EQ(seat(kMe).points, 0);
  drv->step(15);
  EXPECT_FALSE(r->draw_results);
  EXPECT_EQ(r->added, 25);
  EXPECT_EQ(seat(kMe).points, 25);
  EXPECT_EQ(r->map_players[kMe].points, 25);
  drv->step(30);
  EXPECT_TRUE(r->exit_);
  ASSERT_TRUE(stepUntil([&] { return !r; }, 60));
  EXPECT_TRUE(ctl().match.empty());
  EXPECT_EQ(ctl().playerTurn, kMe);
  EXPECT_EQ(seat(kMe).points, 25);
}

TEST_F(EndPopups, WinnerAmounts) {
  using rules::Variant;
  struct Case {
    Variant rules;
    int seats;
    bool online;
    std::string winner;
    int amount;
  } cases[] = {
      {Variant::Draw, 2, false, kMe, 50},  {Variant::Draw, 2, false, "CPU_1", 10},
      {Variant::Draw, 4, false, kMe, 110}, {Variant::Draw, 4, false, "CPU_2", 30},
      {Variant::Fives, 4, true, kMe, 880},
  };
  for (const Case& c : cases) {
    EndPopups::TearDown();
    EndPopups::SetUp();
    std::vector<std::pair<std::string, std::vector<std::string>>> seats = {{kMe, {"11", "12"}},
                                                                           {"CPU_1", {"22", "23"}}};
    if (c.seats == 4) {
      seats.push_back({"CPU_2", {"33", "34"}});
      seats.push_back({"CPU_3", {"44", "45"}});
    }
    const json d =
        doc(rules::toInt(c.rules), seats, "CPU_1", json{{"0", "56"}, {"L", "5"}, {"R", "6"}});
    Dominoes_stage_save(d.dump(), c.rules);
    open(d, c.online ? "Online_game" : "vsCPU_game");
    if (c.online) game->create<fx_test::FakeOnline>().turnUid = "CPU_1";
    Dominoes_openWinner(*game, c.winner);
    EXPECT_TRUE(awards.empty()) << "the award goes one frame after creation";
    EXPECT_EQ(Dominoes_stage_exists(), c.online) << "offline the resume file goes at once";
    EXPECT_EQ(vsCPU_successOf(rules::Variant::Draw), !c.online && c.winner == kMe ? 1 : 0);
    drv->step();
    EXPECT_EQ(awards, (std::vector<int>{c.amount})) << c.seats << " " << c.winner;
  }
}

TEST_F(EndPopups, OnlineWinnerLeavesTheFollowUpToTheTurnHolder) {
  for (const std::string& holder : {kMe, std::string("CPU_1")}) {
    EndPopups::TearDown();
    EndPopups::SetUp();
    open(doc(2, {{kMe, {"11"}}, {"CPU_1", {"22"}}}, "CPU_1",
             json{{"0", "56"}, {"L", "5"}, {"R", "6"}}),
         "Online_game");
    auto& online = game->create<fx_test::FakeOnline>();
    online.turnUid = holder;
    seat("CPU_1").alarm[kSeatTurnAlarm] = -1;
    Dominoes_openWinner(*game, "CPU_1");
    auto* w = untilCentred<Popup_Dominoes_winner>();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->imOnline);
    const engine::Ref<Popup_Dominoes_winner> rw = w;
    testing::internal::CaptureStderr();
    confirm(*w);
    const bool gone = stepUntil([&] { return !rw; }, 60);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(gone);
    EXPECT_EQ(err.find("Popup_Dominoes_winner: follow-up room") != std::string::npos, holder == kMe)
        << err;
    EXPECT_EQ(online.followUps, holder == kMe ? 1 : 0);
    drv->step();
    EXPECT_EQ(game->screen(), "Online_game");
    EXPECT_EQ(ads, 0);
  }
}

TEST_F(EndPopups, OnlineNewRoundIsLeftToTheRoomService) {
  // The room service deals every online round; a client's deal would be refused,
  // so neither the turn holder nor anyone else writes or applies one.
  for (const std::string& holder : {kMe, std::string("CPU_1")}) {
    EndPopups::TearDown();
    EndPopups::SetUp();
    open(doc(2, {{kMe, {"11"}}, {"CPU_1", {"22"}}}, "CPU_1",
             json{{"0", "56"}, {"L", "5"}, {"R", "6"}}),
         "Online_game");
    auto& online = game->create<fx_test::FakeOnline>();
    online.turnUid = holder;
    const long long applied = Dominoes_appliedCount();
    Dominoes_Fives_newRound(*game, "CPU_1");
    EXPECT_FALSE(ctl().match.empty()) << "the deal is applied when it arrives from the room";
    EXPECT_EQ(Dominoes_appliedCount(), applied);
    EXPECT_TRUE(online.published.empty()) << holder;
    EXPECT_EQ(game->count<Popup_Dominoes_winner>(), 0);
    // An award that reaches 150 ends the match: the service deals no more, the winner shows here.
    seat("CPU_1").points = 150;
    Dominoes_Fives_newRound(*game, "CPU_1");
    ASSERT_EQ(game->count<Popup_Dominoes_winner>(), 1) << holder;
    EXPECT_EQ(game->first<Popup_Dominoes_winner>()->uid, "CPU_1");
    EXPECT_TRUE(online.published.empty());
  }
}

TEST_F(EndPopups, FivesScoreReaching150WinsWithoutARoundEnd) {
  json d = fivesRoundWon({"66"});
  d["data"]["CPU_1"]["points"] = 150;
  open(d);
  EXPECT_EQ(game->count<Popup_Dominoes_Fives_roundEnd>(), 0);
  ASSERT_EQ(game->count<Popup_Dominoes_winner>(), 1);
  EXPECT_EQ(game->first<Popup_Dominoes_winner>()->uid, "CPU_1");
}
