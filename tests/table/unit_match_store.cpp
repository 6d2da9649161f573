// The offline match files: the resume file, the level records and the local uid.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "engine/io/files.h"
#include "engine/io/protected_file.h"
#include "nlohmann/json.hpp"
#include "rules/game_doc.h"
#include "table/match_store.h"

namespace {

using rules::Variant;

using nlohmann::json;

// Each test runs in a data directory of its own, so no record or resume file passes from one test
// to the next. The stage, variant and opponent are globals shared with the store code. SetUp
// therefore puts them back to stage 1, Draw and the usual opponent, since win() leaves them
// changed.
class MatchStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the template has to be a writable array, not
    // a pointer to a literal.
    char tmpl[] = "/tmp/dominoes-store-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ::setenv("DOMINOES_DATA_DIR", dir.c_str(), 1);
    level = 1;
    vsCPU_rules = Variant::Draw;
    vsCPU_strong = false;
  }
  void TearDown() override {
    vsCPU_strong = false;
    // With an error code, remove_all reports a failed removal through ec instead of throwing out
    // of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The generator is built here from a fixed seed, so every call starts from the same random state
  // and does not depend on the order of the tests.
  static std::string docText(Variant rules = Variant::Draw,
                             const std::string& me = "local_player") {
    rules::Rng rng(11);
    auto doc = rules::Dominoes_vsCPU_init(rules, me, true, true, false, rng);
    EXPECT_TRUE(doc.ok());
    return rules::toJson(*doc).dump();
  }
  // vsCPU_success takes no arguments and works from the three globals, so they must be set before
  // the call. They stay set afterwards. A later call without the last argument goes back to the
  // usual opponent.
  static void win(Variant rules, int stage, bool strong = false) {
    vsCPU_strong = strong;
    vsCPU_rules = rules;
    level = stage;
    vsCPU_success();
  }
  // Reads the usual opponent's stored map directly, past the checks in vsCPU_successOf. A missing
  // or unreadable file comes back as a null value, which equals none of the expected objects.
  static json record(Variant rules) {
    return engine::readProtectedMap(Dominoes_levelFile(rules)).value_or(json());
  }

  std::filesystem::path dir;
};

// The variant's number is part of the file name. These names are the only link to files already
// saved, so changing one would leave earlier progress unread.
TEST_F(MatchStoreTest, FileNames) {
  EXPECT_EQ(Dominoes_levelFile(Variant::Draw), "Rules0_cpu_file.dat");
  EXPECT_EQ(Dominoes_levelFile(Variant::Block), "Rules1_cpu_file.dat");
  EXPECT_EQ(Dominoes_levelFile(Variant::Fives), "Rules2_cpu_file.dat");
  EXPECT_EQ(Dominoes_levelFile(Variant::Draw, true), "Rules0_strong_cpu_file.dat");
  EXPECT_EQ(Dominoes_levelFile(Variant::Fives, true), "Rules2_strong_cpu_file.dat");
  EXPECT_STREQ(kResumeFile, "dominoes_stage_save_file.dat");
  EXPECT_STREQ(kDevMatchFile, "match.dat");
}

TEST_F(MatchStoreTest, LocalUidIsTheStandInBeforeSignIn) {
  EXPECT_EQ(Dominoes_localUid(), "local_player");
}

TEST_F(MatchStoreTest, RecordKeepsTheHighestStageWon) {
  EXPECT_EQ(vsCPU_successOf(Variant::Draw), 0);
  win(Variant::Draw, 1);
  EXPECT_EQ(vsCPU_successOf(Variant::Draw), 1);
  EXPECT_EQ(record(Variant::Draw), json({{"level", 1}}));
  win(Variant::Draw, 1);
  EXPECT_EQ(vsCPU_successOf(Variant::Draw), 1);
  win(Variant::Draw, 2);
  EXPECT_EQ(vsCPU_successOf(Variant::Draw), 2);
  win(Variant::Draw, 1);  // a replayed lower stage
  EXPECT_EQ(vsCPU_successOf(Variant::Draw), 2);
  // A first win above stage 1 (stages opened for trying) is stored as it is.
  win(Variant::Block, 7);
  EXPECT_EQ(vsCPU_successOf(Variant::Block), 7);
}

TEST_F(MatchStoreTest, VariantsKeepSeparateRecords) {
  win(Variant::Fives, 5);
  EXPECT_EQ(vsCPU_successOf(Variant::Fives), 5);
  EXPECT_EQ(vsCPU_successOf(Variant::Draw), 0);
  EXPECT_EQ(vsCPU_successOf(Variant::Block), 0);
  // Checked after the reads above, so it also shows that asking for a record does not create its
  // file.
  EXPECT_FALSE(engine::protectedMapExists(Dominoes_levelFile(Variant::Draw)));
}

TEST_F(MatchStoreTest, TheStrongOpponentKeepsRecordsOfItsOwn) {
  win(Variant::Draw, 3);
  win(Variant::Draw, 1, true);
  // vsCPU_strong is still true from the win above, yet this reads the usual record: the ladder is
  // chosen by the argument, not by the global.
  EXPECT_EQ(vsCPU_successOf(Variant::Draw), 3);
  EXPECT_EQ(vsCPU_successOf(Variant::Draw, true), 1);
  win(Variant::Draw, 2, true);
  EXPECT_EQ(vsCPU_successOf(Variant::Draw, true), 2);
  EXPECT_EQ(vsCPU_successOf(Variant::Draw), 3);
  EXPECT_EQ(vsCPU_successOf(Variant::Block, true), 0);
  // The usual record's file is untouched in its form.
  EXPECT_EQ(record(Variant::Draw), json({{"level", 3}}));
}

TEST_F(MatchStoreTest, ResumeFileKeepsTheOpponent) {
  const std::string doc = docText(Variant::Block);
  struct Case {
    const char* name;
    json strong;  // null: no "strong" key (a file from before the strong opponent)
    bool reads;
  };
  const Case cases[] = {
      {"no key", nullptr, false}, {"0", 0, false}, {"1", 1, true}, {"1.0", 1.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json map = {{"game", doc}, {"level", 4}, {"rules", 1}};
    // A null stored under the key would be a different case from a key that is absent, so the key
    // is added only when the case has a value.
    if (!c.strong.is_null()) map["strong"] = c.strong;
    ASSERT_TRUE(engine::writeProtectedMap(kResumeFile, map));
    auto s = Dominoes_stage_read();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->strong, c.reads);
  }
  // Saving writes the opponent of the match on the table.
  for (bool strong : {true, false}) {
    vsCPU_strong = strong;
    Dominoes_stage_save(doc, Variant::Block);
    // The default of -1 tells a missing key from a saved 0.
    EXPECT_EQ(engine::readProtectedMap(kResumeFile).value_or(json()).value("strong", -1),
              strong ? 1 : 0);
    EXPECT_EQ(Dominoes_stage_read().value_or(Dominoes_stage{}).strong, strong);
  }
}

TEST_F(MatchStoreTest, RulesOutsideTheLadderRecordNothing) {
  for (int n : {-1, 3, 99}) {
    const auto r = static_cast<Variant>(n);
    EXPECT_EQ(vsCPU_successOf(r), 0);
    // Capturing starts after the read above, so the message looked for must come from the win.
    testing::internal::CaptureStderr();
    win(r, 4);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("vsCPU_success: "), std::string::npos);
  }
  for (int stage : {0, 25}) win(Variant::Draw, stage);
  // Scans the whole directory instead of asking for known names, because a variant such as 99
  // could have produced a file name the test does not list.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find("_cpu_file"), std::string::npos)
        << e.path().filename();
}

TEST_F(MatchStoreTest, BadRecordsCountAsNoStageWon) {
  struct Case {
    const char* name;
    json stored;  // null: garbage bytes on file
    int reads;
    // Two kinds of bad record: a number that is no valid stage, or a missing level, reads as 0 and
    // the file stays. A level that is not a number, or bytes that cannot be decoded, gets the file
    // deleted.
    bool discarded;
  };
  const Case cases[] = {
      {"whole number", {{"level", 6}}, 6, false},
      {"whole number written as 6.0", {{"level", 6.0}}, 6, false},
      {"above the ladder", {{"level", 30}}, 0, false},
      {"below the ladder", {{"level", -2}}, 0, false},
      {"not whole", {{"level", 2.5}}, 0, false},
      {"no level", {{"other", 1}}, 0, false},
      {"text", {{"level", "5"}}, 0, true},
      {"list", {{"level", json::array({5})}}, 0, true},
      {"garbage bytes", nullptr, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Dominoes_levelFile(Variant::Block);
    if (c.stored.is_null())
      ASSERT_TRUE(engine::writeFile(file, "garbage"));
    else
      ASSERT_TRUE(engine::writeProtectedMap(file, c.stored));
    testing::internal::CaptureStderr();
    EXPECT_EQ(vsCPU_successOf(Variant::Block), c.reads);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(engine::fileExists(file), !c.discarded);
    if (c.discarded) {
      EXPECT_NE(log.find("discarded"), std::string::npos) << log;
    }
    // A win writes a good record over whatever was there.
    win(Variant::Block, 3);
    // With 6 on file a win at stage 3 leaves 6. With 30 on file the record reads as 0, so the same
    // win stores 3 and the bad number does not block it.
    EXPECT_EQ(vsCPU_successOf(Variant::Block), std::max(3, c.reads));
    engine::deleteFile(file);
  }
}

TEST_F(MatchStoreTest, ResumeFileRoundTrip) {
  EXPECT_FALSE(Dominoes_stage_exists());
  EXPECT_FALSE(Dominoes_stage_read().has_value());
  // The save call is given only the document and the variant; the stage comes from this global and
  // must be set first.
  level = 13;
  const std::string doc = docText(Variant::Fives);
  Dominoes_stage_save(doc, Variant::Fives);
  EXPECT_EQ(engine::readProtectedMap(kResumeFile).value_or(json()),
            json({{"game", doc}, {"level", 13}, {"rules", 2}, {"strong", 0}}));
  ASSERT_TRUE(Dominoes_stage_exists());
  auto s = Dominoes_stage_read();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->game, doc);
  EXPECT_EQ(s->level, 13);
  EXPECT_EQ(s->rules, Variant::Fives);
  // Reading keeps the file.
  EXPECT_TRUE(engine::protectedMapExists(kResumeFile));
  Dominoes_stage_delete();
  EXPECT_FALSE(Dominoes_stage_exists());
  Dominoes_stage_delete();  // nothing to delete is fine
}

TEST_F(MatchStoreTest, BadResumeFilesAreDeletedWithAReason) {
  json twice = json::parse(docText());
  twice["data"]["CPU_2"]["hand"].push_back(twice["data"]["CPU_1"]["hand"][0]);
  // One computer seat is renamed in the order, the data and the turn together, so the document
  // stays consistent and is refused for its second player, not for a dangling uid.
  json twoPlayers = json::parse(docText());
  twoPlayers["order"][1] = "friend";
  twoPlayers["data"]["friend"] = twoPlayers["data"]["CPU_1"];
  twoPlayers["data"].erase("CPU_1");
  if (twoPlayers["playerTurn"] == "CPU_1") twoPlayers["playerTurn"] = "friend";
  const std::string good = docText();
  struct Case {
    const char* name;
    json map;
    const char* why;
  };
  // The strong key may be absent, so the cases without it fail only for the reason named. The huge
  // rules value is 2 to the power 32, which would become 0, a valid variant, if it were cut to 32
  // bits before the range check.
  const Case cases[] = {
      {"level 0", {{"game", good}, {"level", 0}, {"rules", 0}}, "\"level\""},
      {"level 25", {{"game", good}, {"level", 25}, {"rules", 0}}, "\"level\""},
      {"no level", {{"game", good}, {"rules", 0}}, "\"level\""},
      {"rules 3", {{"game", good}, {"level", 2}, {"rules", 3}}, "\"rules\""},
      {"rules 1.5", {{"game", good}, {"level", 2}, {"rules", 1.5}}, "\"rules\""},
      {"huge rules", {{"game", good}, {"level", 2}, {"rules", 4294967296LL}}, "\"rules\""},
      {"game not an object", {{"game", "\"text\""}, {"level", 2}, {"rules", 0}}, "game"},
      {"tile twice", {{"game", twice.dump()}, {"level", 2}, {"rules", 0}}, "game"},
      {"two players", {{"game", twoPlayers.dump()}, {"level", 2}, {"rules", 0}}, "seat"},
      {"strong 2", {{"game", good}, {"level", 2}, {"rules", 0}, {"strong", 2}}, "\"strong\""},
      {"strong as text",
       {{"game", good}, {"level", 2}, {"rules", 0}, {"strong", "1"}},
       "\"strong\""},
      {"strong true", {{"game", good}, {"level", 2}, {"rules", 0}, {"strong", true}}, "\"strong\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(engine::writeProtectedMap(kResumeFile, c.map));
    testing::internal::CaptureStderr();
    // The existence check does more than look for the file: it validates the contents, and a bad
    // file is logged and deleted during this call.
    EXPECT_FALSE(Dominoes_stage_exists());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Dominoes_stage: bad resume file deleted: "), std::string::npos) << log;
    // Matching the reason makes sure that each case is refused by its own check and not by another
    // one.
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
    EXPECT_FALSE(engine::fileExists(kResumeFile));
  }
}

}  // namespace
