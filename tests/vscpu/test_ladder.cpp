// The rules choice and the stage ladder, driven through touches.
#include <set>
#include <vector>

#include "engine/io/files.h"
#include "ladder_fixture.h"
#include "table/hooks.h"
#include "ui/buttons.h"
#include "vscpu/popups.h"
#include "vscpu/rules_choice.h"

namespace {

using ladder_test::json;
using ladder_test::LadderTest;

// Gathers the levels into a set, so comparisons do not depend on the order in which the engine
// lists the stages.
std::set<int> openStages(LadderTest& t, std::vector<Dominoes_vsCPU_stage*> all) {
  (void)t;
  std::set<int> open;
  for (auto* s : all)
    if (s->open()) open.insert(s->level);
  return open;
}

// Both ends are included: range(1, 5) holds 1 to 5. A start above the end gives an empty set.
std::set<int> range(int from, int to) {
  std::set<int> s;
  for (int i = from; i <= to; ++i) s.insert(i);
  return s;
}

TEST_F(LadderTest, RulesCardOffersOnlineThenOpensItsLadder) {
  int offers = 0;
  // Both hooks are globals that outlive the test, and the replacement refers to a local counter,
  // so the saved ones are put back at the end.
  auto saved = Dominoes_onlineOfferHook;
  auto savedAvailable = Dominoes_onlineOfferAvailable;
  Dominoes_onlineOfferHook = [&](engine::Game&) { ++offers; };
  Dominoes_onlineOfferAvailable = [](engine::Game&) { return true; };
  for (int r = 0; r < 3; ++r) {
    const rules::Variant v = rules::kAllVariants[r];
    go("vsCPU_chooseRules");
    auto cards = game->all<Dominoes_vsCPU_rules>();
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[r]->rules_indx, v);
    tapGui(*cards[r]);
    EXPECT_EQ(game->screen(), "vsCPU_select");
    EXPECT_EQ(vsCPU_rules, v);
    auto* ctl = game->first<Dominoes_vsCPU_stage_controller>();
    ASSERT_NE(ctl, nullptr);
    EXPECT_EQ(ctl->rules_indx, v);
    EXPECT_EQ(stage(1)->sprite, Dominoes_stagePicture(v));
    EXPECT_EQ(ctl->digits.sprite, Dominoes_stageDigits(v));
    // The offer is asked on arrival and holds the stages until it is answered.
    ASSERT_NE(game->first<Dominoes_Online_Matchmaking_waiting_popup>(), nullptr);
    // This stage is open, so it is the popup alone that keeps the tap from starting a match.
    tapWorld(*stage(1));
    EXPECT_EQ(gamesOpened, 0);
    // The first and third cards answer yes and the second no. The hook runs on yes only, hence two
    // offers from three cards.
    answer<Dominoes_Online_Matchmaking_waiting_popup>(r != 1);
  }
  EXPECT_EQ(offers, 2);  // yes, no, yes
  // Coming back from the table (no rules card pressed) asks nothing.
  go("vsCPU_select");
  drv->step(2);
  EXPECT_EQ(Popup_isOn(*game), 0);
  Dominoes_onlineOfferHook = saved;
  Dominoes_onlineOfferAvailable = savedAvailable;
}

// Nobody could find a player whose server does not answer: no offer then, and
// the stages take a tap at once.
TEST_F(LadderTest, NoOfferWithoutAServerThatAnswers) {
  auto savedAvailable = Dominoes_onlineOfferAvailable;
  struct Case {
    const char* name;
    std::function<bool(engine::Game&)> available;
  };
  // The third case is an empty function, which must be taken as "not available" and not called.
  const Case cases[] = {
      {"the game's own check, no server in this test", savedAvailable},
      {"a server that does not answer", [](engine::Game&) { return false; }},
      {"no online part", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dominoes_onlineOfferAvailable = c.available;
    // The count belongs to the fixture and would otherwise carry over from the previous case.
    gamesOpened = 0;
    go("vsCPU_chooseRules");
    auto cards = game->all<Dominoes_vsCPU_rules>();
    ASSERT_EQ(cards.size(), 3u);
    tapGui(*cards[0]);
    ASSERT_EQ(game->screen(), "vsCPU_select");
    drv->step(2);
    EXPECT_EQ(game->first<Dominoes_Online_Matchmaking_waiting_popup>(), nullptr);
    EXPECT_EQ(Popup_isOn(*game), 0);
    tapWorld(*stage(1));
    EXPECT_EQ(gamesOpened, 1) << "the stage opens without a question first";
  }
  Dominoes_onlineOfferAvailable = savedAvailable;
}

TEST_F(LadderTest, RecordOpensStagesUpToTheNext) {
  struct Case {
    const char* name;
    int record;  // -1: no record file
    std::set<int> open;
    int current;  // 0: none
  };
  // A record is the highest stage won: 4 opens stages 1 to 5 with 5 as the current one. At 24
  // there is no further stage, so all are open and none is current.
  const Case cases[] = {
      {"no record", -1, {1}, 1},
      {"record 4", 4, range(1, 5), 5},
      {"record 23", 23, range(1, 24), 24},
      {"record 24", 24, range(1, 24), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case wrote, so that "no record" really starts without a file.
    for (rules::Variant r : rules::kAllVariants) engine::deleteProtectedMap(Dominoes_levelFile(r));
    vsCPU_rules = rules::Variant::Fives;
    if (c.record >= 0) writeRecord(rules::Variant::Fives, c.record);
    go("vsCPU_select");
    auto all = game->all<Dominoes_vsCPU_stage>();
    ASSERT_EQ(all.size(), 24u);
    EXPECT_EQ(openStages(*this, all), c.open);
    std::set<int> current;
    for (auto* s : all)
      if (s->current) current.insert(s->level);
    EXPECT_EQ(current, c.current ? std::set<int>{c.current} : std::set<int>{});
    // Frame 1 is the open face, frame 0 the locked one.
    for (auto* s : all) EXPECT_EQ(s->frame, c.open.count(s->level) ? 1 : 0);
  }
}

TEST_F(LadderTest, StagesStandInAGridBelowThePlaque) {
  go("vsCPU_select");
  auto* ctl = game->first<Dominoes_vsCPU_stage_controller>();
  ASSERT_NE(ctl, nullptr);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 4; ++c) {
      // Stages are numbered along the rows, four to a row. For r = 1 and c = 2 this is stage 7, at
      // 155 * 2 - 230 = 80 units right of the plaque's centre and 120 + 80 = 200 below its lower
      // edge.
      Dominoes_vsCPU_stage* s = stage(4 * r + c + 1);
      ASSERT_NE(s, nullptr);
      EXPECT_DOUBLE_EQ(s->x, ctl->x + 155 * c - 230);
      EXPECT_DOUBLE_EQ(s->y, ctl->y + ctl->kPlaqueHeight / 2 + 120 * r + 80);
    }
  // The whole ladder is on screen.
  for (auto* s : game->all<Dominoes_vsCPU_stage>()) {
    const engine::Point p = game->worldToGui(s->x, s->y);
    EXPECT_GT(p.x, 0);
    EXPECT_LT(p.x, game->guiWidth());
    EXPECT_GT(p.y, 0);
    EXPECT_LT(p.y, game->guiHeight());
  }
}

TEST_F(LadderTest, StagesShowOverTheBackdrop) {
  vsCPU_rules = rules::Variant::Fives;
  go("vsCPU_select");
  drv->step(2);
  // A point on the face of an open (orange) and of a locked (grey) stage.
  auto face = [&](int n) {
    const Dominoes_vsCPU_stage* s = stage(n);
    // Samples a spot 45 left of and 22 below the stage's centre, taken from world to screen-layer
    // units and then to window pixels, the units the frame is read in.
    const engine::Point g = game->worldToGui(s->x - 45, s->y + 22);
    const engine::Point w = game->guiToWindow(g.x, g.y);
    return drv->pixel(static_cast<int>(w.x), static_cast<int>(w.y));
  };
  // No record is written here, so stage 1 is open and stage 6 locked.
  const engine::Colour open = face(1), locked = face(6);
  // Orange means red over green over blue, each by more than 30. Grey means red and blue less than
  // 30 apart, and the brightness check keeps a dark backdrop from passing as grey.
  EXPECT_GT(open.r, open.g + 30);
  EXPECT_GT(open.g, open.b + 30);
  EXPECT_LT(std::abs(locked.r - locked.b), 30);
  EXPECT_GT(locked.r, 120);
}

TEST_F(LadderTest, CurrentStagePulsesAndTheOthersRest) {
  go("vsCPU_select");
  // The starting values are replaced by the first sample. Over 90 frames the scale must come down
  // to its rest size of 0.5 and rise past 0.55 without exceeding 0.6.
  double lo = 1, hi = 0;
  for (int i = 0; i < 90; ++i) {
    drv->step();
    lo = std::min(lo, stage(1)->scaleX);
    hi = std::max(hi, stage(1)->scaleX);
    EXPECT_DOUBLE_EQ(stage(2)->scaleX, 0.5);
  }
  EXPECT_NEAR(lo, 0.5, 1e-9);
  EXPECT_GT(hi, 0.55);
  EXPECT_LE(hi, 0.6 + 1e-9);
}

TEST_F(LadderTest, StageDealsItsSeats) {
  struct Case {
    int stage;
    std::vector<std::string> order;
    std::size_t tiles;
  };
  // The stages are picked at the points where the number of seats changes: 4 still has one
  // computer, 5 and 8 have two, 9 and 24 have three. With four seats each hand gets 6 tiles
  // instead of 7.
  const Case cases[] = {
      {1, {"local_player", "CPU_1"}, 7},
      {4, {"local_player", "CPU_1"}, 7},
      {5, {"local_player", "CPU_1", "CPU_2"}, 7},
      {8, {"local_player", "CPU_1", "CPU_2"}, 7},
      {9, {"local_player", "CPU_1", "CPU_2", "CPU_3"}, 6},
      {24, {"local_player", "CPU_1", "CPU_2", "CPU_3"}, 6},
  };
  vsCPU_rules = rules::Variant::Block;
  // A record of 24 opens every stage, so each case can be tapped directly.
  writeRecord(rules::Variant::Block, 24);
  for (const Case& c : cases) {
    SCOPED_TRACE("stage " + std::to_string(c.stage));
    go("vsCPU_select");
    // Cleared so that a match left from the previous case cannot pass for a new one.
    dealt.clear();
    tapWorld(*stage(c.stage));
    ASSERT_FALSE(dealt.empty());
    EXPECT_EQ(level, c.stage);
    auto doc = rules::parseGameDoc(std::string_view(dealt));
    ASSERT_TRUE(doc.ok()) << doc.error();
    EXPECT_EQ(doc->table.rules, rules::Variant::Block);
    // Seats are compared in order, since the player has to come first.
    std::vector<std::string> order;
    for (const auto& s : doc->table.seats) {
      order.push_back(s.uid);
      EXPECT_EQ(s.hand.size(), c.tiles);
    }
    EXPECT_EQ(order, c.order);
  }
}

TEST_F(LadderTest, LockedStageDoesNothing) {
  // Record 2 opens stages 1 to 3, which makes 4 the first locked one.
  writeRecord(rules::Variant::Draw, 2);
  go("vsCPU_select");
  ASSERT_FALSE(stage(4)->open());
  tapWorld(*stage(4));
  drv->step(2);
  EXPECT_EQ(game->screen(), "vsCPU_select");
  EXPECT_EQ(gamesOpened, 0);
  // The fixture set level to 1; a locked stage must not change it.
  EXPECT_EQ(level, 1);
  tapWorld(*stage(3));
  EXPECT_EQ(gamesOpened, 1);
  EXPECT_EQ(level, 3);
}

TEST_F(LadderTest, StageThreeAsksForAReviewOnce) {
  // Stage 3 has to be open under each rule set before it can be tapped.
  for (rules::Variant r : rules::kAllVariants) writeRecord(r, 5);
  int asked = 0;
  for (rules::Variant r : {rules::Variant::Draw, rules::Variant::Fives}) {
    vsCPU_rules = r;
    go("vsCPU_select");
    // The request is seen only through its log line, so the error stream is captured around the
    // tap. The loop counts every occurrence, which also catches two requests from one tap.
    testing::internal::CaptureStderr();
    tapWorld(*stage(3));
    const std::string log = testing::internal::GetCapturedStderr();
    for (auto p = log.find("Review: asking for a review"); p != std::string::npos;
         p = log.find("Review: asking for a review", p + 1))
      ++asked;
  }
  EXPECT_EQ(asked, 1);
  // The marker file is what stops the second request, and it is shared by the rule sets.
  EXPECT_EQ(engine::readFile("file_review.txt").value_or(""), "used");
  // Other stages never ask.
  engine::deleteFile("file_review.txt");
  // With the marker deleted a request would be possible again, so its absence after the tap shows
  // that stage 2 did not ask.
  go("vsCPU_select");
  tapWorld(*stage(2));
  EXPECT_FALSE(engine::fileExists("file_review.txt"));
}

TEST_F(LadderTest, OpenStagesSettingOpensAllAndKeepsRecords) {
  ::setenv("DOMINOES_OPEN_STAGES", "1", 1);
  vsCPU_rules = rules::Variant::Draw;
  writeRecord(rules::Variant::Draw, 2);
  go("vsCPU_select");
  EXPECT_EQ(openStages(*this, game->all<Dominoes_vsCPU_stage>()), range(1, 24));
  EXPECT_TRUE(stage(3)->current);  // still the real next stage
  tapWorld(*stage(20));
  EXPECT_EQ(level, 20);
  // Opening the stages and entering stage 20 leaves the stored record at 2, and no record files
  // appear for the other rule sets.
  EXPECT_EQ(vsCPU_successOf(rules::Variant::Draw), 2);
  EXPECT_FALSE(engine::protectedMapExists(Dominoes_levelFile(rules::Variant::Block)));
  EXPECT_FALSE(engine::protectedMapExists(Dominoes_levelFile(rules::Variant::Fives)));
}

TEST_F(LadderTest, BackButtonsLeadUpTheLadder) {
  go("vsCPU_select");
  auto* back = game->first<RoomBack_gui>();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->target, "vsCPU_chooseRules");
  tapGui(*back);
  EXPECT_EQ(game->screen(), "vsCPU_chooseRules");
  // Looked up afresh: the previous button belonged to the screen that was just left.
  back = game->first<RoomBack_gui>();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->target, "MainMenu");
  tapGui(*back);
  EXPECT_EQ(game->screen(), "MainMenu");
}

TEST_F(LadderTest, BackKeyLeavesEvenFromUnderAPopup) {
  // The offer to be found is the popup: as with a server that answers.
  auto savedAvailable = Dominoes_onlineOfferAvailable;
  Dominoes_onlineOfferAvailable = [](engine::Game&) { return true; };
  go("vsCPU_chooseRules");
  // Pressing a rules card is what brings up the offer; entering the ladder directly asks nothing.
  tapGui(*game->all<Dominoes_vsCPU_rules>()[0]);
  ASSERT_EQ(game->screen(), "vsCPU_select");
  ASSERT_GT(Popup_isOn(*game), 0);
  // A touch on the back button is held by the popup, the back key is not.
  tapGui(*game->first<RoomBack_gui>());
  EXPECT_EQ(game->screen(), "vsCPU_select");
  drv->key(SDL_SCANCODE_ESCAPE);
  drv->step();
  EXPECT_EQ(game->screen(), "vsCPU_chooseRules");
  // The popup goes with its screen and does not follow to the rules choice.
  EXPECT_EQ(Popup_isOn(*game), 0);
  Dominoes_onlineOfferAvailable = savedAvailable;
}

TEST_F(LadderTest, RulesCardsIgnoreTouchesUnderAPopup) {
  go("vsCPU_chooseRules");
  // The popup has only just been made and is not yet centred, but its existence is enough to hold
  // the cards.
  game->create<Popup_ok>();
  tapGui(*game->all<Dominoes_vsCPU_rules>()[1]);
  drv->step();
  EXPECT_EQ(game->screen(), "vsCPU_chooseRules");
  // Draw is the value set by the fixture, so the touch did not choose another rule set either.
  EXPECT_EQ(vsCPU_rules, rules::Variant::Draw);
}

TEST_F(LadderTest, WinsOpenTheNextStage) {
  vsCPU_rules = rules::Variant::Draw;
  // vsCPU_success takes no arguments and works from these globals, so the rules and the stage won
  // are set before the call.
  level = 1;
  vsCPU_success();
  go("vsCPU_select");
  EXPECT_EQ(openStages(*this, game->all<Dominoes_vsCPU_stage>()), range(1, 2));
  EXPECT_TRUE(stage(2)->current);
  EXPECT_TRUE(stage(1)->won);
  // Another variant's ladder is untouched.
  vsCPU_rules = rules::Variant::Fives;
  go("vsCPU_select");
  EXPECT_EQ(openStages(*this, game->all<Dominoes_vsCPU_stage>()), range(1, 1));
}

}  // namespace
