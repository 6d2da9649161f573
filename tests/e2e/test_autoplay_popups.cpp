// The auto-player against a real server with its score service on, as a new
// player meets it: the daily reward over the main menu, the points and the
// leaderboard after every match, the offer to be visible, all closed by the
// touches a person makes. From a fresh data folder, a second launch the same
// day and one the next day (the server's test clock), offline against the
// computer (the strong one too) and online.
#include <regex>

#include "online_fixture.h"

namespace e2e {
namespace {

constexpr long long kDay = 86400000LL;
constexpr long long kFirstDay = 1773144000000LL;  // 2026-03-10 12:00 UTC

class AutoplayPopups : public OnlineE2E {
 protected:
  void SetUp() override {
    OnlineE2E::SetUp();
    if (IsSkipped()) return;
    scoreService = true;
    startServerAt(kFirstDay);
  }

  // The server (again) on its data folder, its clock starting at MS.
  void startServerAt(long long ms) {
    server.reset();
    server = std::make_unique<testsupport::ServerProcess>(
        tmp->path() / "server", std::vector<std::string>{"--room-periods", "emptyRoom=60000",
                                                         "--score-now", std::to_string(ms)});
  }

  // A later launch of the player FROM as NAME: a copy of the data folder FROM left.
  void laterLaunch(const std::string& from, const std::string& name) {
    std::filesystem::create_directories(tmp->path() / name);
    std::filesystem::copy(tmp->path() / from / "data", tmp->path() / name / "data",
                          std::filesystem::copy_options::recursive);
  }
  // Plays against the computer with ARGS as NAME (a later launch of FROM
  // when given); its exit code.
  int offline(const std::string& name, std::vector<std::string> args, int seed,
              const std::string& from = "") {
    if (!from.empty()) laterLaunch(from, name);
    const std::size_t i = launch(name, std::move(args), seed);
    return waitExit(i, 300s);
  }
  // A two-player room: the creator NAME and the joiner JOINER play it to the
  // follow-up room, each having sent the daily reward REWARD once.
  void playOnline(const std::string& creator, const std::string& joiner, int seed,
                  const std::string& reward) {
    const std::size_t c = launch(
        creator, {"--autoplay-online", "create:2", "--autoplay-rules", "1", "--autoplay-fps", "90"},
        seed);
    const std::string code = waitLine(c, "room ", 120s);
    ASSERT_EQ(code.size(), 6u) << "the creator prints the room's code past the menu's popups";
    const std::size_t j =
        launch(joiner, {"--autoplay-online", "join:" + code, "--autoplay-fps", "90"}, seed + 1);
    std::string next;
    for (std::size_t i : {c, j}) {
      EXPECT_EQ(waitExit(i, 240s), 0) << clients[i].name;
      EXPECT_EQ(dailyRewards(i), std::vector<std::string>{reward}) << clients[i].name;
      const std::string n = waitLine(i, "next ", 1s);
      EXPECT_EQ(n.size(), 6u) << clients[i].name << " reached no follow-up room";
      if (next.empty()) next = n;
      EXPECT_EQ(n, next);
      EXPECT_EQ(matchesEnded(i), 1) << clients[i].name;
    }
    const Log a = log(c), b = log(j);
    EXPECT_EQ(a.docs, b.docs);
    expectLegal(a, creator);
  }
  std::size_t last() const { return clients.size() - 1; }
  std::string err(std::size_t i) const { return read(clients[i].err); }

  // The daily rewards client I sent: "day N of the streak, P points".
  std::vector<std::string> dailyRewards(std::size_t i) const {
    std::vector<std::string> out;
    const std::string e = err(i);
    static const std::regex line("DailyReward: (day [0-9]+ of the streak, [0-9]+ points) sent");
    for (auto it = std::sregex_iterator(e.begin(), e.end(), line); it != std::sregex_iterator();
         ++it)
      out.push_back((*it)[1]);
    return out;
  }
  // Matches client I finished (the winner popups its log names).
  int matchesEnded(std::size_t i) const {
    std::ifstream f(clients[i].log);
    std::string l;
    int n = 0;
    while (std::getline(f, l)) n += l.find("\"end\"") != std::string::npos;
    return n;
  }
  // Client I's awards of finished matches, as the score service answered them.
  int matchAwards(std::size_t i) const {
    const std::string e = err(i);
    int n = 0;
    for (std::size_t at = e.find("OnlinePoints_controller: award of "); at != std::string::npos;
         at = e.find("OnlinePoints_controller: award of ", at + 1))
      ++n;
    return n;
  }
};

TEST_F(AutoplayPopups, OfflineFromAFreshFolderThenTheSameDayThenTheNextDay) {
  // The first run: the first-run screen, then the first day's reward over the
  // menu, the offer to be visible at the rules card, one match.
  ASSERT_EQ(offline("first", {"--autoplay-rules", "0", "--autoplay-stage", "1"}, 31), 0)
      << tail(err(last()), 2000);
  EXPECT_EQ(dailyRewards(last()), std::vector<std::string>{"day 1 of the streak, 5 points"});
  EXPECT_EQ(matchesEnded(last()), 1);

  // The same folder again that day: no reward; three matches, each closing
  // its points and leaderboard popups.
  ASSERT_EQ(offline("again",
                    {"--autoplay-rules", "1", "--autoplay-stage", "1", "--autoplay-matches", "3"},
                    32, "first"),
            0)
      << tail(err(last()), 2000);
  EXPECT_TRUE(dailyRewards(last()).empty());
  EXPECT_EQ(matchesEnded(last()), 3);
  EXPECT_GE(matchAwards(last()), 1) << "the score service was reached";

  // The next day, against the strong computer: the second day's reward.
  startServerAt(kFirstDay + kDay);
  ASSERT_EQ(offline("nextday",
                    {"--autoplay-strong", "--autoplay-rules", "2", "--autoplay-stage", "1",
                     "--autoplay-matches", "3"},
                    33, "again"),
            0)
      << tail(err(last()), 2000);
  EXPECT_EQ(dailyRewards(last()), std::vector<std::string>{"day 2 of the streak, 10 points"});
  EXPECT_NE(err(last()).find("Dominoes_controller: the computers are the strong opponent"),
            std::string::npos);
  EXPECT_EQ(matchesEnded(last()), 3);
}

TEST_F(AutoplayPopups, OnlineFromFreshFoldersThenTheNextDayToTheFollowUpRoom) {
  playOnline("creator", "joiner", 41, "day 1 of the streak, 5 points");
  if (HasFatalFailure()) return;
  startServerAt(kFirstDay + kDay);
  laterLaunch("creator", "creator-nextday");
  laterLaunch("joiner", "joiner-nextday");
  playOnline("creator-nextday", "joiner-nextday", 51, "day 2 of the streak, 10 points");
}

}  // namespace
}  // namespace e2e
