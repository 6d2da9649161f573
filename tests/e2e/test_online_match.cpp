// Online matches end to end: a real server and two to four game processes
// played by their auto-players through the lobby, the room and the table, as
// a person plays them. Every client of a match applies the same documents.
#include "online_fixture.h"

namespace e2e {
namespace {

class OnlineMatch : public OnlineE2E {
 protected:
  // Creator and joiners of a room for N players; returns the room's code.
  std::string gather(int n, int rules, const std::vector<std::vector<std::string>>& extra = {},
                     int seed = 100) {
    std::vector<std::string> args = {"--autoplay-online", "create:" + std::to_string(n),
                                     "--autoplay-rules", std::to_string(rules)};
    if (!extra.empty()) args.insert(args.end(), extra[0].begin(), extra[0].end());
    launch("creator", args, seed);
    const std::string code = waitLine(0, "room ");
    EXPECT_EQ(code.size(), 6u) << "the creator prints the room's code";
    if (code.size() != 6) return "";
    for (int k = 1; k < n; ++k) {
      std::vector<std::string> a = {"--autoplay-online", "join:" + code};
      if (std::size_t(k) < extra.size())
        a.insert(a.end(), extra[std::size_t(k)].begin(), extra[std::size_t(k)].end());
      launch("joiner" + std::to_string(k), a, seed + k);
    }
    return code;
  }

  void playVariant(int players, int rules, const std::string& fps, std::chrono::seconds limit) {
    const std::string room = gather(players, rules,
                                    {{"--autoplay-fps", fps},
                                     {"--autoplay-fps", fps},
                                     {"--autoplay-fps", fps},
                                     {"--autoplay-fps", fps}});
    ASSERT_FALSE(room.empty());
    const Log l = expectFinished(room, {}, limit);
    ASSERT_FALSE(l.docs.empty());
    EXPECT_EQ(l.docs.front()["order"].size(), std::size_t(players));
    EXPECT_EQ(l.docs.front()["matchInitData"]["rules"], rules);
    expectLegal(l, "creator");
  }

  // Every client finished (exit 0) in the same follow-up room, having applied
  // the same legal documents to the same winner. Returns the first log.
  Log expectFinished(const std::string& room, std::vector<std::size_t> who = {},
                     std::chrono::seconds limit = 90s) {
    if (who.empty())
      for (std::size_t i = 0; i < clients.size(); ++i) who.push_back(i);
    std::string next;
    for (std::size_t i : who) {
      EXPECT_EQ(waitExit(i, limit), 0)
          << clients[i].name << ": " << tail(read(clients[i].err), 600);
      const std::string n = waitLine(i, "next ", 1s);
      EXPECT_EQ(n.size(), 6u) << clients[i].name << " is in no follow-up room";
      EXPECT_NE(n, room);
      if (next.empty()) next = n;
      EXPECT_EQ(n, next) << clients[i].name << ": every client moves to the same room";
    }
    const Log first = log(who.front());
    EXPECT_FALSE(first.winner.empty()) << "the winner popup opened";
    for (std::size_t i : who) {
      const Log l = log(i);
      EXPECT_EQ(l.docs, first.docs) << clients[i].name << " applied other documents";
      EXPECT_EQ(l.winner, first.winner) << clients[i].name;
    }
    return first;
  }
};

// Every variant, played to the winner popup; all clients then move to the
// follow-up room. The frames run faster than the clock (the match's logic
// counts frames; its time rules are on the server's clock and hold).
TEST_F(OnlineMatch, BlockWithTwoPlayers) {
  playVariant(2, 1, "90", 90s);
}
TEST_F(OnlineMatch, DrawWithThreePlayers) {
  playVariant(3, 0, "90", 120s);
}
TEST_F(OnlineMatch, FivesWithTwoPlayers) {
  playVariant(2, 2, "300", 240s);
}
TEST_F(OnlineMatch, FivesWithFourPlayers) {
  playVariant(4, 2, "300", 240s);
}

TEST_F(OnlineMatch, ARefusalReturnsTheRoomToWaiting) {
  const std::string room = gather(2, 1, {{}, {"--autoplay-refuse", "1"}});
  ASSERT_FALSE(room.empty());
  expectFinished(room);
  // The creator's room went back to waiting after the refusal, then on to the match.
  const std::string out = read(clients[0].out);
  const auto refused = out.find("status confirmations");
  ASSERT_NE(refused, std::string::npos) << out;
  const auto waiting = out.find("status waiting", refused);
  ASSERT_NE(waiting, std::string::npos) << out;
  EXPECT_NE(out.find("status confirmations", waiting), std::string::npos) << out;
  EXPECT_NE(out.find("status playing", waiting), std::string::npos) << out;
}

TEST_F(OnlineMatch, AnExcludedPlayerIsSentBackByNotInvited) {
  // A room for four: the creator leaves the last of three players out and starts with two.
  const std::string room = gather(3, 1, {{"--autoplay-exclude"}});
  ASSERT_FALSE(room.empty());
  std::vector<std::size_t> played;
  int sentBack = 0;
  for (std::size_t i = 1; i < clients.size(); ++i) {
    const int code = waitExit(i);
    if (code == 4) {
      ++sentBack;
      EXPECT_NE(read(clients[i].err).find("Not Invited To This Match"), std::string::npos);
      EXPECT_EQ(logged(i), 0u) << "the excluded player never saw the table";
    } else {
      played.push_back(i);
    }
  }
  EXPECT_EQ(sentBack, 1);
  played.insert(played.begin(), 0);
  const Log l = expectFinished(room, played);
  ASSERT_FALSE(l.docs.empty());
  EXPECT_EQ(l.docs.front()["order"].size(), 2u);
}

// A follow-up room nobody is in waits 2 s here, and a viewer unseen for 5 s
// leaves: the players who moved on at once are gone from it long before the
// one who lingers on the winner popup arrives.
class OnlineMatchLingering : public OnlineMatch {
 protected:
  std::vector<std::string> serverArgs() override {
    return {"--room-periods", "viewerGone=5000,followUp=2000,emptyRoom=2000"};
  }
  // Client LATE of N leaves the winner popup on show for 12 s (at 30 frames a second).
  void lingerAndFollow(int n, int rules, std::size_t late) {
    std::vector<std::vector<std::string>> extra(static_cast<std::size_t>(n));
    extra[late] = {"--autoplay-linger", "360"};
    const std::string room = gather(n, rules, extra);
    ASSERT_FALSE(room.empty());
    expectFinished(room, {}, 150s);
    EXPECT_EQ(read(clients[late].err).find("does not exist"), std::string::npos)
        << "the follow-up room went before the lingering player came";
    for (std::size_t i = 0; i < clients.size(); ++i)
      EXPECT_EQ(read(clients[i].err).find("the match is lost"), std::string::npos)
          << clients[i].name;
  }
};

TEST_F(OnlineMatchLingering, APlayerLongOnTheWinnerPopupStillReachesTheFollowUpRoom) {
  lingerAndFollow(2, 1, 1);
}
TEST_F(OnlineMatchLingering, TheLastOfThreeToLeaveTheWinnerPopupFindsTheFollowUpRoom) {
  lingerAndFollow(3, 0, 0);
}

}  // namespace
}  // namespace e2e
