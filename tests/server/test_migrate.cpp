// dominoes-server --migrate: an SQLite data folder copied into a PostgreSQL
// store serves the same tree, accounts, tokens and scores; a store in use is never
// mixed with another folder. Only in the pg: entries.
#include <fstream>

#include "score_fixture.h"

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

TEST_F(MigrateTest, MigratedScoresKeepTheListsAndWhatWasCounted) {
  TempDir folder;
  ServerProcess::Options o;
  o.dataDir = folder.path();
  o.args = {"--quiet", "--score-passphrase", kScorePassphrase};
  o.sqliteOnly = true;
  auto old = std::make_unique<ServerProcess>(o);
  std::string base = old->base();
  auto call = [&](const std::string& op, const json& body) {
    return post(base + "/scoreapi2/service/scoreapi/" + op, body.dump(),
                {"Content-Type: application/json"});
  };
  auto sign = [](json body, const Account& a) {
    body["appId"] = kAppId;
    body["uuid"] = signingTime(wallMs()) + "-" + codec::randomText(32);
    body["hash"] = codec::md5Hex(body["uuid"].get<std::string>() + kScorePassphrase);
    body["token"] = a.idToken;
    return body;
  };
  auto codeOf = [](const Response& r) { return r.parsed()["status"].value("code", -1); };
  struct Player {
    Account a;
    std::int64_t id;
  };
  auto player = [&](const std::string& city) {
    Account a = signUp(base);
    auto r = call(
        "userLogin",
        sign(
            {{"deviceId", a.uid}, {"googleId", a.uid}, {"userCity", city}, {"userName", "Игрок ñ"}},
            a));
    return Player{a, r.parsed().value("userId", std::int64_t(-4))};
  };
  auto lists = [&](const Player& p) {
    json all = json::object();
    for (const char* type : {"WEEK", "MONTH", "TOTAL"})
      for (const char* city : {"", "DE", "FR"}) {
        json b = {{"userId", p.id}, {"type", type}, {"categoryId", 1}, {"subCategoryId", 1}};
        if (*city) b["userCity"] = city;
        all[std::string(type) + city] = call("getTopScore", sign(b, p.a)).parsed()["ratingDatas"];
      }
    return all;
  };
  std::vector<Player> ps;
  for (int i = 0; i < 6; ++i) ps.push_back(player(i % 2 ? "DE" : "FR"));
  // Equal points for some, a daily reward for the first.
  for (std::size_t i = 0; i < ps.size(); ++i)
    ASSERT_EQ(
        codeOf(call("addScore",
                    sign({{"userId", ps[i].id}, {"points", 10 + 5 * (i / 2)}, {"kind", "match"}},
                         ps[i].a))),
        1);
  json sent = sign({{"userId", ps[0].id}, {"points", 5}, {"kind", "daily"}}, ps[0].a);
  ASSERT_EQ(codeOf(call("addScore", sent)), 1);
  json before = lists(ps[0]);
  old->stop();

  std::string store = testsupport::freshTestStore();
  auto r = migrate(folder.path(), store);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("copied 6 score players and 7 awards"), std::string::npos) << r.output;

  ServerProcess::Options n;
  n.args = {"--quiet", "--score-passphrase", kScorePassphrase, "--store", store};
  ServerProcess fresh(n);
  base = fresh.base();
  EXPECT_EQ(lists(ps[0]), before);
  // What was counted stays counted: the resend, the day's reward.
  auto again = call("addScore", sent);
  EXPECT_EQ(codeOf(again), 1) << again.body;
  EXPECT_EQ(again.parsed()["points"], 0);
  EXPECT_EQ(codeOf(call("addScore",
                        sign({{"userId", ps[0].id}, {"points", 5}, {"kind", "daily"}}, ps[0].a))),
            2);
  // A new player numbers on from the copied ones and ranks among them.
  Player late = player("DE");
  EXPECT_GT(late.id, ps.back().id);
  ASSERT_EQ(codeOf(call("addScore",
                        sign({{"userId", late.id}, {"points", 30}, {"kind", "match"}}, late.a))),
            1);
  json total = lists(late)["TOTAL"];
  ASSERT_EQ(total.size(), 7u);
  EXPECT_EQ(total[0]["userId"], late.id) << total.dump();
  EXPECT_EQ(total[1]["userId"], ps[4].id) << "equal points: the earlier first";
  EXPECT_EQ(total[2]["userId"], ps[5].id);
  EXPECT_EQ(total[1]["userName"], "Игрок ñ");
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
