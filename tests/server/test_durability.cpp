// Answered writes survive a SIGKILL: nothing that was acknowledged is lost
// when the process dies without a chance to flush.
#include <sys/wait.h>

#include <atomic>
#include <string>
#include <thread>

#include "fixture.h"
#include "test_pictures.h"

namespace servertest {
namespace {

// Writes of every kind (sets, pushes, increments, patches) a player makes, in
// its own node as scratch.
class DurabilityTest : public ServerTest {
 protected:
  bool scratchInUserNodes() override { return true; }
};

// The server stopped and started again, on the data a player's game writes.
class CleanStopTest : public ServerTest {};

// Called once for the upload and again for the expected bytes after the restart, so both calls
// have to yield the same picture.
std::string tinyPng() {
  return testpictures::png(200);
}

TEST_F(DurabilityTest, AnsweredWritesSurviveKill9) {
  auto a = newAccount();
  std::string home = "Users/" + a.uid;
  // The count starts as a stored 0, so that after the restart it equals the number of answered
  // increments.
  ASSERT_EQ(put(db(home + "/count", a), "0").status, 200);

  // Concurrent writers of every kind; remember exactly what was answered.
  constexpr int kThreads = 4, kEach = 25;
  // One list per thread, so the writers append without a lock; the increments share one counter
  // and that is atomic.
  std::vector<std::vector<std::string>> pushed(kThreads);
  std::atomic<int> increments{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string k = "t" + std::to_string(t) + "_" + std::to_string(i);
        // A set that fails skips the rest of its round, yet the check after the restart expects
        // all 4 * 25 = 100 keys, so it fails the test as well.
        if (put(db(home + "/set/" + k, a), std::to_string(i)).status != 200) continue;
        auto p = post(db(home + "/pushed", a), "\"" + k + "\"");
        // The answer's name is the key the server chose for the pushed child, which cannot be
        // worked out from k.
        if (p.status == 200) pushed[t].push_back(p.parsed()["name"]);
        // The server does the adding, so threads that write at the same moment do not overwrite
        // each other's count. With print=silent a success is 204, not 200.
        if (put(db(home + "/count", a, "print=silent"), R"({".sv":{"increment":1}})").status == 204)
          ++increments;
        patch(db(home + "/patched", a), json{{k, true}}.dump());
      }
    });
  for (auto& t : threads) t.join();
  auto upload =
      post(base() + "/v0/b/dominoes-local.appspot.com/o?name=" + urlEncode(a.uid + "/profile.png"),
           tinyPng(), {"Authorization: Firebase " + a.idToken, "Content-Type: image/png"});
  ASSERT_EQ(upload.status, 200) << upload.body;
  // The last answered write, then no grace at all.
  ASSERT_EQ(put(db(home + "/last", a), "\"final\"").status, 200);
  server->kill9();
  server->start();

  // The ID token dates from before the kill, so the restarted server has to accept it too.
  auto root = get(db(home, a)).parsed();
  ASSERT_TRUE(root.is_object()) << root;
  EXPECT_EQ(root["last"], "final");
  // 100 when every increment was answered. One that was stored but not answered would make the
  // count too large and fail here.
  EXPECT_EQ(root["count"], increments.load());
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      std::string k = "t" + std::to_string(t) + "_" + std::to_string(i);
      EXPECT_EQ(root["set"][k], i) << k;
      EXPECT_EQ(root["patched"][k], true) << k;
    }
    for (const auto& key : pushed[t]) EXPECT_TRUE(root["pushed"].contains(key)) << key;
  }
  auto meta = upload.parsed();
  // The download token comes from the answer given before the kill, so it has to survive together
  // with the bytes.
  auto bytes =
      get(base() + "/v0/b/dominoes-local.appspot.com/o/" + urlEncode(a.uid + "/profile.png") +
          "?alt=media&token=" + meta["downloadTokens"].get<std::string>());
  EXPECT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.body, testpictures::storedCopy(tinyPng()));
  // Accounts survive too.
  auto r = post(base() + "/v1/token?key=k",
                "grant_type=refresh_token&refresh_token=" + urlEncode(a.refreshToken),
                {"Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(r.status, 200) << r.body;
}

// The kill lands while writes are still running. A key after the last answered one may be there or
// not; the test does not look.
TEST_F(DurabilityTest, KillDuringAStreamOfWritesLosesOnlyUnansweredOnes) {
  auto a = newAccount();
  std::string home = "Users/" + a.uid;
  // -1 means nothing answered yet. The writer stores i only after a 204 and stops at the first
  // other answer, so k0 up to this value were all answered.
  std::atomic<int> lastAnswered{-1};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      // The time limit ends a request caught by the kill, so that the join below cannot wait for
      // long.
      auto r = send({"PUT",
                     db(home + "/seq/k" + std::to_string(i), a, "print=silent"),
                     "1",
                     {},
                     std::chrono::seconds(5)});
      if (r.status != 204) break;
      lastAnswered = i;
    }
  });
  ASSERT_TRUE(eventually([&] { return lastAnswered >= 30; }, std::chrono::seconds(30)));
  server->kill9();
  // Set only after the kill; set earlier, the stream could end before the server dies and nothing
  // would be interrupted.
  stop = true;
  writer.join();
  // Read after the join, so it also covers writes answered between the wait above and the kill.
  int answered = lastAnswered;
  server->start();
  auto seq = get(db(home + "/seq", a)).parsed();
  ASSERT_TRUE(seq.is_object()) << seq;
  for (int i = 0; i <= answered; ++i)
    EXPECT_TRUE(seq.contains("k" + std::to_string(i))) << "lost answered write " << i;
}

TEST_F(CleanStopTest, CleanStopKeepsEverythingAndExitsZero) {
  auto a = newAccount();
  ASSERT_EQ(put(db("Users/" + a.uid + "/nickname", a), "\"K\"").status, 200);
  // This is a wait status, not an exit code: WEXITSTATUS has a meaning only when WIFEXITED holds,
  // and a death by signal fails that first check.
  int status = server->stop();
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << server->output();
  server->start();
  EXPECT_EQ(get(db("Users/" + a.uid + "/nickname", a)).parsed(), "K");
}

}  // namespace
}  // namespace servertest
