// dominoes-selfplay as users run it: flags, JSON keys and the replay signature.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "log/log.h"

using nlohmann::json;

namespace {

// Built from a compile-time directory, so the tests run the binary of this build tree and do not
// search the PATH.
const std::string kTool = std::string(DOMINOES_BUILD_DIR) + "/dominoes-selfplay";

// A status of -1 means the tool gave no exit code: the pipe could not be opened, or the process
// was ended by a signal. The tests compare with 0 or 2, so either case fails them.
struct RunResult {
  int status = -1;
  std::string out;
};

// Runs the tool through the shell with the given arguments (and environment prefix).
RunResult run(const std::string& args, const std::string& env = "") {
  RunResult r;
  // The shell reads a leading NAME=value as a setting for this one command, which is how
  // "DOMINOES_SEED=11" reaches the tool. The path is quoted so that spaces in it survive, while
  // args stays unquoted so that it splits into separate flags. Sending stderr into the pipe lets
  // the tests match error messages in out.
  std::string cmd = env + " '" + kTool + "' " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose waits for the process and returns an encoded wait status, so the exit code has to be
  // unpacked before it can be compared. The loop above reads to end of file first, so the tool
  // cannot stall on a full pipe.
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Puts --json after the caller's flags and expects exit status 0. Because out also holds stderr, a
// stray message there would make the parse fail too.
json runJson(const std::string& args, const std::string& env = "") {
  RunResult r = run(args + " --json", env);
  EXPECT_EQ(r.status, 0) << r.out;
  // The false turns off exceptions: bad output gives a discarded value, and the check below can
  // then print the raw text.
  json j = json::parse(r.out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.out;
  return j;
}

// Stops each test before its body when the tool is missing or not executable, so an unbuilt target
// is reported by name and not as a row of odd exit codes.
class SelfPlayTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kTool.c_str(), X_OK) != 0)
      GTEST_FAIL() << "build the dominoes-selfplay target first: " << kTool;
  }
};

}  // namespace

TEST_F(SelfPlayTool, JsonFigures) {
  struct Case {
    int rules, seats;
  } cases[] = {{0, 2}, {1, 3}, {2, 4}};
  for (const auto& c : cases) {
    json j = runJson("--rules " + std::to_string(c.rules) + " --seats " + std::to_string(c.seats) +
                     " --matches 60 --seed 3");
    std::set<std::string> keys;
    for (auto& [k, v] : j.items()) keys.insert(k);
    // Compares the whole key set, so an added key fails as surely as a missing one. The keys that
    // PlayersPerSeat reads, such as "players" and "decision_ms", must therefore stay out of a run
    // without --players.
    EXPECT_EQ(keys, (std::set<std::string>{"rules", "seats", "matches", "moves", "rounds",
                                           "blocked_rounds", "seat_wins", "first_player_wins",
                                           "mean_final_scores", "seconds", "matches_per_second",
                                           "signature"}));
    EXPECT_EQ(j["rules"], c.rules);
    EXPECT_EQ(j["seats"], c.seats);
    EXPECT_EQ(j["matches"], 60);
    ASSERT_EQ(j["seat_wins"].size(), std::size_t(c.seats));
    ASSERT_EQ(j["mean_final_scores"].size(), std::size_t(c.seats));
    int wins = 0;
    for (auto& w : j["seat_wins"]) wins += w.get<int>();
    EXPECT_EQ(wins, 60) << "every match has one winner";
    EXPECT_LE(j["first_player_wins"].get<int>(), 60);
    EXPECT_LE(j["blocked_rounds"].get<int>(), j["rounds"].get<int>());
    // A match under rules 2 may take several rounds, so 60 matches give at least 60. Under the
    // other rules a match is one round, and the count is exact.
    if (c.rules == 2) {
      EXPECT_GE(j["rounds"].get<int>(), 60);
      double best = 0;
      for (auto& s : j["mean_final_scores"]) best = std::max(best, s.get<double>());
      EXPECT_GT(best, 0);
    } else {
      EXPECT_EQ(j["rounds"], 60);
    }
    EXPECT_TRUE(j["signature"].is_string());
    EXPECT_EQ(j["signature"].get<std::string>().size(), 16u);
  }
}

// 700 matches leave a remainder of 1 over 3 threads and 4 over 8, so the threads cannot all play
// the same number; the signature must not depend on how the work is shared out.
TEST_F(SelfPlayTool, SignatureIsTheSameForEveryThreadCount) {
  std::string sig = runJson("--rules 2 --seats 3 --matches 700 --seed 11 --threads 1")["signature"];
  for (const char* t : {"2", "3", "8"}) {
    json j = runJson(std::string("--rules 2 --seats 3 --matches 700 --seed 11 --threads ") + t);
    EXPECT_EQ(j["signature"], sig) << t << " threads";
  }
  // A constant signature would pass the loop above, so a changed seed and changed rules must each
  // change it.
  EXPECT_NE(runJson("--rules 2 --seats 3 --matches 700 --seed 12")["signature"], sig);
  EXPECT_NE(runJson("--rules 0 --seats 3 --matches 700 --seed 11")["signature"], sig);
  // DOMINOES_SEED stands in for --seed.
  EXPECT_EQ(runJson("--rules 2 --seats 3 --matches 700", "DOMINOES_SEED=11")["signature"], sig);
}

// The play itself, pinned: any change to dealing, move choice or scoring moves
// one of these, and a refactor that claims to change nothing must keep them.
TEST_F(SelfPlayTool, SignaturesOfFixedSeedsArePinned) {
  struct Case {
    const char* args;
    const char* signature;
  } cases[] = {
      {"--rules 0 --seats 2", "7383d547446de12d"},
      {"--rules 1 --seats 3", "2e98ce8243774cac"},
      {"--rules 2 --seats 4", "fe0d904c4b808a4c"},
      {"--rules 2 --seats 2", "6dffe5e73f8aeb51"},
  };
  // The match count and the seed belong to the pin: changing either one calls for new signatures
  // in the table.
  for (const Case& c : cases)
    EXPECT_EQ(runJson(std::string(c.args) + " --matches 500 --seed 20261225")["signature"],
              c.signature)
        << c.args;
}

TEST_F(SelfPlayTool, BadArgumentsAreRefused) {
  // Covers values out of range, a count that is zero or not a number, missing required flags, a
  // negative seed, an unknown flag and a flag without its value.
  const char* cases[] = {
      "--rules 3 --seats 2 --matches 1",
      "--rules 0 --seats 5 --matches 1",
      "--rules 0 --seats 1 --matches 1",
      "--rules 0 --seats 2 --matches 0",
      "--rules 0 --seats 2 --matches x",
      "--rules 0 --seats 2",
      "--seats 2 --matches 3",
      "--rules 0 --seats 2 --matches 3 --seed -1",
      "--rules 0 --seats 2 --matches 3 --bogus",
      "--rules",
  };
  for (const char* args : cases) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 2) << args;
    // rfind with position 0 can match only at the very start, so this is a prefix test: the first
    // message must carry the tool's name.
    EXPECT_EQ(logging::messages(r.out).rfind("dominoes-selfplay: ", 0), 0u)
        << args << ": " << r.out;
  }
  // A valid run without --json, showing that the plain text report also carries the signature and
  // the speed.
  RunResult text = run("--rules 1 --seats 2 --matches 5 --seed 1");
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("signature "), std::string::npos);
  EXPECT_NE(text.out.find("matches per second"), std::string::npos);
}

TEST_F(SelfPlayTool, PlayersPerSeat) {
  // Greedy named on every seat is the classic run.
  EXPECT_EQ(runJson("--rules 2 --players greedy,greedy,greedy --matches 200 --seed 5")["signature"],
            runJson("--rules 2 --seats 3 --matches 200 --seed 5")["signature"]);

  json j = runJson("--rules 0 --players mc:8,greedy --matches 30 --seed 9");
  EXPECT_EQ(j["seats"], 2) << "the players give the seat count";
  EXPECT_EQ(j["players"], json({"mc:8", "greedy"}));
  ASSERT_EQ(j["seat_win_interval"].size(), 2u);
  for (std::size_t s = 0; s < 2; ++s) {
    // The interval is in percent, so the wins are scaled to match: 12 wins in 30 matches give 40,
    // which must lie between lo and hi.
    double share = 100.0 * j["seat_wins"][s].get<double>() / 30;
    double lo = j["seat_win_interval"][s][0], hi = j["seat_win_interval"][s][1];
    EXPECT_LE(lo, share);
    EXPECT_GE(hi, share);
    EXPECT_GE(lo, 0);
    EXPECT_LE(hi, 100);
  }
  // Timings are keyed by the player's name as written on the command line, including the number
  // after the colon.
  for (const char* kind : {"mc:8", "greedy"}) {
    ASSERT_TRUE(j["decision_ms"].contains(kind)) << j.dump();
    EXPECT_GT(j["decision_ms"][kind]["decisions"].get<int>(), 0);
    EXPECT_LE(j["decision_ms"][kind]["median_ms"].get<double>(),
              j["decision_ms"][kind]["p99_ms"].get<double>());
  }
  // The same choices for any number of match and sample threads.
  std::string sig = j["signature"];
  EXPECT_EQ(runJson("--rules 0 --players mc:8,greedy --matches 30 --seed 9 --threads 3 "
                    "--sample-threads 2")["signature"],
            sig);
  // --seats may accompany --players when the two agree; the list of bad arguments below holds a
  // pair that disagrees.
  EXPECT_EQ(runJson("--rules 0 --seats 2 --players mc:8,greedy --matches 30 --seed 9")["seats"], 2);
  // The same two players in swapped seats must give another signature, so seat order counts.
  EXPECT_NE(runJson("--rules 0 --players greedy,mc:8 --matches 30 --seed 9")["signature"], sig);
  EXPECT_EQ(runJson("--rules 2 --players mc:4,greedy,greedy,greedy --matches 2 --seed 9 "
                    "--mc-goal match")["seats"],
            4);

  // In the text report seats are numbered from 1, while the JSON arrays above are indexed from 0.
  RunResult text = run("--rules 1 --players mc:4,greedy,greedy --matches 5 --seed 1");
  EXPECT_EQ(text.status, 0) << text.out;
  EXPECT_NE(text.out.find("players:  seat 1 mc:4  seat 2 greedy  seat 3 greedy"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("decision time mc:4: median "), std::string::npos) << text.out;

  // One player and five players fall outside the 2 to 4 seats. The rest are malformed or unknown
  // player names, an empty entry, a seat count that contradicts the list, bad option values and a
  // missing value.
  const char* bad[] = {
      "--rules 0 --players mc:8 --matches 1",
      "--rules 0 --players greedy,greedy,greedy,greedy,greedy --matches 1",
      "--rules 0 --players mc:0,greedy --matches 1",
      "--rules 0 --players mc:x,greedy --matches 1",
      "--rules 0 --players mc,greedy --matches 1",
      "--rules 0 --players greedy,smart --matches 1",
      "--rules 0 --players greedy,,greedy --matches 1",
      "--rules 0 --seats 3 --players greedy,greedy --matches 1",
      "--rules 0 --players greedy,greedy --matches 1 --sample-threads 0",
      "--rules 0 --players greedy,greedy --matches 1 --mc-goal points",
      "--rules 0 --matches 1 --players",
  };
  for (const char* args : bad) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(logging::messages(r.out).rfind("dominoes-selfplay: ", 0), 0u)
        << args << ": " << r.out;
    EXPECT_NE(r.out.find("Usage: "), std::string::npos) << args;
  }
}
