// The game process itself, headless, played by its auto-player through touches:
// whole matches of every variant and seat count, and a match killed midway and
// resumed. The match log is checked move by move with the rules core.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/io/protected_file.h"
#include "nlohmann/json.hpp"
#include "rules/game_doc.h"
#include "rules/successor.h"

extern char** environ;

namespace {

using nlohmann::json;

struct Child {
  pid_t pid = -1;
  std::string err;  // file with the child's stderr
};

class Autoplay : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dominoes-autoplay-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) std::filesystem::remove_all(dir, ec);
  }

  // Starts the game with the auto-player; its stderr goes to a file in the folder.
  Child start(const std::vector<std::string>& args, const std::string& seed, int n) {
    std::vector<std::string> argv = {DOMINOES_GAME,
                                     "--headless",
                                     "--size",
                                     "270x480",
                                     "--autoplay",
                                     "--match-log",
                                     (dir / "log.jsonl").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("DOMINOES_", 0) != 0) env.push_back(v);
    }
    env.push_back("DOMINOES_DATA_DIR=" + (dir / "data").string());
    env.push_back("DOMINOES_SEED=" + seed);
    env.push_back("DOMINOES_OPEN_STAGES=1");
    // No server in these tests: sign-in fails quietly and the seat is the local stand-in.
    env.push_back("DOMINOES_AUTH_BASE=http://127.0.0.1:9");
    env.push_back("DOMINOES_TOKEN_BASE=http://127.0.0.1:9");
    env.push_back("DOMINOES_DB_BASE=http://127.0.0.1:9/db");
    env.push_back("DOMINOES_FUNCTIONS_BASE=http://127.0.0.1:9/functions");
    env.push_back("DOMINOES_STORAGE_BASE=http://127.0.0.1:9");
    // Not the default address either, where a server of scripts/run may answer.
    env.push_back("DOMINOES_SCORE_BASE=http://127.0.0.1:9");
    env.push_back("DOMINOES_BLOCKED_URL=http://127.0.0.1:9/db/Blocked.json");
    Child r;
    r.err = (dir / ("stderr-" + std::to_string(n) + ".txt")).string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, r.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&r.pid, a[0], &fa, nullptr, a.data(), e.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    return r;
  }
  int wait(Child& r) {
    int status = 0;
    waitpid(r.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string read(const std::string& path) {
    std::ifstream f(path);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  std::vector<json> log() {
    std::vector<json> out;
    std::ifstream f(dir / "log.jsonl");
    std::string line;
    while (std::getline(f, line))
      if (!line.empty()) out.push_back(json::parse(line));
    return out;
  }
  // The level record of a variant, read the way the game reads it.
  int record(int rules) {
    ::setenv("DOMINOES_DATA_DIR", (dir / "data").c_str(), 1);
    auto m = engine::readProtectedMap("Rules" + std::to_string(rules) + "_cpu_file.dat");
    return m && m->contains("level") ? m->at("level").get<int>() : 0;
  }
  // Every document follows the one before by the rules; returns the winner (or "").
  std::string checkLog(const std::vector<json>& lines, std::size_t from = 0) {
    std::optional<rules::GameDoc> prev;
    std::string winner;
    for (std::size_t i = from; i < lines.size(); ++i) {
      const json& l = lines[i];
      EXPECT_TRUE(l.contains("frame")) << l.dump();
      if (l.contains("end")) {
        winner = l["end"]["winner"];
        continue;
      }
      auto d = rules::parseGameDoc(l["doc"]);
      EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error()) << " line " << i;
      if (!d.ok()) return "";
      if (prev) {
        const std::string why = rules::Dominoes_checkSuccessor(*prev, *d);
        EXPECT_EQ(why, "") << "line " << i;
      }
      prev = *d;
    }
    return winner;
  }
  std::filesystem::path dir;
};

TEST_F(Autoplay, WholeMatchesOfEveryVariantAndSeatCount) {
  struct Case {
    int rules, stage;
  };
  const Case cases[] = {{0, 1}, {0, 5}, {0, 9}, {1, 1}, {1, 5}, {1, 9}, {2, 1}, {2, 5}, {2, 9}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("rules " + std::to_string(c.rules) + " stage " + std::to_string(c.stage));
    std::filesystem::remove(dir / "log.jsonl");
    const int before = record(c.rules);
    Child r = start(
        {"--autoplay-rules", std::to_string(c.rules), "--autoplay-stage", std::to_string(c.stage)},
        std::to_string(11 + n), n);
    ++n;
    ASSERT_EQ(wait(r), 0) << read(r.err);
    const auto lines = log();
    ASSERT_GE(lines.size(), 2u);
    const std::size_t seats = lines.front()["doc"]["order"].size();
    EXPECT_EQ(seats, c.stage >= 9 ? 4u : c.stage >= 5 ? 3u : 2u);
    const std::string winner = checkLog(lines);
    ASSERT_FALSE(winner.empty()) << "the match log has no end";
    EXPECT_TRUE(lines.back().contains("end"));
    // A win records the stage, a loss changes nothing.
    EXPECT_EQ(record(c.rules),
              winner.find("CPU_") == std::string::npos ? std::max(before, c.stage) : before);
  }
}

TEST_F(Autoplay, WholeMatchAgainstTheStrongComputer) {
  // Three seats of Fives: the strong computer's knowledge follows draws, passes and new rounds.
  Child r = start({"--autoplay-strong", "--autoplay-rules", "2", "--autoplay-stage", "5"}, "21", 0);
  ASSERT_EQ(wait(r), 0) << read(r.err);
  const std::string err = read(r.err);
  EXPECT_NE(err.find("Dominoes_controller: the computers are the strong opponent"),
            std::string::npos);
  // The switch was turned through its touch and kept in the profile.
  ::setenv("DOMINOES_DATA_DIR", (dir / "data").c_str(), 1);
  const auto profile = engine::readProtectedMap("myProfile.data");
  ASSERT_TRUE(profile.has_value());
  EXPECT_EQ(profile->value("strong", 0), 1);
  const auto lines = log();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front()["doc"]["order"].size(), 3u);
  const std::string winner = checkLog(lines);
  ASSERT_FALSE(winner.empty()) << "the match log has no end";
  // A win goes to the strong ladder only.
  EXPECT_EQ(record(2), 0);
  auto strong = engine::readProtectedMap("Rules2_strong_cpu_file.dat");
  EXPECT_EQ(strong && strong->contains("level") ? strong->at("level").get<int>() : 0,
            winner.find("CPU_") == std::string::npos ? 5 : 0);
}

TEST_F(Autoplay, KilledMidwayThenResumedFromTheQuestion) {
  Child r = start({"--autoplay-rules", "2", "--autoplay-stage", "9"}, "5", 0);
  // Kill it once a few moves are logged.
  for (int i = 0; i < 2000 && log().size() < 8; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(r.pid, SIGKILL);
  wait(r);
  const auto first = log();
  ASSERT_GE(first.size(), 8u) << read(r.err);
  ASSERT_FALSE(first.back().contains("end"));
  Child again = start({"--autoplay-rules", "2", "--autoplay-stage", "9"}, "6", 1);
  ASSERT_EQ(wait(again), 0) << read(again.err);
  const auto all = log();
  ASSERT_GT(all.size(), first.size());
  // The resumed match starts with the last logged document, or the one before it.
  const json resumed = all[first.size()]["doc"];
  const json last = first.back()["doc"], before = first[first.size() - 2]["doc"];
  EXPECT_TRUE(resumed == last || resumed == before) << resumed.dump();
  EXPECT_FALSE(checkLog(all, first.size()).empty());
}

}  // namespace
