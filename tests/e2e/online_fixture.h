#pragma once
// A real server process and several game processes in headless auto-player
// mode on loopback, each with its own data folder, output files and match log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nlohmann/json.hpp"
#include "rules/game_doc.h"
#include "rules/successor.h"
#include "server_process.h"

extern char** environ;

namespace e2e {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Client {
  std::string name;
  pid_t pid = -1;
  std::filesystem::path out, err, log;
  std::optional<int> exit;  // once reaped
};

class OnlineE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = testsupport::testModeUnavailable(); !why.empty())
      GTEST_SKIP() << "cannot run the servers this run asks for: " << why;
    tmp = std::make_unique<testsupport::TempDir>("dominoes-e2e-online");
    server = std::make_unique<testsupport::ServerProcess>(tmp->path() / "server", serverArgs());
  }
  // The server's options (its room periods, say); the service's own by default.
  virtual std::vector<std::string> serverArgs() { return {}; }
  void TearDown() override {
    for (Client& c : clients)
      if (c.pid > 0 && !c.exit) {
        ::kill(c.pid, SIGKILL);
        int st = 0;
        ::waitpid(c.pid, &st, 0);
      }
    if (HasFailure())
      for (Client& c : clients)
        std::cerr << "--- " << c.name << " stdout\n"
                  << read(c.out) << "--- " << c.name << " stderr (tail)\n"
                  << tail(read(c.err), 4000) << "\n";
    clients.clear();
    server.reset();
    tmp.reset();
  }

  // Starts a game with the auto-player and ARGS; returns its index in `clients`.
  std::size_t launch(const std::string& name, std::vector<std::string> args, int seed) {
    const std::filesystem::path home = tmp->path() / name;
    std::filesystem::create_directories(home / "data");
    Client c;
    c.name = name;
    c.out = home / "stdout.txt";
    c.err = home / "stderr.txt";
    c.log = home / "log.jsonl";
    std::vector<std::string> argv = {DOMINOES_GAME, "--headless",  "--size",      "270x480",
                                     "--autoplay",  "--match-log", c.log.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string base = server->base();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string v = *e; v.rfind("DOMINOES_", 0) != 0) env.push_back(v);
    env.push_back("DOMINOES_DATA_DIR=" + (home / "data").string());
    env.push_back("DOMINOES_SEED=" + std::to_string(seed));
    env.push_back("DOMINOES_AUTH_BASE=" + base);
    env.push_back("DOMINOES_TOKEN_BASE=" + base);
    env.push_back("DOMINOES_STORAGE_BASE=" + base);
    env.push_back("DOMINOES_DB_BASE=" + base + "/db");
    env.push_back("DOMINOES_FUNCTIONS_BASE=" + base + "/functions");
    env.push_back("DOMINOES_BLOCKED_URL=" + base + "/db/Blocked.json");
    // Without the service, an address nobody answers: never the default one,
    // where a server of scripts/run may be running.
    env.push_back("DOMINOES_SCORE_BASE=" +
                  (scoreService ? base : std::string("http://127.0.0.1:9")));
    env.insert(env.end(), clientEnv.begin(), clientEnv.end());
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&c.pid, a[0], &fa, nullptr, a.data(), e.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    clients.push_back(c);
    return clients.size() - 1;
  }

  static std::string read(const std::filesystem::path& p) {
    std::ifstream f(p);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  static std::string tail(const std::string& s, std::size_t n) {
    return s.size() <= n ? s : s.substr(s.size() - n);
  }

  // The rest of the first stdout line of client I that starts with PREFIX ("" at the deadline).
  std::string waitLine(std::size_t i, const std::string& prefix, std::chrono::seconds limit = 60s) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      std::istringstream in(read(clients[i].out));
      std::string line;
      while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
      if (reap(i)) {
        // Gone: one more look, it may have printed just before.
        std::istringstream again(read(clients[i].out));
        while (std::getline(again, line))
          if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
        return "";
      }
      std::this_thread::sleep_for(50ms);
    }
    return "";
  }

  // Reaps client I when it has exited; true once it has.
  bool reap(std::size_t i) {
    Client& c = clients[i];
    if (c.exit) return true;
    int st = 0;
    if (::waitpid(c.pid, &st, WNOHANG) != c.pid) return false;
    c.exit = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
  }
  // The exit code of client I, waiting up to LIMIT (-1 when it still runs).
  int waitExit(std::size_t i, std::chrono::seconds limit = 90s) {
    const auto deadline = Clock::now() + limit;
    while (!reap(i) && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    return clients[i].exit.value_or(-1);
  }
  void kill9(std::size_t i) {
    ::kill(clients[i].pid, SIGKILL);
    waitExit(i, 10s);
  }

  // The documents client I applied, in order, without their server times, and
  // the winner its log names at the end ("" when none).
  struct Log {
    std::vector<json> docs;
    std::string winner;
  };
  Log log(std::size_t i) const {
    Log out;
    std::ifstream f(clients[i].log);
    std::string line;
    while (std::getline(f, line)) {
      if (line.empty()) continue;
      json l = json::parse(line, nullptr, false);
      if (!l.is_object()) continue;
      if (l.contains("end")) {
        out.winner = l["end"].value("winner", "");
        continue;
      }
      json d = l["doc"];
      d.erase("timestamp");
      out.docs.push_back(d);
    }
    return out;
  }
  // Documents logged by client I so far.
  std::size_t logged(std::size_t i) const { return log(i).docs.size(); }
  bool waitLogged(std::size_t i, std::size_t n, std::chrono::seconds limit = 60s) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (logged(i) >= n) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Every document follows the one before by the rules.
  static void expectLegal(const Log& l, const std::string& who) {
    ASSERT_FALSE(l.docs.empty()) << who;
    for (std::size_t k = 1; k < l.docs.size(); ++k) {
      auto prev = rules::parseGameDoc(l.docs[k - 1]);
      auto next = rules::parseGameDoc(l.docs[k]);
      ASSERT_TRUE(prev.ok() && next.ok()) << who << " document " << k;
      EXPECT_EQ(rules::Dominoes_checkSuccessor(*prev, *next), "") << who << " document " << k;
    }
  }

  std::unique_ptr<testsupport::TempDir> tmp;
  std::unique_ptr<testsupport::ServerProcess> server;
  std::vector<Client> clients;
  bool scoreService = false;  // the games launched use the server's score service
  // NAME=VALUE settings given to every game launched (the online table's periods).
  std::vector<std::string> clientEnv;
};

}  // namespace e2e
