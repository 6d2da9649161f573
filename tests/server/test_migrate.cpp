// dominoes-server --migrate: an SQLite data folder copied into a PostgreSQL
// store serves the same tree, accounts and tokens; a store in use is never
// mixed with another folder. Only in the pg: entries.
#include <fstream>

#include "fixture.h"

namespace servertest {
namespace {

class MigrateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::testsUsePostgres())
      GTEST_SKIP() << "migrating needs a PostgreSQL store: run the pg: entries";
    if (std::string why = testsupport::postgresUnavailable(); !why.empty())
      GTEST_SKIP() << "no PostgreSQL: " << why;
  }
  RunResult migrate(const std::filesystem::path& from, const std::string& store) {
    return runServerCommand({"--migrate", "--from", from.string(), "--store", store});
  }
};

TEST_F(MigrateTest, AMigratedFolderServesTheSameDataAndTokens) {
  TempDir folder;
  ServerProcess::Options o;
  o.dataDir = folder.path();
  o.args = {"--quiet", "--unchecked-user-nodes"};
  o.sqliteOnly = true;
  auto old = std::make_unique<ServerProcess>(o);
  Account a = signUp(old->base());
  std::string mine = "Users/" + a.uid;
  // Nested objects, arrays, numbers, text with escapes and a key outside ASCII.
  json value = {{"nickname", "Ana"},
                {"list", {1, 2, 3}},
                {"deep", {{"a", {{"b", {{"c", true}}}}}}},
                {"text", "quote \" and \\ and \n"},
                {"ñandú", 1.5}};
  ASSERT_EQ(put(old->base() + "/db/" + mine + ".json?auth=" + a.idToken, value.dump()).status, 200);
  json before = get(old->base() + "/db/" + mine + ".json?auth=" + a.idToken).parsed();
  old->stop();

  std::string store = testsupport::freshTestStore();
  auto r = migrate(folder.path(), store);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("every one read back"), std::string::npos) << r.output;

  ServerProcess::Options n;
  n.args = {"--quiet", "--unchecked-user-nodes", "--store", store};
  ServerProcess fresh(n);
  // The id token signed before the move is still good, and so is the refresh token.
  auto got = get(fresh.base() + "/db/" + mine + ".json?auth=" + a.idToken);
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(got.parsed(), before);
  auto refreshed =
      post(fresh.base() + "/v1/token?key=k",
           json{{"grant_type", "refresh_token"}, {"refresh_token", a.refreshToken}}.dump(),
           {"Content-Type: application/json"});
  EXPECT_EQ(refreshed.status, 200) << refreshed.body;
  EXPECT_EQ(refreshed.parsed()["user_id"], a.uid);

  // A second run would mix two folders into one tree: refused, nothing changed.
  auto again = migrate(folder.path(), store);
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.output.find("not empty"), std::string::npos) << again.output;
  EXPECT_EQ(get(fresh.base() + "/db/" + mine + ".json?auth=" + a.idToken).parsed(), before);
}

TEST_F(MigrateTest, BadArgumentsAndFoldersAreClearErrors) {
  TempDir empty, withTree;
  std::ofstream(withTree.path() / "database.sqlite").flush();
  std::string store = testsupport::freshTestStore();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {"no database in the folder",
       {"--migrate", "--from", empty.path().string(), "--store", store},
       1,
       "holds no database.sqlite"},
      {"no store", {"--migrate", "--from", empty.path().string()}, 2, "--migrate needs"},
      {"no folder", {"--migrate", "--store", store}, 2, "--migrate needs"},
      {"not a store address",
       {"--migrate", "--from", empty.path().string(), "--store", "x.db"},
       2,
       "postgresql://"},
      {"a store nobody serves",
       {"--migrate", "--from", withTree.path().string(), "--store",
        "postgresql:///nowhere?host=/nonexistent&port=1"},
       1,
       "cannot connect to the store"},
  };
  for (const auto& c : cases) {
    auto r = runServerCommand(c.args);
    EXPECT_EQ(r.exitCode, c.code) << c.what << ": " << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.what << ": " << r.output;
  }
}

}  // namespace
}  // namespace servertest
