// The main menu's versus-computer entry, the resume question and resuming.
#include "app/main_menu.h"
#include "backend/firebase.h"
#include "engine/io/files.h"
#include "ladder_fixture.h"
#include "ui/buttons.h"
#include "ui/sound_adapter.h"
#include "vscpu/popups.h"
#include "vscpu/screens.h"

namespace {

using ladder_test::json;
using ladder_test::LadderTest;

// A resume map around a document.
json resumeOf(const json& doc, int lv, int rules) {
  // The document is stored as dumped text, not as a nested object. Nothing is checked here, so the
  // tests can also build maps with a bad level or rules number. The numbers used with matching
  // deals are 0 for Draw, 1 for Block and 2 for Fives.
  return {{"game", doc.dump()}, {"level", lv}, {"rules", rules}};
}

class MenuTest : public LadderTest {
 protected:
  // A failed ASSERT here leaves only this helper. The calling test goes on, so its own checks must
  // still catch a missing button.
  void pressVsCpu() {
    auto* b = game->first<Menu_vsCPU>();
    ASSERT_NE(b, nullptr);
    tapGui(*b);
  }
};

TEST_F(MenuTest, WithoutResumeFileGoesToTheRulesChoice) {
  go("MainMenu");
  pressVsCpu();
  EXPECT_EQ(game->screen(), "vsCPU_chooseRules");
  EXPECT_EQ(Popup_isOn(*game), 0);
}

TEST_F(MenuTest, EveryEntryIsEnabledAndTheServerOnesStayOnTheMenu) {
  go("MainMenu");
  EXPECT_EQ(game->all<Menu_button>().size(), 3u);
  for (Menu_button* b : game->all<Menu_button>()) EXPECT_TRUE(b->enabled) << b->label;
  for (Menu_button* b :
       std::vector<Menu_button*>{game->first<Menu_online>(), game->first<Menu_leaderboard>()}) {
    ASSERT_NE(b, nullptr);
    tapGui(*b);
    EXPECT_EQ(game->screen(), "MainMenu");
    // Whatever popup the button raised is removed, since it would hold the touch on the next
    // button.
    game->destroyAll<Popup_wait>();
    game->destroyAll<Popup>();
    drv->step();
  }
}

TEST_F(MenuTest, AnsweringNoKeepsTheFileAndAsksAgain) {
  writeResume(resumeOf(deal(rules::Variant::Draw, 1), 3, 0));
  go("MainMenu");
  // The second round shows that a no leaves everything ready for the same question to come again.
  for (int i = 0; i < 2; ++i) {
    pressVsCpu();
    ASSERT_NE(game->first<Popup_lastMatch>(), nullptr);
    // The menu holds still under the question.
    pressVsCpu();
    // A press that got through the question would have created a second popup.
    EXPECT_EQ(game->all<Popup_lastMatch>().size(), 1u);
    answer<Popup_lastMatch>(false);
    EXPECT_EQ(game->screen(), "MainMenu");
    EXPECT_TRUE(engine::protectedMapExists(kResumeFile));
  }
  EXPECT_EQ(gamesOpened, 0);
}

TEST_F(MenuTest, ResumeQuestionTexts) {
  writeResume(resumeOf(deal(rules::Variant::Draw, 1), 3, 0));
  go("MainMenu");
  pressVsCpu();
  auto* p = game->first<Popup_lastMatch>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->panel, "popup_panel_small");
  // The line breaks are part of the layout, so the texts are compared exactly, with the leading
  // ones included.
  EXPECT_EQ(p->title, "\nВосстановить\nпоследний матч?");
  EXPECT_EQ(p->text, "\n\nигру незавершенной\n\nхотите ее возобновить??");
}

TEST_F(MenuTest, ResumeOpensTheSavedMatchAndKeepsTheFile) {
  const json doc = deal(rules::Variant::Fives, 3);
  writeResume(resumeOf(doc, 11, 2));
  // Set to a different variant than the saved match, so that Fives afterwards can only have come
  // from the file.
  vsCPU_rules = rules::Variant::Draw;
  go("MainMenu");
  pressVsCpu();
  testing::internal::CaptureStderr();
  answer<Popup_lastMatch>(true);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(gamesOpened, 1);
  // Compared as parsed JSON, so key order and spacing in the text do not matter.
  EXPECT_EQ(json::parse(dealt), doc);
  EXPECT_EQ(level, 11);
  EXPECT_EQ(vsCPU_rules, rules::Variant::Fives);
  EXPECT_NE(log.find("Dominoes_stage_load: {"), std::string::npos) << log;
  // A crash now loses nothing: the file stays until the next move replaces it.
  EXPECT_TRUE(engine::protectedMapExists(kResumeFile));
  // After the match, the ladder shown is the resumed one.
  go("vsCPU_select");
  auto* ctl = game->first<Dominoes_vsCPU_stage_controller>();
  ASSERT_NE(ctl, nullptr);
  EXPECT_EQ(ctl->rules_indx, rules::Variant::Fives);
  EXPECT_EQ(stage(1)->sprite, "vsCPU_level_fives");
}

TEST_F(MenuTest, ResumeGivesThePlayersSeatToTheLocalPlayer) {
  // The third argument names the player's seat. Here it is a uid that differs from the present
  // local one, as after a change of account.
  json doc = deal(rules::Variant::Draw, 2, "old_account_uid");
  // A last move by the player's old account, with the turn back on that seat.
  doc["data"]["lastMove"] = {
      {"player_uid", "old_account_uid"}, {"dominoe", ""}, {"draw", 0}, {"points", 0}};
  // The old uid now stands in four places: the order, the turn, the last move and the key of the
  // player's data. Resuming must rename all of them together.
  doc["playerTurn"] = "old_account_uid";
  writeResume(resumeOf(doc, 6, 0));
  go("MainMenu");
  pressVsCpu();
  answer<Popup_lastMatch>(true);
  ASSERT_EQ(gamesOpened, 1);
  const std::string me = Dominoes_localUid();
  const json got = json::parse(dealt);
  EXPECT_EQ(got["order"], json({me, "CPU_1", "CPU_2"}));
  EXPECT_EQ(got["playerTurn"], me);
  EXPECT_EQ(got["data"]["lastMove"]["player_uid"], me);
  EXPECT_TRUE(got["data"].contains(me));
  EXPECT_FALSE(got["data"].contains("old_account_uid"));
  // The hand must move along with the renamed key, unchanged.
  EXPECT_EQ(got["data"][me]["hand"], doc["data"]["old_account_uid"]["hand"]);
  // A search of the whole text also catches an old uid left in a place not checked above.
  EXPECT_EQ(dealt.find("old_account_uid"), std::string::npos);
}

TEST_F(MenuTest, BadResumeFilesAreDiscardedAndTheMenuGoesOn) {
  json twice = deal(rules::Variant::Draw, 1);
  // Puts the first tile of CPU_1 into the player's hand as well, so one tile is held twice.
  twice["data"]["local_player"]["hand"].push_back(twice["data"]["CPU_1"]["hand"][0]);
  json lastNotLaid = deal(rules::Variant::Draw, 1);
  // Names a last tile although this fresh deal has not laid it on the table.
  lastNotLaid["data"]["lastMove"] = {
      {"player_uid", "CPU_1"}, {"dominoe", "66"}, {"draw", 0}, {"points", 0}};
  // A valid one-opponent Draw deal. Most cases wrap it and spoil one thing around it: with rules
  // 2, for example, the map says Fives while the game inside says Draw.
  const json good = deal(rules::Variant::Draw, 1);
  struct Case {
    const char* name;
    json map;  // null: the file holds garbage bytes
  };
  const Case cases[] = {
      {"level 0", resumeOf(good, 0, 0)},
      {"level 25", resumeOf(good, 25, 0)},
      {"level not whole", {{"game", good.dump()}, {"level", 2.5}, {"rules", 0}}},
      {"level as text", {{"game", good.dump()}, {"level", "3"}, {"rules", 0}}},
      {"rules 3", resumeOf(good, 3, 3)},
      {"rules -1", resumeOf(good, 3, -1)},
      {"rules differ from the game's", resumeOf(good, 3, 2)},
      {"no game", {{"level", 3}, {"rules", 0}}},
      {"game not a text", {{"game", good}, {"level", 3}, {"rules", 0}}},
      {"game not an object", {{"game", "[1, 2, 3]"}, {"level", 3}, {"rules", 0}}},
      {"game not json", {{"game", "{\"order\": ["}, {"level", 3}, {"rules", 0}}},
      {"a tile twice", resumeOf(twice, 3, 0)},
      {"last tile not on the table", resumeOf(lastNotLaid, 3, 0)},
      {"no seat for the player", resumeOf(deal(rules::Variant::Draw, 1, "CPU_9"), 3, 0)},
      {"garbage bytes", nullptr},
  };
  go("MainMenu");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Null stands for a file that was never sealed, so it is written raw instead of through
    // writeResume().
    if (c.map.is_null())
      ASSERT_TRUE(engine::writeFile(kResumeFile, "\x01\x02not a sealed file at all"));
    else
      writeResume(c.map);
    // The case before ended on the rules choice, so each one has to return to the menu for its
    // button.
    go("MainMenu");
    testing::internal::CaptureStderr();
    pressVsCpu();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Dominoes_stage: bad resume file deleted: "), std::string::npos) << log;
    // A bad file ends as if there had been none: the rules choice opens without a question, and
    // the file is gone, so the next press will not meet it again.
    EXPECT_EQ(game->screen(), "vsCPU_chooseRules");
    EXPECT_EQ(Popup_isOn(*game), 0);
    EXPECT_FALSE(engine::fileExists(kResumeFile));
  }
}

TEST_F(MenuTest, ResumeOnTheRealTable) {
  // The real play screen this time.
  vscpu::registerScreens(game->screens());
  const json doc = deal(rules::Variant::Block, 2, "someone_else");
  writeResume(resumeOf(doc, 7, 1));
  go("MainMenu");
  pressVsCpu();
  answer<Popup_lastMatch>(true);
  EXPECT_EQ(game->screen(), "vsCPU_game");
  Dominoes_controller* ctl = Dominoes_ctrl(*game);
  ASSERT_NE(ctl, nullptr);
  EXPECT_EQ(ctl->rules, rules::Variant::Block);
  // The saved seat someone_else becomes the local uid and keeps its first place, while the
  // computer seats keep their names.
  EXPECT_EQ(ctl->list_order, (std::vector<std::string>{Dominoes_localUid(), "CPU_1", "CPU_2"}));
}

TEST_F(MenuTest, SoundSwitchTogglesTheMarker) {
  go("MainMenu");
  auto* s = game->first<sound_gui>();
  ASSERT_NE(s, nullptr);
  // Frame 1 means sound on. The marker works the other way round: sound.txt exists while the sound
  // is off.
  EXPECT_EQ(s->frame, 1);
  tapGui(*s);
  EXPECT_TRUE(engine::fileExists("sound.txt"));
  EXPECT_FALSE(Sound_Adapter_get());
  EXPECT_EQ(s->frame, 0);
  tapGui(*s);
  EXPECT_FALSE(engine::fileExists("sound.txt"));
  EXPECT_EQ(s->frame, 1);
  // A sound switch is no screen button: it works under a popup too.
  game->create<Popup_ok>();
  tapGui(*s);
  EXPECT_FALSE(Sound_Adapter_get());
}

TEST_F(MenuTest, StartScreenBringsUpTheServicesThenTheMenu) {
  go("start");
  EXPECT_NE(game->first<Firebase>(), nullptr);
  EXPECT_NE(game->first<Sound_Adapter>(), nullptr);
  // The start screen moves on by itself, so the test only steps until the menu is there, within a
  // limit.
  ASSERT_TRUE(stepUntil([&] { return game->screen() == "MainMenu"; }, 5));
  EXPECT_NE(game->first<Firebase>(), nullptr);  // it lives for the whole run
  EXPECT_NE(game->first<Menu_vsCPU>(), nullptr);
}

}  // namespace

namespace {

using ladder_test::json;
using ladder_test::LadderTest;

TEST_F(LadderTest, DevelopmentSaveAndLoadReopenTheTable) {
  vscpu::registerScreens(game->screens());
  // Nothing to save off the table, nothing to load from a missing or bad file.
  go("MainMenu");
  Dominoes_save(*game, kDevMatchFile);
  EXPECT_FALSE(engine::fileExists(kDevMatchFile));
  Dominoes_load(*game, kDevMatchFile);
  drv->step();
  EXPECT_EQ(game->screen(), "MainMenu");

  // The play screen takes its match from the intent, so this must be filled before going there.
  intent_create(*game).json = deal(rules::Variant::Fives, 2).dump();
  go("vsCPU_game");
  Dominoes_controller* ctl = Dominoes_ctrl(*game);
  ASSERT_NE(ctl, nullptr);
  Dominoes_save(*game, kDevMatchFile);
  auto saved = engine::readProtectedMap(kDevMatchFile);
  ASSERT_TRUE(saved.has_value());
  // The file must hold exactly the controller's current position, in the same JSON form.
  EXPECT_EQ(*saved, rules::toJson(ctl->current()));

  // Loading builds the play screen anew with the saved match.
  json other = deal(rules::Variant::Draw, 3, "local_player", 99);
  ASSERT_TRUE(engine::writeProtectedMap(kDevMatchFile, other));
  // The id is kept rather than the pointer, because loading replaces the controller. A different
  // id afterwards proves that the screen was rebuilt.
  const int before = ctl->id();
  Dominoes_load(*game, kDevMatchFile);
  drv->step();
  EXPECT_EQ(game->screen(), "vsCPU_game");
  ctl = Dominoes_ctrl(*game);
  ASSERT_NE(ctl, nullptr);
  EXPECT_NE(ctl->id(), before);
  EXPECT_EQ(ctl->rules, rules::Variant::Draw);
  EXPECT_EQ(ctl->list_order.size(), 4u);

  json bad = other;
  // The turn belongs to no seat, so the load must be refused with a log line.
  bad["playerTurn"] = "nobody";
  ASSERT_TRUE(engine::writeProtectedMap(kDevMatchFile, bad));
  const int loaded = ctl->id();
  testing::internal::CaptureStderr();
  Dominoes_load(*game, kDevMatchFile);
  drv->step();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Dominoes_load: "), std::string::npos);
  ASSERT_NE(Dominoes_ctrl(*game), nullptr);
  // The same id as before shows that the refused load left the running table in place.
  EXPECT_EQ(Dominoes_ctrl(*game)->id(), loaded);
}

}  // namespace
