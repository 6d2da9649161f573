// Online matches when things go wrong: a client killed mid-match, a client
// that stops moving, and the server restarted mid-match.
#include "online_fixture.h"

namespace e2e {
namespace {

// The table's and the service's limits shortened alike, so that a silent or
// idle player costs seconds, not half a minute: the client asks for a jump
// at 4 s and a drop at 8 s of heartbeat lag, passes its own turn at 5 s.
class OnlineFaults : public OnlineE2E {
 protected:
  OnlineFaults() {
    clientEnv = {"DOMINOES_ONLINE_JUMP_TURN_MS=4000", "DOMINOES_ONLINE_DROP_PLAYER_MS=8000",
                 "DOMINOES_ONLINE_MOVE_TIME_MS=5000"};
  }
  std::vector<std::string> serverArgs() override {
    return {"--room-periods", "jumpTurn=4000,dropPlayer=8000,moveTime=5000,idleTurn=12000"};
  }
  // A room for N players under RULES, the creator first; EXTRA per client.
  std::string gather(int n, int rules, const std::vector<std::vector<std::string>>& extra = {}) {
    std::vector<std::string> args = {"--autoplay-online", "create:" + std::to_string(n),
                                     "--autoplay-rules", std::to_string(rules)};
    if (!extra.empty()) args.insert(args.end(), extra[0].begin(), extra[0].end());
    launch("creator", args, 300);
    const std::string code = waitLine(0, "room ");
    EXPECT_EQ(code.size(), 6u);
    for (int k = 1; k < n && code.size() == 6; ++k) {
      std::vector<std::string> a = {"--autoplay-online", "join:" + code};
      if (std::size_t(k) < extra.size())
        a.insert(a.end(), extra[std::size_t(k)].begin(), extra[std::size_t(k)].end());
      launch("joiner" + std::to_string(k), a, 300 + k);
    }
    return code;
  }
  // The uid client I plays, once it is at the table.
  std::string uidAtTable(std::size_t i) {
    const std::string t = waitLine(i, "table ");
    const auto space = t.find(' ');
    return space == std::string::npos ? "" : t.substr(space + 1);
  }
  bool stderrHas(std::size_t i, const std::string& text, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (read(clients[i].err).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  void expectFollowedUp(const std::vector<std::size_t>& who) {
    std::string next;
    for (std::size_t i : who) {
      ASSERT_EQ(waitExit(i), 0) << clients[i].name << ": " << tail(read(clients[i].err), 600);
      const std::string n = waitLine(i, "next ", 1s);
      EXPECT_EQ(n.size(), 6u) << clients[i].name;
      if (next.empty()) next = n;
      EXPECT_EQ(n, next);
      EXPECT_EQ(log(i).docs, log(who.front()).docs) << clients[i].name;
    }
  }
};

TEST_F(OnlineFaults, AKilledClientIsJumpedThenDroppedAndTheMatchGoesOn) {
  ASSERT_EQ(gather(3, 1).size(), 6u);
  const std::string victim = uidAtTable(2);
  ASSERT_FALSE(victim.empty());
  ASSERT_FALSE(uidAtTable(0).empty());
  ASSERT_FALSE(uidAtTable(1).empty());
  ASSERT_TRUE(waitLogged(0, 2));
  kill9(2);
  // Its heartbeat stops: its turns are jumped after 4 s and it is dropped
  // after 8 s, unless the two others finish the match before that.
  const auto deadline = Clock::now() + 45s;
  bool dropped = false, finished = false;
  while (!dropped && !finished && Clock::now() < deadline) {
    dropped = read(clients[0].err).find(victim + " left the match") != std::string::npos &&
              read(clients[1].err).find(victim + " left the match") != std::string::npos;
    finished = reap(0) && reap(1);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(dropped || finished) << "the silent player was never dropped";
  if (dropped && !finished) {
    // The match goes on between the two others.
    const std::size_t atDrop = logged(0);
    EXPECT_TRUE(waitLogged(0, atDrop + 2, 30s) || reap(0)) << "no move after the drop";
  }
  const Log a = log(0), b = log(1);
  const std::size_t common = std::min(a.docs.size(), b.docs.size());
  for (std::size_t k = 0; k < common; ++k) EXPECT_EQ(a.docs[k], b.docs[k]) << "document " << k;
  bool jumped = false;
  for (std::size_t k = 1; k < a.docs.size(); ++k)
    if (a.docs[k - 1]["playerTurn"] == victim && a.docs[k]["playerTurn"] != victim &&
        !a.docs[k]["data"].contains("lastMove") &&
        a.docs[k]["data"][victim] == a.docs[k - 1]["data"][victim])
      jumped = true;
  EXPECT_TRUE(jumped || finished) << "the silent player's turn was never taken from it";
}

TEST_F(OnlineFaults, WithTwoPlayersTheSurvivorOfAKilledClientHasWon) {
  ASSERT_EQ(gather(2, 1).size(), 6u);
  ASSERT_FALSE(uidAtTable(1).empty());
  ASSERT_FALSE(uidAtTable(0).empty());
  kill9(1);
  // Dropped after 8 s: the survivor is told that every other player left.
  EXPECT_EQ(waitExit(0, 60s), 0) << tail(read(clients[0].err), 600);
  EXPECT_NE(read(clients[0].out).find("\nalone\n"), std::string::npos) << read(clients[0].out);
  EXPECT_NE(read(clients[0].err).find("all players left"), std::string::npos);
}

TEST_F(OnlineFaults, AClientThatStopsMovingHasItsTurnPassedOnTimeOut) {
  ASSERT_EQ(gather(2, 1, {{}, {"--autoplay-idle-turns", "1"}}).size(), 6u);
  const std::string idle = uidAtTable(1);
  ASSERT_FALSE(idle.empty());
  expectFollowedUp({0, 1});
  // Somewhere the idle player held the turn and it passed on without a move.
  const Log l = log(0);
  bool passed = false;
  for (std::size_t k = 1; k < l.docs.size(); ++k)
    if (l.docs[k - 1]["playerTurn"] == idle && l.docs[k]["playerTurn"] != idle &&
        !l.docs[k]["data"].contains("lastMove") &&
        l.docs[k]["data"][idle] == l.docs[k - 1]["data"][idle])
      passed = true;
  EXPECT_TRUE(passed) << "no turn of the idle player passed on time-out";
  EXPECT_NE(read(clients[1].err).find("the turn passes on time-out"), std::string::npos);
  expectLegal(l, "creator");
}

TEST_F(OnlineFaults, AServerRestartedMidMatchIsRejoinedAndTheMatchFinishesIntact) {
  ASSERT_EQ(gather(2, 0).size(), 6u);
  ASSERT_FALSE(uidAtTable(0).empty());
  ASSERT_FALSE(uidAtTable(1).empty());
  ASSERT_TRUE(waitLogged(0, 3));
  server->stop();
  server->start(true);
  expectFollowedUp({0, 1});
  const Log l = log(0);
  expectLegal(l, "creator");
  EXPECT_FALSE(l.winner.empty());
}

}  // namespace
}  // namespace e2e
