// What an operator relies on when the store fails: /healthz says whether
// the store can commit, the failed commits are counted, a store that comes
// back after a restart is used again at once, one that is away is answered
// 503 in every service's own form; one server per data folder; stores of a
// layout this release does not know are refused.
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "fixture.h"
#include "log/log.h"
#include "score_fixture.h"
#include "server/store/pg.h"
#include "test_pictures.h"

namespace servertest {
namespace {

namespace fs = std::filesystem;

// Runs a shell command; true when it exits 0 (its output goes to the log).
bool shell(const std::string& command) {
  // The result is 0 only when the command ran and exited 0, so a missing program or a failed mount
  // is simply false and the caller can skip its test. Both output streams go to /dev/null.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The value of the series `series` (name and labels exactly) in a scrape.
double metric(const std::string& scrape, const std::string& series) {
  std::istringstream in(scrape);
  // A line counts only when it starts with the series and a space. The space ends the name, so a
  // longer name with the same beginning does not match, and comment lines start with # and are
  // passed over. For the series a{b="c"} the line a{b="c"} 3 gives 3.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(series + " ", 0) == 0) return std::stod(line.substr(series.size() + 1));
  // A counter is never negative, so -1 for a missing series fails every check for at least 1.
  return -1;
}

int setUserVersion(const fs::path& file, int version) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open(file.c_str(), &db);
  if (rc == SQLITE_OK)
    rc = sqlite3_exec(db, ("PRAGMA user_version = " + std::to_string(version)).c_str(), nullptr,
                      nullptr, nullptr);
  // Also needed when the open failed, since SQLite usually hands out a handle even then; closing a
  // null one does nothing.
  sqlite3_close(db);
  return rc;
}

int userVersion(const fs::path& file) {
  sqlite3* db = nullptr;
  sqlite3_stmt* s = nullptr;
  // Stays when any step below fails. It differs from each version the tests use, -1 included, so
  // an unreadable file is not taken for a version.
  int v = -100;
  // Opened read-only, so a missing file is an error here and is not created as an empty store with
  // version 0.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    v = sqlite3_column_int(s, 0);
  // The statement goes before the connection, because sqlite3_close refuses to close one that
  // still has statements. On null it does nothing.
  sqlite3_finalize(s);
  sqlite3_close(db);
  return v;
}

// Servers this suite starts and stops itself, on folders it prepares.
class StoreFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A suite runs only when its pgSuite() agrees with the store the tests were set up for; both
    // mismatches skip, each with its own reason.
    if (testsupport::testsUsePostgres() && !pgSuite())
      GTEST_SKIP() << "the SQLite files of a data folder; PostgreSQL keeps its own disk";
    if (!testsupport::testsUsePostgres() && pgSuite())
      GTEST_SKIP() << "needs the PostgreSQL store (the pg: entries)";
    // Asked only when PostgreSQL is in use and wanted. An empty answer means the suite can run.
    if (pgSuite())
      if (std::string why = testsupport::ownStoreSuiteUnavailable(); !why.empty())
        GTEST_SKIP() << why;
  }
  void TearDown() override {
    // Null when the test was skipped before its first start, or ended after a reset.
    if (server) {
      // Stopped before the output is read, so that what a sanitizer reports at exit is in it too.
      // A test that resets the server itself passes by these checks for that process.
      server->stop();
      EXPECT_EQ(server->output().find("ERROR: AddressSanitizer"), std::string::npos)
          << server->output();
      EXPECT_EQ(server->output().find("runtime error:"), std::string::npos) << server->output();
    }
    server.reset();
    // Newest mount first, since a later one may lie inside an earlier one, and after the server
    // has gone. This has to happen here: tmp is destroyed after TearDown, when nothing may be
    // mounted in its folder any more.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) shell("umount -l '" + *it + "'");
  }
  virtual bool pgSuite() const { return false; }

  // The new process is started before the old ServerProcess object is destroyed by the assignment.
  // On the same folder the old server must therefore be stopped or killed first, or the new one is
  // refused.
  void start(const fs::path& dir, std::vector<std::string> launcher = {},
             std::vector<std::string> args = {}) {
    ServerProcess::Options o;
    o.dataDir = dir;
    o.args = std::move(args);
    o.single = true;
    // The words put in front of the server's command line, such as setpriv with its options; empty
    // runs the server directly.
    o.launcher = std::move(launcher);
    server = std::make_unique<ServerProcess>(o);
  }
  // Needs a server: after server.reset() this, health() and scrape() must wait for the next start.
  std::string base() const { return server->base(); }
  Response health() const { return get(base() + "/healthz"); }
  std::string scrape() const { return get(base() + "/metrics").body; }

  // Declared before server, so it is destroyed after it and the folder outlives the process that
  // uses it.
  TempDir tmp;
  std::vector<std::string> mounts;
  std::unique_ptr<ServerProcess> server;
};

TEST_F(StoreFailureTest, AFullDiskFailsHealthAndCountsTheFailedCommitsUntilSpaceIsBack) {
  // A small file system of its own, so that filling it harms nothing else.
  const fs::path disk = tmp.path() / "disk";
  fs::create_directories(disk);
  if (!shell("mount -t tmpfs -o size=4m dominoes-test '" + disk.string() + "'"))
    GTEST_SKIP() << "cannot mount a 4 MiB tmpfs here (needs root or CAP_SYS_ADMIN)";
  // Noted as soon as the mount exists, so that TearDown takes it away even when a later check ends
  // the test.
  mounts.push_back(disk.string());
  start(disk / "data", {}, {"--unchecked-user-nodes"});
  Account a = signUp(base());
  const std::string node = base() + "/db/Users/" + a.uid + ".json?auth=" + a.idToken;
  ASSERT_EQ(put(node, R"({"nickname": "before"})").status, 200);
  ASSERT_EQ(health().status, 200);

  {  // Every byte left taken.
    std::ofstream filler(disk / "filler", std::ios::binary);
    // Written in blocks of 64 KiB, at most 64 of them in 4 MiB. The flush after each makes a full
    // disk show at once instead of staying hidden in the stream's buffer. The block scope then
    // closes the file, which keeps its space.
    std::string block(64 * 1024, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush())
      ;
  }
  // 200,000 bytes are far more than the value they replace, so the commit needs new space and
  // cannot do with pages the file already has.
  const std::string big = json{{"nickname", "x"}, {"blob", std::string(200'000, 'y')}}.dump();
  auto failed = put(node, big);
  EXPECT_EQ(failed.status, 500) << failed.body;
  EXPECT_TRUE(server->waitForOutput("database or disk is full", std::chrono::seconds(10)));
  auto h = health();
  EXPECT_EQ(h.status, 503) << h.body;
  EXPECT_EQ(h.parsed(), json({{"status", "unavailable"}}));
  EXPECT_TRUE(server->waitForOutput("Health: the store cannot commit: database or disk is full",
                                    std::chrono::seconds(10)))
      << server->output();
  // The reason is for the log only.
  EXPECT_EQ(h.body.find("disk"), std::string::npos);
  // A sign-up writes to the accounts store, and its failure is what the accounts counter below has
  // to show.
  EXPECT_GE(signUpFrom(base(), "").status, 500);
  const std::string m = scrape();
  EXPECT_GE(metric(m, R"(dominoes_store_commit_failures_total{store="database"})"), 1) << m;
  EXPECT_GE(metric(m, R"(dominoes_store_commit_failures_total{store="accounts"})"), 1) << m;

  // Space again: the next check commits, and so do writes.
  fs::remove(disk / "filler");
  EXPECT_EQ(health().status, 200);
  // The refused write left nothing behind: the value from before the disk was full is still whole.
  // The server is the same process throughout, so it recovers without a restart.
  EXPECT_EQ(get(node).parsed(), json({{"nickname", "before"}}));
  EXPECT_EQ(put(node, R"({"nickname": "after"})").status, 200);
  EXPECT_EQ(signUpFrom(base(), "").status, 200);
  EXPECT_EQ(health().status, 200);
}

TEST_F(StoreFailureTest, AFolderTheServerMayNotWriteFailsHealth) {
  const fs::path dir = tmp.path() / "data";
  start(dir);
  Account a = signUp(base());
  const std::string path = "/db/Users/" + a.uid + ".json?auth=" + a.idToken;
  ASSERT_EQ(put(base() + path, R"({"nickname": "kept"})").status, 200);
  // The server must let go of the files before their owner and modes change; a handle that is
  // already open would keep its right to write.
  server->stop();
  server.reset();

  // The stores belong to someone else now (restored as root, say): the
  // server may read them but not write them.
  std::vector<std::string> launcher;
  std::vector<fs::path> stores = {dir / "database.sqlite", dir / "accounts.sqlite",
                                  dir / "score.sqlite", dir / "storage" / "objects.sqlite"};
  if (::geteuid() == 0) {
    // Root writes whatever the modes say: the server runs as nobody.
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || !fs::exists("/usr/bin/setpriv"))
      GTEST_SKIP() << "no user nobody or no setpriv to run the server as another user";
    ::chmod(tmp.path().c_str(), 0755);
    // The order matters: first the whole folder goes to nobody, then the four stores go back to
    // root. The other way round, the recursive chown would undo the second step. The folder itself
    // stays writable for the server, only the stores are not.
    ASSERT_TRUE(shell("chown -R nobody '" + dir.string() + "'"));
    for (const auto& f : stores) ASSERT_EQ(::chown(f.c_str(), 0, 0), 0) << f;
    // Numeric ids of nobody, and no supplementary groups, so that none of root's groups comes
    // along.
    launcher = {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};
  }
  // Serves both cases. Without root the test's own user owns the files and loses the write bit;
  // with root the server runs as nobody and falls under the read bit for others.
  for (const auto& f : stores) ::chmod(f.c_str(), 0444);
  start(dir, launcher);

  EXPECT_EQ(get(base() + path).parsed(), json({{"nickname", "kept"}}));
  auto w = put(base() + path, R"({"nickname": "new"})");
  // A store that is there but cannot be written answers 500; only the health check turns this into
  // 503.
  EXPECT_EQ(w.status, 500) << w.body;
  EXPECT_TRUE(
      server->waitForOutput("attempt to write a readonly database", std::chrono::seconds(10)));
  EXPECT_EQ(health().status, 503);
  EXPECT_TRUE(server->waitForOutput("Health: the store cannot commit:", std::chrono::seconds(10)))
      << server->output();
  // One for the refused put and one for the health check, whose trial commit is counted as well.
  EXPECT_GE(metric(scrape(), R"(dominoes_store_commit_failures_total{store="database"})"), 2);
  // Every further check commits for real, so it keeps saying so.
  EXPECT_EQ(health().status, 503);
}

TEST_F(StoreFailureTest, ASecondServerOnTheFolderRefusesToStartWithOneLine) {
  const fs::path dir = tmp.path() / "data";
  start(dir);
  Account a = signUp(base());
  auto second = runServerCommand({"--listen", "127.0.0.1:0", "--data", dir.string()},
                                 std::chrono::seconds(20));
  EXPECT_EQ(second.exitCode, 1) << second.output;
  // [^\n]+ stands for the folder and cannot run across a line end, and the pattern closes with the
  // line end, so the whole refusal has to be one line.
  const std::regex line(R"(^dominoes-server: another server is running on [^\n]+ \(process \d+\); )"
                        R"(stop it first, or give this one a data folder of its own\n$)");
  EXPECT_TRUE(std::regex_search(logging::messages(second.output), line)) << second.output;
  EXPECT_NE(second.output.find(" error dominoes-server: another server is running on "),
            std::string::npos)
      << second.output;
  // The process named must be the one that holds the folder, not the one that was refused.
  EXPECT_NE(second.output.find(std::to_string(server->pid())), std::string::npos);
  // The first goes on; the one-off commands may still run beside it.
  EXPECT_EQ(get(base() + "/db/Users/" + a.uid + ".json?auth=" + a.idToken).status, 200);
  EXPECT_EQ(runServerCommand({"--set-blocked", "false", "--data", dir.string()}).exitCode, 0);
  // Once it has stopped the folder is free again, even after a kill.
  server->kill9();
  // The killed server had no chance to tidy up, so a start that works shows that nothing it left
  // behind still holds the folder.
  start(dir);
  EXPECT_EQ(health().status, 200);
}

TEST_F(StoreFailureTest, StoresOfANewerOrUnknownSchemaVersionAreRefused) {
  const fs::path dir = tmp.path() / "data";
  // This run only makes the stores, each stamped with version 1; it must be over before the files
  // are edited.
  start(dir);
  server->stop();
  server.reset();
  struct Case {
    const char* file;
    int version;
    const char* says;
  };
  // 2 and 7 are above this release's 1 and count as newer. -1 is below anything a release stamps,
  // so it gets the other message.
  const Case cases[] = {
      {"database.sqlite", 2, "has schema version 2, newer than this release's 1"},
      {"accounts.sqlite", -1, "has schema version -1, which no release of this server wrote"},
      {"score.sqlite", 7, "has schema version 7, newer than this release's 1"},
      {"storage/objects.sqlite", 2, "has schema version 2, newer than this release's 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(userVersion(dir / c.file), 1) << c.file << ": made by this release";
    ASSERT_EQ(setUserVersion(dir / c.file, c.version), SQLITE_OK);
    auto r = runServerCommand({"--listen", "127.0.0.1:0", "--data", dir.string()});
    EXPECT_EQ(r.exitCode, 1) << c.file << r.output;
    // The message names the full path, so it must be about the file changed in this round.
    EXPECT_NE(r.output.find("dominoes-server: " + (dir / c.file).string() + " " + c.says),
              std::string::npos)
        << r.output;
    // Back to 1, so that the next round's refusal can come only from its own file.
    ASSERT_EQ(setUserVersion(dir / c.file, 1), SQLITE_OK);
  }
  // A store of the releases before versions is taken up and stamped.
  ASSERT_EQ(setUserVersion(dir / "database.sqlite", 0), SQLITE_OK);
  // 0 is what SQLite reports for a file whose user_version was never set. It is accepted, and the
  // check below finds it raised to 1.
  start(dir);
  EXPECT_EQ(health().status, 200);
  EXPECT_EQ(userVersion(dir / "database.sqlite"), 1);
}

TEST_F(StoreFailureTest, ATokenSecretThatCannotBeMadePrivateIsLoggedAsSuch) {
  const fs::path dir = tmp.path() / "data";
  start(dir);
  server->stop();
  server.reset();
  const fs::path secret = dir / "token_secret";
  ::chmod(secret.c_str(), 0644);
  // A read-only mount of the file itself: its mode cannot change.
  if (!shell("mount --bind '" + secret.string() + "' '" + secret.string() + "'"))
    GTEST_SKIP() << "cannot bind-mount here (needs root or CAP_SYS_ADMIN)";
  mounts.push_back(secret.string());
  // The bind mount is made first and turned read-only in a second step. After that a chmod of the
  // file fails even for root.
  if (!shell("mount -o remount,ro,bind '" + secret.string() + "'"))
    GTEST_SKIP() << "cannot make a bind mount read-only here";
  start(dir);
  EXPECT_TRUE(server->waitForOutput(
      "auth: " + secret.string() + " is readable by others and could not be made private",
      std::chrono::seconds(10)))
      << server->output();
  // The message of a success ends its line with these words, while the one expected above goes on
  // after them. The line end in the search is what tells the two apart.
  EXPECT_EQ(server->output().find("made private\n"), std::string::npos) << server->output();
  // The server goes first, then the mount, so that the next start finds the plain file, still with
  // mode 0644.
  server->stop();
  server.reset();
  shell("umount -l '" + secret.string() + "'");
  // Already unmounted, so TearDown must not try it again.
  mounts.clear();
  start(dir);
  EXPECT_TRUE(
      server->waitForOutput("auth: " + secret.string() + " was readable by others; made private",
                            std::chrono::seconds(10)));
  struct stat st {};
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  // 077 picks the bits of group and others: 0644 leaves 044 and fails, 0600 leaves 0.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

// On the PostgreSQL store: a restart of PostgreSQL, and PostgreSQL away.
class StoreRestartTest : public StoreFailureTest {
 protected:
  bool pgSuite() const override { return true; }
  void SetUp() override {
    StoreFailureTest::SetUp();
    // A skip in the base SetUp returns from that function only, so without this check the code
    // below would still run.
    if (IsSkipped()) return;
    cluster = testsupport::testClusterDir().string();
  }
  // Tries up to three times, attempts 0 to 2, and retries at once. FAIL returns from this helper
  // alone: the test that called it goes on and is marked as failed.
  void pg(const std::string& what) {
    // On a loaded machine the store may take more than one try to come back.
    for (int attempt = 0;; ++attempt) {
      try {
        testsupport::pgCluster({what, cluster});
        return;
      } catch (const std::exception& e) {
        if (attempt == 2) FAIL() << "pg-cluster " << what << ": " << e.what();
      }
    }
  }
  // One request of every service, each with what it answered.
  struct Answers {
    Response signUp, refresh, put, get, upload, function, login;
  };
  // Expects an account made earlier and checks nothing itself, so the same round serves before,
  // during and after an outage. Each caller decides which statuses are right.
  Answers everyService(const Account& a) {
    Answers r;
    r.signUp = signUpFrom(base(), "");
    r.refresh = post(base() + "/v1/token?key=k",
                     "grant_type=refresh_token&refresh_token=" + urlEncode(a.refreshToken),
                     {"Content-Type: application/x-www-form-urlencoded"});
    const std::string node = base() + "/db/Users/" + a.uid + ".json?auth=" + a.idToken;
    // The counter gives every round a new nickname and, below, a new picture, so no round repeats
    // what an earlier one stored.
    r.put = put(node, json{{"nickname", "n" + std::to_string(++writes)}}.dump());
    r.get = get(node);
    // A picture the server accepts: only the store's absence may refuse it.
    const std::string png = testpictures::png(208, static_cast<unsigned>(writes));
    r.upload = send({"POST",
                     base() + "/v0/b/b/o?name=" + urlEncode(a.uid + "/p.png"),
                     png,
                     {"Content-Type: image/png", "Authorization: Firebase " + a.idToken},
                     std::chrono::seconds(30)});
    r.function = post(base() + "/functions/onlineRoom_create",
                      json{{"token", a.idToken},
                           {"name", "Room"},
                           {"private_", 0},
                           {"matchInitData", {{"rules", 0}, {"maxPlayers", 2}}}}
                          .dump(),
                      {"Content-Type: application/json"});
    json login = {{"appId", kAppId}, {"deviceId", a.uid},  {"googleId", a.uid}, {"userCity", ""},
                  {"userName", "P"}, {"userPhotoUrl", ""}, {"token", a.idToken}};
    // The hash is the MD5 of the uuid followed by the passphrase. The uuid starts with the signing
    // time and ends in 32 random characters, so each login has its own, and it must be set before
    // the hash is made.
    login["uuid"] = signingTime(wallMs()) + "-" + codec::randomText(32);
    login["hash"] = codec::md5Hex(login["uuid"].get<std::string>() + kScorePassphrase);
    r.login = post(base() + "/scoreapi2/service/scoreapi/userLogin", login.dump(),
                   {"Content-Type: application/json"});
    return r;
  }

  std::string cluster;
  int writes = 0;
};

TEST_F(StoreRestartTest, AfterARestartEveryRequestSucceedsAtOnceAndWhileItIsAwayEachAnswers503) {
  ServerProcess::Options o;
  o.dataDir = tmp.path() / "data";
  o.single = true;
  // Must be the passphrase everyService() signs its logins with, or userLogin would be refused for
  // its hash and not for the store.
  o.args = {"--score-passphrase", kScorePassphrase};
  server = std::make_unique<ServerProcess>(o);
  Account a = signUp(base());
  // Every pool holds connections made before the restart.
  for (int i = 0; i < 2; ++i) {
    Answers warm = everyService(a);
    ASSERT_EQ(warm.put.status, 200) << warm.put.body;
    ASSERT_EQ(warm.upload.status, 200) << warm.upload.body;
    ASSERT_EQ(warm.login.status, 200) << warm.login.body;
  }

  pg("restart");
  // The first request of each service after the restart is answered as if
  // nothing had happened: the closed connection is replaced first.
  Answers after = everyService(a);
  EXPECT_EQ(after.signUp.status, 200) << after.signUp.body;
  EXPECT_EQ(after.refresh.status, 200) << after.refresh.body;
  EXPECT_EQ(after.put.status, 200) << after.put.body;
  EXPECT_EQ(after.get.status, 200) << after.get.body;
  EXPECT_EQ(after.upload.status, 200) << after.upload.body;
  EXPECT_EQ(after.function.status, 200) << after.function.body;
  EXPECT_EQ(after.login.status, 200) << after.login.body;
  EXPECT_EQ(health().status, 200);

  // The answers are gathered first and PostgreSQL is brought up again before any of them is
  // checked, so a failed check cannot leave it down.
  pg("kill");
  Answers away = everyService(a);
  pg("up");
  // Any status but 503 becomes a null JSON. Lookups in it yield null, so the checks below fail
  // with the real status and body printed, rather than throw on a body of another form.
  auto form = [](const Response& r) { return r.status == 503 ? r.parsed() : json(); };
  // Each in its own service's error form.
  json signUpError = form(away.signUp);
  EXPECT_EQ(signUpError["error"]["code"], 503) << away.signUp.status << away.signUp.body;
  EXPECT_TRUE(signUpError["error"]["message"].is_string());
  EXPECT_EQ(form(away.refresh)["error"]["code"], 503) << away.refresh.status << away.refresh.body;
  // The forms differ: the database has a plain string in error, sign-up, refresh and upload a
  // number in error.code, the function a word in error.status, and the login a number in
  // status.code.
  EXPECT_TRUE(form(away.put)["error"].is_string()) << away.put.status << away.put.body;
  EXPECT_TRUE(form(away.get)["error"].is_string()) << away.get.status << away.get.body;
  EXPECT_EQ(form(away.upload)["error"]["code"], 503) << away.upload.status << away.upload.body;
  EXPECT_EQ(form(away.function)["error"]["status"], "UNAVAILABLE")
      << away.function.status << away.function.body;
  EXPECT_TRUE(form(away.function)["error"]["message"].is_string());
  EXPECT_TRUE(form(away.login)["status"]["code"].is_number())
      << away.login.status << away.login.body;

  // Back, and at once.
  Answers back = everyService(a);
  EXPECT_EQ(back.put.status, 200) << back.put.body;
  EXPECT_EQ(back.signUp.status, 200) << back.signUp.body;
  EXPECT_EQ(back.upload.status, 200) << back.upload.body;
  EXPECT_EQ(back.function.status, 200) << back.function.body;
  EXPECT_EQ(back.login.status, 200) << back.login.body;
  EXPECT_EQ(health().status, 200);
}

TEST_F(StoreRestartTest, AStoreOfANewerOrUnknownSchemaVersionIsRefused) {
  start(tmp.path() / "data");
  // Stopped but not reset, because the same object is started again at the end.
  server->stop();
  const std::string url = testsupport::testStoreUrl(tmp.path() / "data");
  // "2" is a number above this release's 1, and "x" is no number at all, so each has to bring its
  // own message.
  for (std::string version : {"2", "x"}) {
    {
      // The inner scope closes this connection before the server command runs against the same
      // store.
      server::store::PgConnection c(url);
      c.query("UPDATE settings SET value = $1 WHERE name = 'schema_version'", {version});
    }
    auto r = runServerCommand(
        {"--listen", "127.0.0.1:0", "--data", (tmp.path() / "data").string(), "--store", url});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find(version == "2" ? "has schema version 2, newer than this release's 1"
                                           : "has schema version 'x', which no release"),
              std::string::npos)
        << r.output;
  }
  // The version has to be 1 again before the start below, which would otherwise be refused as the
  // two commands were.
  server::store::PgConnection(url).query(
      "UPDATE settings SET value = '1' WHERE name = 'schema_version'");
  server->start();
  EXPECT_EQ(health().status, 200);
}

}  // namespace
}  // namespace servertest
