// The strong computer at the table: its decision made off the frame loop, the
// moves it makes, and its thread gone whenever the table goes.
#include <atomic>

#include "rules/rng.h"
#include "table/cpu_decision.h"
#include "table/match_store.h"
#include "table_fixture.h"

using nlohmann::json;
using table_test::doc;
using table_test::kMe;

namespace {

class StrongCpu : public table_test::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    vsCPU_strong = true;
  }
  void TearDown() override {
    TableTest::TearDown();  // the table first: its decisions stop with it
    Dominoes_cpuDecisionHook = nullptr;
    vsCPU_strong = false;
  }

  // Holds every decision back until released (or stopped).
  void holdDecisions() {
    Dominoes_cpuDecisionHook = [this](const std::atomic<bool>& stop) {
      ++held;
      while (!released && !stop) std::this_thread::yield();
    };
  }

  Dominoes_player_cpu& cpu(const std::string& uid) {
    return *dynamic_cast<Dominoes_player_cpu*>(&seat(uid));
  }

  std::atomic<bool> released{false};
  std::atomic<int> held{0};
};

// The computer to move in the block variant with several tiles that fit.
json blockTurn() {
  return doc(1,
             {{kMe, {"00", "01", "03", "04", "06", "11", "13"}},
              {"CPU_1", {"22", "24", "26", "55", "56", "14", "44"}}},
             "CPU_1", {{"0", "25"}, {"L", "2"}, {"R", "5"}});
}

// Three seats of the draw variant, the computers to move first.
json drawTurns() {
  return doc(0,
             {{kMe, {"00", "01", "03", "04", "06"}},
              {"CPU_1", {"11", "13", "14", "22", "24"}},
              {"CPU_2", {"33", "34", "36", "44", "46"}}},
             "CPU_1", {{"0", "25"}, {"L", "2"}, {"R", "5"}});
}

}  // namespace

TEST_F(StrongCpu, DecisionRunsOffTheFrameAndIsPlayedWhenReady) {
  holdDecisions();
  open(blockTurn());
  ASSERT_TRUE(ctl().strong);
  const long long docs = Dominoes_appliedCount();
  // The think time is the usual one; then the decision starts and is held.
  ASSERT_TRUE(stepUntil([&] { return cpu("CPU_1").thinking(); }, kFirstMoveFrames + 5));
  ASSERT_TRUE(stepUntil([&] { return held == 1; }));
  // Frames go on while it is held: the seat's turn pulse moves, nothing is played.
  double lo = 10, hi = 0;
  for (int i = 0; i < 30; ++i) {
    drv->step();
    lo = std::min(lo, seat("CPU_1").scaleX);
    hi = std::max(hi, seat("CPU_1").scaleX);
  }
  EXPECT_GT(hi, lo);
  EXPECT_EQ(Dominoes_appliedCount(), docs);
  EXPECT_EQ(ctl().playerTurn, "CPU_1");
  EXPECT_EQ(Dominoes_cpuDecisionsRunning(), 1);
  released = true;
  ASSERT_TRUE(stepUntil([&] { return ctl().playerTurn == kMe; }));
  const auto& last = ctl().applied.lastMove;
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->player_uid, "CPU_1");
  ASSERT_TRUE(last->dominoe.has_value());
  EXPECT_FALSE(cpu("CPU_1").thinking());
  EXPECT_TRUE(stepUntil([&] { return Dominoes_cpuDecisionsRunning() == 0; }));
}

TEST_F(StrongCpu, LeavingMidDecisionLeavesNoThread) {
  struct Case {
    const char* name;
    bool endGame;  // the whole game object goes, not only the screen
  };
  for (const Case c : {Case{"screen change", false}, Case{"game ends", true}}) {
    SCOPED_TRACE(c.name);
    held = 0;
    holdDecisions();
    open(blockTurn());
    ASSERT_TRUE(stepUntil([&] { return held == 1; }, kFirstMoveFrames + 60));
    ASSERT_EQ(Dominoes_cpuDecisionsRunning(), 1);
    if (c.endGame) {
      drv.reset();
      game.reset();
    } else {
      game->goTo("Plain");
      drv->step();
    }
    // Gone at once: the table's end stopped and joined it.
    EXPECT_EQ(Dominoes_cpuDecisionsRunning(), 0);
  }
}

TEST_F(StrongCpu, SameSeedSameMoves) {
  auto play = [&] {
    rules::gameRng() = rules::Rng(77);
    open(drawTurns());
    EXPECT_TRUE(stepUntil([&] { return ctl().playerTurn == kMe; }, 400));
    std::vector<json> seen;
    for (const rules::GameDoc& d : ctl().history) seen.push_back(rules::toJson(d));
    return seen;
  };
  const std::vector<json> first = play(), again = play();
  ASSERT_EQ(first.size(), 3u);  // the opening and both computers' moves
  EXPECT_EQ(first, again);
}

TEST_F(StrongCpu, DrawsAsTheUsualComputerThenDecides) {
  // The computer holds nothing that fits "5" or "2"; the same generator gives
  // both opponents the same boneyard, so they draw the same tiles.
  const json d = doc(0,
                     {{kMe, {"00", "01", "03", "04", "06", "11", "13"}},
                      {"CPU_1", {"14", "16", "33", "34", "36", "44", "46"}}},
                     "CPU_1", {{"0", "25"}, {"L", "2"}, {"R", "5"}});
  struct Drawn {
    int draw = 0;
    std::vector<std::string> held;  // the hand after the move, and the tile played
  };
  auto run = [&](bool strong) {
    vsCPU_strong = strong;
    rules::gameRng() = rules::Rng(5);
    open(d);
    EXPECT_EQ(ctl().strong, strong ? 1 : 0);
    EXPECT_TRUE(stepUntil([&] { return ctl().playerTurn == kMe; }, 400));
    Drawn out;
    const auto& last = ctl().applied.lastMove;
    EXPECT_TRUE(last && last->dominoe);
    if (!last || !last->dominoe) return out;
    out.draw = last->draw;
    out.held = seat("CPU_1").hand_list;
    out.held.push_back(last->dominoe->code());
    std::sort(out.held.begin(), out.held.end());
    return out;
  };
  const Drawn usual = run(false), strong = run(true);
  EXPECT_GE(usual.draw, 1);
  EXPECT_EQ(strong.draw, usual.draw);
  EXPECT_EQ(strong.held, usual.held);
}

TEST_F(StrongCpu, OnlyTheVersusComputerTableHasTheStrongOpponent) {
  // An online table never makes its computers strong, whatever the ladder says.
  open(blockTurn(), "Online_table");
  EXPECT_FALSE(ctl().strong);
  vsCPU_strong = false;
  open(blockTurn());
  EXPECT_FALSE(ctl().strong);
}
