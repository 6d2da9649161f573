// The app shell against the real dominoes-server: the game binary through its
// first run, a second launch that does not wait for sign-in, the remote block
// flag on the stage screen and the table, the first run's confirming button,
// a forced new sign-up and the online entry once signed in.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/blocked.h"
#include "app/button_parent.h"
#include "app/first_run.h"
#include "app/main_menu.h"
#include "app_fixture.h"
#include "engine/io/http.h"
#include "engine/io/protected_file.h"
#include "profile/profile_section.h"
#include "profile/settings_popup.h"
#include "rules/game_doc.h"
#include "server_process.h"
#include "table/controller.h"
#include "table/match_store.h"

extern char** environ;

namespace {

using apptest::AppTest;
using nlohmann::json;
using testsupport::ServerProcess;

// One HTTP exchange with a deadline, outside any game.
engine::AsyncEvent exchange(engine::HttpRequest r) {
  engine::HttpClient client;
  // The request's own limit of 10 s lies inside the loop's 15 s, which leaves time for a timed-out
  // request to be reported as an event.
  r.timeoutMs = 10000;
  const int id = client.request(std::move(r));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    engine::AsyncQueue q;
    client.poll(q);
    for (auto& e : q.take())
      if (e.id == id && e.status != engine::AsyncStatus::Progress) return e;
    client.wait(20);
  }
  ADD_FAILURE() << "no answer from " << r.url;
  // ADD_FAILURE records the failure without leaving the function, so callers still get an event,
  // an empty one, and have to cope with its empty body.
  return {};
}

// A fresh account's id token, to read the database as any signed-in player may.
std::string readerToken(const ServerProcess& s) {
  engine::HttpRequest r;
  r.method = "POST";
  r.url = s.base() + "/v1/accounts:signUp?key=local-dev-key";
  r.headers = {{"Content-Type", "application/json"}};
  r.body = R"({"returnSecureToken": true})";
  const auto e = exchange(r);
  // With exceptions turned off, a bad or empty body parses to a discarded value; that is not an
  // object, so the token becomes "" instead of the parse throwing.
  const auto j = json::parse(e.body, nullptr, false);
  return j.is_object() ? j.value("idToken", "") : "";
}

// The JSON at PATH of the server's database (null when absent).
json readNode(const ServerProcess& s, const std::string& path) {
  engine::HttpRequest r;
  // Each read signs up an account of its own, so it leaves the game's account alone and does not
  // depend on one from before the store was emptied. Polling a node this way adds an account per
  // attempt.
  r.url = s.base() + "/db/" + path + ".json?auth=" + readerToken(s);
  const auto e = exchange(r);
  EXPECT_EQ(e.httpStatus, 200) << e.body;
  return json::parse(e.body, nullptr, false);
}

void setBlocked(const ServerProcess& s, const char* value) {
  // On the server's own store, whichever it is.
  auto r = testsupport::runServerCommand({"--set-blocked", value, "--data", s.dataDir().string()});
  ASSERT_EQ(r.exitCode, 0) << r.output;
}

// The game binary, headless, its stdout and stderr in files of the folder.
class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dominoes-launch-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // A failed test keeps its folder, with the launches' output and data files; the error code
    // keeps a failed removal from throwing.
    if (!HasFailure()) std::filesystem::remove_all(dir, ec);
  }

  pid_t start(const std::vector<std::string>& args, const std::string& base, int n) {
    std::vector<std::string> argv = {DOMINOES_GAME, "--headless", "--size", "270x480"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    // Drops inherited DOMINOES_ variables, so neither settings from the shell nor the
    // DOMINOES_DATA_DIR this process sets for itself reach the game; the ones it should see are
    // added below.
    for (char** e = environ; *e; ++e)
      if (std::string v = *e; v.rfind("DOMINOES_", 0) != 0) env.push_back(v);
    env.push_back("DOMINOES_DATA_DIR=" + (dir / "data").string());
    env.push_back("DOMINOES_SEED=" + std::to_string(40 + n));
    env.push_back("DOMINOES_AUTH_BASE=" + base);
    env.push_back("DOMINOES_TOKEN_BASE=" + base);
    env.push_back("DOMINOES_STORAGE_BASE=" + base);
    env.push_back("DOMINOES_DB_BASE=" + base + "/db");
    env.push_back("DOMINOES_FUNCTIONS_BASE=" + base + "/functions");
    env.push_back("DOMINOES_SCORE_BASE=" + base);
    env.push_back("DOMINOES_BLOCKED_URL=" + base + "/db/Blocked.json");
    // Each launch number has its own pair of files, but out and err name the latest pair, so a
    // launch's output has to be examined before the next start.
    out = (dir / ("stdout-" + std::to_string(n) + ".txt")).string();
    err = (dir / ("stderr-" + std::to_string(n) + ".txt")).string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn takes arrays of char* closed by a null pointer. The entries point into the
    // strings of argv and env, so neither vector may change between here and the spawn.
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  static int wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal becomes 128 plus its number, as in a shell: SIGSEGV (11) gives 139, so a
    // crash cannot pass for exit code 0. The wait has no deadline, so a launch must be given
    // arguments that make it end by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  static std::string read(const std::string& path) {
    std::ifstream f(path);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  // The screens of a --trace-screens run, in order.
  std::vector<std::string> screens() const {
    std::vector<std::string> names;
    std::istringstream in(read(out));
    std::string word, name;
    long long ms = 0;
    // Takes the output as triples of word, name and number: "screen MainMenu 120" yields MainMenu.
    // A third word that is not a number ends the loop, and the names gathered so far are returned.
    while (in >> word >> name >> ms)
      if (word == "screen") names.push_back(name);
    return names;
  }
  // Reads a protected map of the game's data folder the way the game does.
  std::optional<json> gameMap(const std::string& name) {
    ::setenv("DOMINOES_DATA_DIR", (dir / "data").c_str(), 1);
    return engine::readProtectedMap(name);
  }

  std::filesystem::path dir;
  std::string out, err;
};

// Runs a whole launch from an empty folder, then compares what it left in three places: the
// screens traced on stdout, the account and profile files on disk and the nickname node on the
// server. The files are read once the process has ended, so nothing is still writing them.
TEST_F(Launch, FreshFolderGoesThroughTheFirstRunAndTheNameReachesTheServer) {
  ServerProcess server{ServerProcess::quiet()};
  const pid_t pid =
      start({"--autoplay", "--autoplay-stage", "1", "--trace-screens"}, server.base(), 0);
  ASSERT_EQ(wait(pid), 0) << read(err);
  const auto seen = screens();
  const std::vector<std::string> firstRun = {"start", "FirstTimeOpen_loading", "FirstTimeOpen",
                                             "MainMenu"};
  // This check has to be fatal: the comparison below takes begin() + 4, which would run past the
  // end of a shorter trace.
  ASSERT_GE(seen.size(), firstRun.size()) << read(out);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4), firstRun);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "vsCPU_game"), seen.end());
  const auto account = gameMap("Firebase_account.dat");
  ASSERT_TRUE(account && account->contains("uid")) << read(err);
  const auto record = gameMap("myProfile.data");
  ASSERT_TRUE(record.has_value());
  const std::string nickname = record->value("nickname", "");
  EXPECT_EQ(nickname.rfind("Робот", 0), 0u) << nickname;
  EXPECT_GE(record->value("age", 0), 18);
  EXPECT_TRUE(record->contains("chat"));
  EXPECT_EQ(readNode(server, "Users/" + account->at("uid").get<std::string>() + "/nickname"),
            nickname);
  EXPECT_EQ(read(err).find("offline"), std::string::npos) << "the server was there all along";
}

TEST_F(Launch, SecondLaunchReachesTheMenuBeforeSignInAndNoRecordMeansTheFirstRun) {
  struct Case {
    bool record;
    const char* screen;
  };
  int n = 0;
  // Both cases share one folder: the first writes the record and the second removes it. The
  // counter n gives each launch its own output files and seed, 40 and then 41.
  for (const Case c : {Case{true, "MainMenu"}, Case{false, "FirstTimeOpen_loading"}}) {
    SCOPED_TRACE(c.screen);
    ::setenv("DOMINOES_DATA_DIR", (dir / "data").c_str(), 1);
    if (c.record) {
      // The cache may still hold a record from another folder; forgetting it makes Profile_ensure
      // work on this one.
      Profile_forgetCache();
      Profile_ensure();
      Profile_addSettingsDefaults();
    } else {
      std::filesystem::remove(dir / "data" / kProfileFile);
    }
    // Nobody listens there: sign-in cannot complete while these frames run.
    const pid_t pid = start({"--frames", "20", "--trace-screens"}, apptest::kNobody, n++);
    ASSERT_EQ(wait(pid), 0) << read(err);
    EXPECT_EQ(screens(), (std::vector<std::string>{"start", c.screen})) << read(out);
    // Without an account file, the screen was reached with no sign-in behind it, rather than after
    // a quick one.
    EXPECT_FALSE(gameMap("Firebase_account.dat").has_value());
  }
}

// The same shell in this process, against a real server.
class Served : public AppTest {
 protected:
  void SetUp() override {
    // AppTest::SetUp calls serverBase(), which goes through this pointer, so the server must exist
    // first. TearDown runs the other way round: the game is gone and the backend points elsewhere
    // before the server ends.
    server = std::make_unique<ServerProcess>(ServerProcess::quiet());
    AppTest::SetUp();
  }
  void TearDown() override {
    AppTest::TearDown();
    server.reset();
  }
  std::string serverBase() const override { return server->base(); }

  void signIn() {
    if (!game->first<Firebase>()) game->create<Firebase>();
    Firebase_Auth_signInAnonymously();
    ASSERT_TRUE(waitUntil([] { return Firebase_Auth_getUserInfo() != "{}"; })) << "no sign-in";
    ASSERT_TRUE(waitUntil([] { return !Firebase_Auth_getIdTokenLocal().empty(); })) << "no token";
  }
  static std::string uid() { return json::parse(Firebase_Auth_getUserInfo()).value("uid", ""); }

  std::unique_ptr<ServerProcess> server;
};

TEST_F(Served, BlockFlagSendsAnyScreenToBlockedAndOtherAnswersLeaveTheGameRunning) {
  finishedFirstRun();
  game->create<Firebase>();
  struct Case {
    const char* flag;  // nullptr: no node at all
    const char* screen;
    bool blocked;
  };
  // The order counts: the flag stays on the server from case to case and nothing here removes it,
  // so the case with no node has to come first.
  const Case cases[] = {{nullptr, "vsCPU_select", false},
                        {"false", "vsCPU_select", false},
                        {"false", "vsCPU_game", false},
                        {"true", "vsCPU_select", true},
                        {"true", "vsCPU_game", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flag ? c.flag : "missing") + " on " + c.screen);
    if (c.flag) setBlocked(*server, c.flag);
    if (std::string(c.screen) == "vsCPU_game") {
      // The play screen gets its match through the intent, as after a press on a stage; the fixed
      // seed makes the deal repeatable.
      rules::Rng rng(5);
      auto doc = rules::Dominoes_vsCPU_init(rules::Variant::Draw, Dominoes_localUid(), true, false,
                                            false, rng);
      ASSERT_TRUE(doc.ok());
      intent_create(*game).json = rules::toJson(*doc).dump();
    }
    go(c.screen);
    ASSERT_EQ(game->screen(), c.screen);
    const engine::Ref<BlockGame_remote> flag(&game->create<BlockGame_remote>());
    // The entity goes away once the answer has been dealt with, which tells "not blocked" from "no
    // answer yet". Looking at the screen any earlier would let the unblocked cases pass without
    // testing them.
    ASSERT_TRUE(waitUntil([&] { return flag.get() == nullptr; }));
    drv->step();
    EXPECT_EQ(game->screen(), c.blocked ? "blocked" : c.screen);
    if (c.blocked) {
      EXPECT_NE(game->first<Blocked_message>(), nullptr);
      // Nothing leads on from there: touches anywhere and the back key change nothing.
      drv->tapGui(width() / 2.0, height() / 2.0);
      drv->key(SDL_SCANCODE_ESCAPE);
      drv->step(5);
      EXPECT_EQ(game->screen(), "blocked");
    }
  }
}

TEST_F(Served, FirstRunButtonWaitsForTheNodeThenOpensTheMenu) {
  go("start");
  ASSERT_TRUE(stepUntil([&] { return game->screen() == "FirstTimeOpen_loading"; }, 5));
  ASSERT_TRUE(waitUntil([&] { return game->screen() == "FirstTimeOpen"; }));
  answer(settled<Popup_Settings>(), true);
  answer(settled<Popup_Settings_confimation>(), true);
  ASSERT_TRUE(waitUntil([] { return !Firebase_Auth_getIdTokenLocal().empty(); }));
  init_OK* ok = game->first<init_OK>();
  ASSERT_NE(ok, nullptr);
  // The answer may come in the very next frame: look in the frame of the press.
  const engine::Ref<init_OK> button(ok);
  drv->touchDownGui(ok->x, ok->y);
  drv->step();
  ASSERT_NE(button.get(), nullptr);
  EXPECT_TRUE(button.get()->waiting);
  EXPECT_NE(game->first<Popup_wait>(), nullptr);
  drv->touchUpGui(width() / 2.0, height() / 2.0);
  ASSERT_TRUE(waitUntil([&] { return game->screen() == "MainMenu"; }));
  EXPECT_EQ(game->first<Popup_wait>(), nullptr);
  EXPECT_EQ(readNode(*server, "Users/" + uid() + "/nickname"), kDefaultNickname);

  // Signed in, the online entry opens the lobby at once.
  Menu_online* online = game->first<Menu_online>();
  ASSERT_NE(online, nullptr);
  tapGui(*online);
  EXPECT_EQ(game->first<Popup_wait>(), nullptr);
  ASSERT_TRUE(stepUntil([&] { return game->screen() == "Online"; }, 3));
}

TEST_F(Served, FirstRunButtonOffersToRetryWhenTheServerGoesAway) {
  go("start");
  ASSERT_TRUE(waitUntil([&] { return game->screen() == "FirstTimeOpen"; }));
  answer(settled<Popup_Settings>(), true);
  answer(settled<Popup_Settings_confimation>(), true);
  ASSERT_TRUE(waitUntil([] { return !Firebase_Auth_getIdTokenLocal().empty(); }));
  // The token is in hand before the server stops, so what fails is the button's own exchange and
  // not the sign-in.
  server->stop();
  init_OK* ok = game->first<init_OK>();
  ASSERT_NE(ok, nullptr);
  const engine::Ref<init_OK> button(ok);
  // Twice: yes tries again (the waiting indicator is back), no goes on offline to the menu.
  for (const bool retry : {true, false}) {
    SCOPED_TRACE(retry ? "yes" : "no");
    // The button is tapped in the first pass alone. Answering yes starts the next attempt by
    // itself, so the second pass finds the waiting popup already up and goes on to the next
    // question.
    if (retry) tapGui(*ok);
    ASSERT_NE(game->first<Popup_wait>(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return game->first<Popup_ask>() != nullptr; }, 60));
    EXPECT_EQ(game->first<Popup_wait>(), nullptr);
    Popup_ask* q = settled<Popup_ask>();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->title, kRetryTitle);
    EXPECT_EQ(q->text, kRetryText);
    answer(q, retry);
    drv->step();
    if (retry) {
      EXPECT_EQ(game->screen(), "FirstTimeOpen");
      ASSERT_NE(button.get(), nullptr);
      EXPECT_TRUE(button.get()->waiting);
    }
  }
  ASSERT_TRUE(stepUntil([&] { return game->screen() == "MainMenu"; }, 3));
}

TEST_F(Served, OnlineEntryWaitsForTheSignInThenOpensTheLobby) {
  finishedFirstRun();
  game->create<Firebase>();
  go("MainMenu");
  // The tap has to come while still signed out; otherwise the lobby would open at once and the
  // waiting path would go untested.
  ASSERT_EQ(Firebase_Auth_getUserInfo(), "{}");
  tapGui(*game->first<Menu_online>());
  ASSERT_NE(game->first<Popup_wait>(), nullptr);
  Firebase_Auth_signInAnonymously();
  ASSERT_TRUE(waitUntil([&] { return game->screen() == "Online"; }));
  EXPECT_EQ(game->first<Popup_wait>(), nullptr);
}

TEST_F(Served, ForcedNewSignUpRewritesTheNodeFromTheRecord) {
  finishedFirstRun();
  Profile_setNickname("Старый");
  go("start");
  ASSERT_TRUE(stepUntil([&] { return game->screen() == "MainMenu"; }, 5));
  ASSERT_TRUE(waitUntil([] { return Firebase_Auth_getUserInfo() != "{}"; }));
  const std::string first = uid();
  ASSERT_TRUE(
      waitUntil([&] { return readNode(*server, "Users/" + first + "/nickname") == "Старый"; }));
  // The server forgets every account: the stored refresh token is refused and the next
  // launch signs up anew.
  server->stop();
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(server->dataDir()))
    std::filesystem::remove_all(f.path(), ec);
  ASSERT_NO_THROW(server->start(true));
  // The driver was built on the game, so it goes first. The data folder stays, so the new game
  // finds the old record and stored account, as a second launch would.
  drv.reset();
  game.reset();
  backend::Service::instance().restart(apptest::endpointsFor(server->base()));
  game = std::make_unique<engine::Game>(engine::headlessOptions(width(), height()));
  drv = std::make_unique<engine::TestDriver>(*game);
  app::registerAllScreens(game->screens());
  go("start");
  // Both parts are needed: while signed out uid() gives "", which also differs from the first id.
  ASSERT_TRUE(waitUntil([&] { return Firebase_Auth_getUserInfo() != "{}" && uid() != first; }, 30));
  const std::string second = uid();
  // The server's store was emptied, so the old nickname can reach the new node from the local
  // record alone.
  EXPECT_TRUE(
      waitUntil([&] { return readNode(*server, "Users/" + second + "/nickname") == "Старый"; }));
}

}  // namespace
