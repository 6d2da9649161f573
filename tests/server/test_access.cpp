// Who may read and write what: unsigned requests, other players' nodes, the
// block flag, and everything not granted.
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "fixture.h"

namespace servertest {
namespace {

// Checks over HTTP what the server lets a player, another player and an unsigned caller do. The
// fixture tests sign up fresh accounts, send requests that must be granted or refused, and then
// read the data back, because a refused write must also leave nothing behind. The command-line
// tests run the program itself, either to its end or as a process on a temporary folder. Where a
// test changes stored data from outside, the server is stopped first and started again on the same
// folder to show the result.
class AccessTest : public ServerTest {};

TEST_F(AccessTest, PlayersWriteOnlyTheirOwnNode) {
  auto a = newAccount();
  auto b = newAccount();
  ASSERT_EQ(put(db("Users/" + a.uid, a), R"({"nickname":"A","photo":"Spr_profile_1"})").status,
            200);

  // A null `who` sends no auth parameter at all. The rows run in order on one server, and the read
  // after the loop relies on every refused row having changed nothing.
  struct Case {
    const char* what;
    std::string method, path, body;
    const Account* who;
    long status;
  } cases[] = {
      {"read own", "GET", "Users/" + a.uid, "", &a, 200},
      {"read another", "GET", "Users/" + a.uid, "", &b, 200},
      {"write another", "PUT", "Users/" + a.uid + "/nickname", "\"B\"", &b, 401},
      {"patch another", "PATCH", "Users/" + a.uid, R"({"nickname":"B"})", &b, 401},
      {"post under another", "POST", "Users/" + a.uid + "/x", "1", &b, 401},
      {"delete another", "DELETE", "Users/" + a.uid, "", &b, 401},
      {"replace all players", "PUT", "Users", R"({"x":1})", &b, 401},
      {"patch into another through the parent", "PATCH", "Users",
       "{\"" + a.uid + "/nickname\":\"B\"}", &b, 401},
      {"unsigned read", "GET", "Users/" + a.uid, "", nullptr, 401},
      {"unsigned write", "PUT", "Users/" + a.uid + "/nickname", "\"C\"", nullptr, 401},
      {"unsigned delete", "DELETE", "Users/" + a.uid, "", nullptr, 401},
      {"root read", "GET", "", "", &a, 401},
      {"root write", "PUT", "", "{}", &a, 401},
      {"ungranted node", "PUT", "Other/x", "1", &a, 401},
      {"ungranted read", "GET", "Other", "", &a, 401},
      {"another's room seat", "PUT", "Matchmaking/GameRooms/r1/players/" + b.uid, "1", &a, 401},
      {"room data of a room one is not in", "PUT", "Matchmaking/GameRooms/r1/data", "{}", &a, 401},
  };
  for (const auto& c : cases) {
    std::string path = c.path.empty() ? std::string() : c.path;
    // An empty path gives /db/.json, the address of the root.
    std::string url = base() + "/db/" + path + ".json";
    if (c.who) url += "?auth=" + c.who->idToken;
    auto r = send({c.method, url, c.body, {}});
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    // The database reports a refusal as a plain string under "error", unlike the sign-in
    // endpoints, whose "error" is an object.
    if (c.status == 401) {
      EXPECT_TRUE(r.parsed()["error"].is_string()) << c.what << ": " << r.body;
    }
  }
  // The exact comparison catches a refused request that still took effect: a changed nickname, a
  // deleted node, or a child "x" left by the POST.
  EXPECT_EQ(get(db("Users/" + a.uid, a)).parsed(),
            json({{"nickname", "A"}, {"photo", "Spr_profile_1"}}));
  EXPECT_EQ(get(db("Other", "")).status, 401);
}

TEST_F(AccessTest, AMultiPathPatchIsAllOrNothing) {
  auto a = newAccount();
  auto b = newAccount();
  // The nickname is stored beforehand so that "untouched" can be told from "never written" at the
  // end.
  ASSERT_EQ(put(db("Users/" + b.uid + "/nickname", b), "\"B\"").status, 200);
  // One allowed and one denied location in the same patch: nothing is written.
  auto r = patch(db("Users", a),
                 json{{a.uid + "/nickname", "A"}, {b.uid + "/nickname", "hacked"}}.dump());
  EXPECT_EQ(r.status, 401) << r.body;
  // This location is the player's own and would be granted by itself; null shows that the denied
  // neighbour held it back too.
  EXPECT_EQ(get(db("Users/" + a.uid + "/nickname", a)).parsed(), nullptr);
  EXPECT_EQ(get(db("Users/" + b.uid + "/nickname", a)).parsed(), "B");
}

TEST_F(AccessTest, BlockedIsReadableByAllAndWritableByNone) {
  auto a = newAccount();
  // Sent without a token. The flag reads as null until something sets it.
  auto r = get(base() + "/db/Blocked.json");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");
  for (const char* method : {"PUT", "PATCH", "POST", "DELETE"}) {
    // A PATCH merges children and so needs an object; a bare true could be refused for its form
    // instead of for lack of access.
    std::string body = std::string(method) == "PATCH"
                           ? "{\"x\":true}"
                           : (std::string(method) == "DELETE" ? "" : "true");
    EXPECT_EQ(send({method, db("Blocked", a), body, {}}).status, 401) << method;
    EXPECT_EQ(send({method, db("Blocked"), body, {}}).status, 401) << method;
  }
  EXPECT_EQ(get(base() + "/db/Blocked.json").body, "null");
}

TEST_F(AccessTest, SetBlockedCommandSetsTheFlag) {
  // The command works on the data folder itself, so each run happens while the server is down, and
  // the server is then started to serve the result.
  server->stop();
  // `value` is the command's argument and `stored` the raw JSON body served afterwards. Going
  // true, false, true shows that the flag can be cleared and set again over an existing value.
  struct Step {
    const char* value;
    const char* stored;
  } steps[] = {{"true", "true"}, {"false", "false"}, {"true", "true"}};
  for (const auto& s : steps) {
    auto r = runServerCommand({"--set-blocked", s.value, "--data", data.path().string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    server->start();
    EXPECT_EQ(get(base() + "/db/Blocked.json").body, s.stored) << s.value;
    server->stop();
  }
  // The server is still down from the last step, which left true; the refused word must not alter
  // that, as the final read confirms.
  auto bad = runServerCommand({"--set-blocked", "maybe", "--data", data.path().string()});
  EXPECT_NE(bad.exitCode, 0) << bad.output;
  EXPECT_FALSE(bad.output.empty());
  server->start();
  EXPECT_EQ(get(base() + "/db/Blocked.json").body, "true");
}

TEST(ServerCommandLine, HelpAndBadArguments) {
  auto help = runServerCommand({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("--listen"), std::string::npos) << help.output;
  EXPECT_NE(help.output.find("--data"), std::string::npos) << help.output;
  EXPECT_NE(help.output.find("--set-blocked"), std::string::npos) << help.output;

  // Gives the address cases a usable data folder, so that the address is the only thing wrong with
  // them.
  TempDir dir;
  // 99999 is above 65535, the highest TCP port, and the last row leaves the option without its
  // value.
  const std::vector<std::string> bad[] = {
      {"--no-such-flag"},
      {"--listen", "not-an-address", "--data", dir.path().string()},
      {"--listen", "127.0.0.1:99999", "--data", dir.path().string()},
      {"--listen"},
  };
  for (const auto& args : bad) {
    auto r = runServerCommand(args);
    EXPECT_NE(r.exitCode, 0) << args[0] << ": " << r.output;
    // -1 stands for a run that had not ended by the deadline, which the non-zero check alone would
    // accept.
    EXPECT_NE(r.exitCode, -1) << args[0] << " did not exit";
    EXPECT_FALSE(r.output.empty()) << args[0];
  }
}

TEST(ServerCommandLine, DataFolderIsCreatedAndTheSecretKeptPrivate) {
  if (testsupport::testsUsePostgres())
    GTEST_SKIP() << "on a PostgreSQL store the token secret is kept in the store";
  TempDir dir;
  // Neither level exists yet, so the server has to create the parent as well.
  auto sub = dir.path() / "new" / "folder";
  {
    // The inner scope ends the process before the folder is examined; the sign-up makes it issue
    // tokens first.
    ServerProcess s(sub);
    auto a = signUp(s.base());
    EXPECT_FALSE(a.uid.empty());
  }
  ASSERT_TRUE(std::filesystem::exists(sub));
  // Whatever holds the token secret must not be readable by others.
  bool sawPrivate = false;
  for (const auto& e : std::filesystem::recursive_directory_iterator(sub)) {
    if (!e.is_regular_file()) continue;
    auto perms = e.status().permissions();
    auto name = e.path().filename().string();
    if (name.find("secret") != std::string::npos || name.find("key") != std::string::npos) {
      sawPrivate = true;
      // Only the group and other bits are kept: mode 0600 leaves none and passes, while 0640
      // leaves the group's read bit and fails.
      EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                std::filesystem::perms::none)
          << name;
    }
  }
  // Without this the loop would pass when no file name matched.
  EXPECT_TRUE(sawPrivate) << "no secret file found in the data folder";
}

TEST(ServerCommandLine, TokensOutliveARestart) {
  TempDir dir;
  // Declared outside the block so that the tokens outlive the process that issued them.
  Account a;
  {
    ServerProcess s(dir.path());
    a = signUp(s.base());
    ASSERT_EQ(
        put(s.base() + "/db/Users/" + a.uid + "/nickname.json?auth=" + a.idToken, "\"A\"").status,
        200);
  }
  // A new process on the same folder must accept the old id token, which it can do only if the
  // signing secret was kept.
  ServerProcess s(dir.path());
  EXPECT_EQ(
      put(s.base() + "/db/Users/" + a.uid + "/nickname.json?auth=" + a.idToken, "\"B\"").status,
      200);
  auto r = post(s.base() + "/v1/token?key=k",
                "grant_type=refresh_token&refresh_token=" + urlEncode(a.refreshToken),
                {"Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.parsed()["user_id"], a.uid);
}

TEST_F(AccessTest, EveryRequestIsLoggedWithMethodPathAndStatus) {
  auto a = newAccount();
  ASSERT_EQ(put(db("Users/" + a.uid + "/nickname", a), "\"Лог\"").status, 200);
  ASSERT_EQ(get(db("Other", a)).status, 401);
  // The status follows the path directly, so a query string logged between them would make the
  // search fail.
  std::string putLine = "PUT /db/Users/" + a.uid + "/nickname.json 200";
  std::string deniedLine = "GET /db/Other.json 401";
  ASSERT_TRUE(eventually([&] {
    auto out = server->output();
    return out.find(putLine) != std::string::npos && out.find(deniedLine) != std::string::npos;
  })) << server->output();
}

TEST_F(AccessTest, InterruptStopsCleanlyWithStreamsOpen) {
  auto a = newAccount();
  EventStream s(db("Users/" + a.uid, a));
  // Waiting for the first event makes sure the stream is established before the signal is sent.
  ASSERT_TRUE(s.next());
  ASSERT_EQ(put(db("Users/" + a.uid + "/nickname", a), "\"K\"").status, 200);
  // Every process behind the address (the stream is held by one of them).
  for (auto* p : server->processes()) kill(p->pid(), SIGINT);
  EXPECT_TRUE(s.waitEnded(std::chrono::seconds(15)));
  for (auto* p : server->processes()) {
    int status = p->waitExit(std::chrono::seconds(15));
    // A process killed by a signal fails WIFEXITED, and so does the -1 that waitExit returns for
    // one still running.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << p->output();
  }
  server->start();
  // The write was acknowledged before the signal, so it must survive the shutdown.
  EXPECT_EQ(get(db("Users/" + a.uid + "/nickname", a)).parsed(), "K");
}

}  // namespace
}  // namespace servertest
