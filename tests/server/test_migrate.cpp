// dominoes-server --migrate: an SQLite data folder copied into a PostgreSQL
// store serves the same tree, accounts, tokens, pictures and scores; a store
// in use is never mixed with another folder, and a damaged folder is not
// moved. Only in the pg: entries.
#include <fstream>
#include <tuple>

#include "score_fixture.h"
#include "test_pictures.h"

namespace servertest {
namespace {

// The round trip here is made over HTTP: a server on an SQLite folder is filled with data and
// stopped, the folder is copied by the command line tool, and the store is judged by what a second
// server answers from it or by a further run of the tool. Server start, the copy and the picture
// helpers are shared; each test makes its own folder and store, so no state passes between tests.
class MigrateTest : public ::testing::Test {
 protected:
  // A server on the SQLite files of `folder`, the folder to move.
  static std::unique_ptr<ServerProcess> serverOnFolder(const TempDir& folder,
                                                       std::vector<std::string> args) {
    ServerProcess::Options o;
    o.dataDir = folder.path();
    o.args = std::move(args);
    // The tests run when the suite uses PostgreSQL, so the source server has to be held to SQLite
    // or there would be no folder to move.
    o.sqliteOnly = true;
    return std::make_unique<ServerProcess>(o);
  }
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so the second check is
    // reached only when the suite is set to use PostgreSQL.
    if (!testsupport::testsUsePostgres())
      GTEST_SKIP() << "migrating needs a PostgreSQL store: run the pg: entries";
    if (std::string why = testsupport::postgresUnavailable(); !why.empty())
      GTEST_SKIP() << "no PostgreSQL: " << why;
  }
  // The result is returned unchecked because some tests expect a refusal and look at the exit code
  // and the output themselves.
  RunResult migrate(const std::filesystem::path& from, const std::string& store) {
    return runServerCommand({"--migrate", "--from", from.string(), "--store", store});
  }
  // The tests call this again with the same size and fill to get the expected bytes, so equal
  // arguments must give equal pictures.
  static std::string png(std::size_t size, char fill) {
    return testpictures::png(size, static_cast<unsigned char>(fill));
  }
  static std::string objects(const std::string& base) {
    return base + "/v0/b/dominoes-local.appspot.com/o";
  }
  // Stores `bytes` as `name` of `a` with a custom field; the metadata answer.
  static json upload(const std::string& base, const Account& a, const std::string& name,
                     const std::string& bytes) {
    auto r = post(objects(base) + "?name=" + urlEncode(name), bytes,
                  {"Authorization: Firebase " + a.idToken, "Content-Type: image/png"});
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(r.status, 200) << r.body;
    // The patch comes after the upload and its answer is what is returned, so callers hold the
    // metadata as it stands after both changes.
    auto m = patch(objects(base) + "/" + urlEncode(name), R"({"metadata": {"kept": "yes"}})",
                   {"Authorization: Firebase " + a.idToken, "Content-Type: application/json"});
    EXPECT_EQ(m.status, 200) << m.body;
    return m.parsed();
  }
};

TEST_F(MigrateTest, AMigratedFolderServesTheSameDataAndTokens) {
  TempDir folder;
  auto old = serverOnFolder(folder, {"--quiet", "--unchecked-user-nodes"});
  Account a = signUp(old->base());
  std::string mine = "Users/" + a.uid;
  // Nested objects, arrays, numbers, text with escapes and a key outside ASCII.
  json value = {{"nickname", "Ana"},
                {"list", {1, 2, 3}},
                {"deep", {{"a", {{"b", {{"c", true}}}}}}},
                {"text", "quote \" and \\ and \n"},
                {"ñandú", 1.5}};
  ASSERT_EQ(put(old->base() + "/db/" + mine + ".json?auth=" + a.idToken, value.dump()).status, 200);
  // The expected value is read back from the old server instead of taken from `value`, so the test
  // compares what two servers answer and not how the JSON was first written.
  json before = get(old->base() + "/db/" + mine + ".json?auth=" + a.idToken).parsed();
  const std::string picture = a.uid + "/profile.png", big = a.uid + "/folder/big.png";
  json pictureMeta = upload(old->base(), a, picture, png(3000, 'p'));
  json bigMeta = upload(old->base(), a, big, png(1024 * 1024, 'b'));
  // The old server ends before the copy starts, so no write can reach the folder while it is being
  // read.
  old->stop();

  std::string store = testsupport::freshTestStore();
  auto r = migrate(folder.path(), store);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("every one read back"), std::string::npos) << r.output;

  ServerProcess::Options n;
  // The new server is given the store and not the folder, so the data it answers with has come
  // through the copy.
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
  // The pictures: the same metadata, the same bytes for the same download tokens.
  EXPECT_NE(r.output.find("copied 2 pictures"), std::string::npos) << r.output;
  for (const auto& [name, meta, bytes] : {std::tuple{picture, pictureMeta, png(3000, 'p')},
                                          std::tuple{big, bigMeta, png(1024 * 1024, 'b')}}) {
    auto m = get(objects(fresh.base()) + "/" + urlEncode(name),
                 {"Authorization: Firebase " + a.idToken});
    ASSERT_EQ(m.status, 200) << name << ": " << m.body;
    EXPECT_EQ(m.parsed(), meta) << name;
    // No Authorization header here: the download token from the old metadata has to open the
    // picture by itself.
    auto d = get(objects(fresh.base()) + "/" + urlEncode(name) +
                 "?alt=media&token=" + meta["downloadTokens"].get<std::string>());
    EXPECT_EQ(d.status, 200) << name;
    // The server keeps its own form of a picture, so the download is compared with storedCopy and
    // not with the uploaded bytes. A plain == keeps a megabyte of binary out of the failure
    // message.
    EXPECT_TRUE(d.body == testpictures::storedCopy(bytes))
        << name << ": " << d.body.size() << " bytes";
  }

  // A second run would mix two folders into one tree: refused, nothing changed.
  auto again = migrate(folder.path(), store);
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.output.find("not empty"), std::string::npos) << again.output;
  // Read through the server that was running during the refused second run.
  EXPECT_EQ(get(fresh.base() + "/db/" + mine + ".json?auth=" + a.idToken).parsed(), before);
}

TEST_F(MigrateTest, AFolderWithADamagedPictureIsNotMoved) {
  TempDir folder;
  auto old = serverOnFolder(folder, {"--quiet", "--unchecked-user-nodes"});
  Account a = signUp(old->base());
  ASSERT_EQ(put(old->base() + "/db/Users/" + a.uid + "/n.json?auth=" + a.idToken, "1").status, 200);
  upload(old->base(), a, a.uid + "/p.png", png(5000, 'x'));
  old->stop();
  // The picture's file loses its end, as after a disk fault.
  std::filesystem::path file;
  // One picture was uploaded, so one file is expected; were there more, the last one listed would
  // be damaged.
  for (const auto& e : std::filesystem::directory_iterator(folder.path() / "storage" / "objects"))
    file = e.path();
  ASSERT_FALSE(file.empty());
  std::filesystem::resize_file(file, 100);

  std::string store = testsupport::freshTestStore();
  auto r = migrate(folder.path(), store);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("missing or damaged"), std::string::npos) << r.output;
  // Nothing of the folder went in: with the file put right, the move is made.
  {
    // The file held the server's copy of the picture, so that form is put back, not the bytes that
    // were uploaded.
    std::string s = testpictures::storedCopy(png(5000, 'x'));
    // The stream is a temporary and closes at the end of this statement, so the bytes are written
    // out before the next run reads them.
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(s.data(), s.size());
  }
  // The same store is used again on purpose. A store with data in it is refused, so success here
  // shows that the failed run left nothing behind.
  auto again = migrate(folder.path(), store);
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_NE(again.output.find("copied 1 pictures"), std::string::npos) << again.output;
}

TEST_F(MigrateTest, MigratedScoresKeepTheListsAndWhatWasCounted) {
  TempDir folder;
  auto old = serverOnFolder(folder, {"--quiet", "--score-passphrase", kScorePassphrase});
  // The helpers below capture `base` by reference; assigning it later points them all at the new
  // server.
  std::string base = old->base();
  auto call = [&](const std::string& op, const json& body) {
    return post(base + "/scoreapi2/service/scoreapi/" + op, body.dump(),
                {"Content-Type: application/json"});
  };
  // Each call draws a new uuid, and the hash is made from that uuid followed by the passphrase.
  // Signing twice therefore gives two separate requests, while posting one signed body twice is a
  // resend.
  auto sign = [](json body, const Account& a) {
    body["appId"] = kAppId;
    body["uuid"] = signingTime(wallMs()) + "-" + codec::randomText(32);
    body["hash"] = codec::md5Hex(body["uuid"].get<std::string>() + kScorePassphrase);
    body["token"] = a.idToken;
    return body;
  };
  // A status without a code reads as -1, which no check here expects.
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
    // Nine lists under keys such as "WEEK", "WEEKDE" and "TOTALFR"; for the empty city the
    // userCity field is left out of the request.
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
  // Even indexes get FR and odd ones DE, so each city has three players.
  for (int i = 0; i < 6; ++i) ps.push_back(player(i % 2 ? "DE" : "FR"));
  // Equal points for some, a daily reward for the first.
  for (std::size_t i = 0; i < ps.size(); ++i)
    ASSERT_EQ(
        codeOf(call("addScore",
                    sign({{"userId", ps[i].id}, {"points", 10 + 5 * (i / 2)}, {"kind", "match"}},
                         ps[i].a))),
        1);
  // The signed body is kept so that the very same uuid can be sent again after the move.
  json sent = sign({{"userId", ps[0].id}, {"points", 5}, {"kind", "daily"}}, ps[0].a);
  ASSERT_EQ(codeOf(call("addScore", sent)), 1);
  json before = lists(ps[0]);
  old->stop();

  std::string store = testsupport::freshTestStore();
  auto r = migrate(folder.path(), store);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Six match awards and one daily award make seven.
  EXPECT_NE(r.output.find("copied 6 score players and 7 awards"), std::string::npos) << r.output;

  ServerProcess::Options n;
  n.args = {"--quiet", "--score-passphrase", kScorePassphrase, "--store", store};
  ServerProcess fresh(n);
  // From here on call, player and lists talk to the migrated store.
  base = fresh.base();
  EXPECT_EQ(lists(ps[0]), before);
  // What was counted stays counted: the resend, the day's reward.
  auto again = call("addScore", sent);
  EXPECT_EQ(codeOf(again), 1) << again.body;
  // The resend is answered with success but adds 0 points. The next request has a new uuid, so it
  // is no resend, and is turned down with code 2 because the daily reward was already taken.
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
  // Six copied players and the late one. The size is asserted first because the lines below index
  // into the list.
  ASSERT_EQ(total.size(), 7u);
  EXPECT_EQ(total[0]["userId"], late.id) << total.dump();
  // Players 4 and 5 both have 20 points, behind the late player's 30; player 4 was awarded first.
  EXPECT_EQ(total[1]["userId"], ps[4].id) << "equal points: the earlier first";
  EXPECT_EQ(total[2]["userId"], ps[5].id);
  EXPECT_EQ(total[1]["userName"], "Игрок ñ");
}

TEST_F(MigrateTest, BadArgumentsAndFoldersAreClearErrors) {
  TempDir empty, withTree;
  // Opening the stream creates an empty database.sqlite, enough to get past the check for the
  // file, so that case fails at the connection to the store.
  std::ofstream(withTree.path() / "database.sqlite").flush();
  std::string store = testsupport::freshTestStore();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // 2 for arguments that are missing or malformed, 1 when the arguments are well formed but the
    // run fails. The "x.db" case also names a folder without a database and still expects 2, so
    // the address must be checked before the folder.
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
