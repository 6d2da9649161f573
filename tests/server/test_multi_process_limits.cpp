// Three server processes on one PostgreSQL store keep one sign-up bucket per
// client address and one write bucket per player between them: a client
// that spreads its requests over the processes, in turn or all at once,
// gets the burst once, not once per process.
// Only in the pg: entries (DOMINOES_TEST_STORE=postgresql).
#include <atomic>
#include <cmath>

#include "fixture.h"

namespace servertest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSignUps = 5;  // a minute's rate of 1: nothing comes back meanwhile
constexpr int kWrites = 12;  // a second's rate of 1

// The most a bucket of `burst` refilled at `perSecond` lets through in
// `elapsed`: the burst and the whole tokens that came back.
int mostAllowed(int burst, double perSecond, Clock::duration elapsed) {
  return burst +
         static_cast<int>(std::floor(std::chrono::duration<double>(elapsed).count() * perSecond));
}

class SharedLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = testsupport::ownStoreSuiteUnavailable(); !why.empty())
      GTEST_SKIP() << why;
    const std::string store = testsupport::freshTestStore();
    for (int i = 0; i < 3; ++i) {
      ServerProcess::Options o;
      o.rateLimits = true;
      o.args = {"--quiet",        "--unchecked-user-nodes",
                "--store",        store,
                "--signup-rate",  "1",
                "--signup-burst", std::to_string(kSignUps),
                "--write-rate",   "1",
                "--write-burst",  std::to_string(kWrites)};
      servers.push_back(std::make_unique<ServerProcess>(o));
    }
    if (!signUpFrom(servers[0]->base(), "127.0.0.2").curlError.empty())
      GTEST_SKIP() << "cannot connect from 127.0.0.2";
    spentOn127_0_0_2 = 1;
  }
  void TearDown() override {
    for (auto& s : servers) {
      s->stop();
      EXPECT_EQ(s->output().find("ERROR: AddressSanitizer"), std::string::npos) << s->output();
      EXPECT_EQ(s->output().find("runtime error:"), std::string::npos) << s->output();
    }
  }
  std::string node(int server, const Account& a) const {
    return servers[server]->base() + "/db/Users/" + a.uid + "/n.json?auth=" + a.idToken;
  }
  // A sign-up refusal in the identity service's form, with its wait.
  static void expectSignUpRefusal(const Response& r, const std::string& where) {
    ASSERT_EQ(r.status, 429) << where << ": " << r.body;
    EXPECT_EQ(r.parsed()["error"]["message"], "TOO_MANY_ATTEMPTS_TRY_LATER") << where;
    EXPECT_EQ(r.header("retry-after"), "60") << where;
  }

  std::vector<std::unique_ptr<ServerProcess>> servers;
  int spentOn127_0_0_2 = 0;  // sign-ups 127.0.0.2 made in SetUp
};

TEST_F(SharedLimitsTest, SignUpsOfOneAddressOverEveryProcessShareOneBurst) {
  auto start = Clock::now();
  int allowed = spentOn127_0_0_2;
  for (int i = spentOn127_0_0_2; i < 3 * kSignUps; ++i) {
    Response r = signUpFrom(servers[i % 3]->base(), "127.0.0.2");
    const std::string where =
        "sign-up " + std::to_string(i) + " on process " + std::to_string(i % 3);
    if (i < kSignUps) {
      EXPECT_EQ(r.status, 200) << where << ": " << r.body;
    } else if (r.status != 200) {
      expectSignUpRefusal(r, where);
    }
    allowed += r.status == 200;
  }
  EXPECT_GE(allowed, kSignUps);
  EXPECT_LE(allowed, mostAllowed(kSignUps, 1.0 / 60, Clock::now() - start));
  // Another address has its bucket; the spent one stays spent on every process.
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(signUpFrom(servers[p]->base(), "127.0.0.1").status, 200) << p;
    expectSignUpRefusal(signUpFrom(servers[p]->base(), "127.0.0.2"), std::to_string(p));
  }
}

TEST_F(SharedLimitsTest, APlayersWritesOverEveryProcessShareOneBurst) {
  Account busy = signUp(servers[0]->base()), other = signUp(servers[1]->base());
  auto start = Clock::now();
  int allowed = 0;
  for (int i = 0; i < 3 * kWrites; ++i) {
    Response r = put(node(i % 3, busy), std::to_string(i));
    if (i < kWrites) {
      EXPECT_EQ(r.status, 200) << "write " << i << ": " << r.body;
    }
    if (r.status == 200) {
      ++allowed;
    } else {
      ASSERT_EQ(r.status, 429) << "write " << i << ": " << r.body;
      EXPECT_TRUE(r.parsed()["error"].is_string()) << r.body;
    }
  }
  EXPECT_GE(allowed, kWrites);
  EXPECT_LE(allowed, mostAllowed(kWrites, 1, Clock::now() - start));
  // Another player writes on every process; the busy one still reads.
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(put(node(p, other), "1").status, 200) << p;
    EXPECT_EQ(get(node(p, busy)).status, 200) << p;
  }
}

TEST_F(SharedLimitsTest, RacingRequestsOnEveryProcessNeverPassTheBurst) {
  struct Race {
    const char* what;
    int burst;
    double perSecond;
    std::function<bool(int process)> attempt;  // true: accepted
  };
  Account a = signUp(servers[0]->base());
  std::vector<Race> races = {
      {"sign-ups from 127.0.0.3", kSignUps, 1.0 / 60,
       [&](int p) {
         Response r = signUpFrom(servers[p]->base(), "127.0.0.3");
         if (r.status != 200) expectSignUpRefusal(r, "process " + std::to_string(p));
         return r.status == 200;
       }},
      {"a player's writes", kWrites, 1.0,
       [&](int p) {
         Response r = put(node(p, a), std::to_string(p));
         EXPECT_TRUE(r.status == 200 || r.status == 429) << r.status << ": " << r.body;
         return r.status == 200;
       }},
  };
  for (const Race& race : races) {
    // Two clients on each process at once, each trying twice the burst.
    std::atomic<int> allowed{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < 6; ++c)
      clients.emplace_back([&, c] {
        while (!go) std::this_thread::yield();
        for (int n = 0; n < 2 * race.burst; ++n) allowed += race.attempt(c % 3);
      });
    auto start = Clock::now();
    go = true;
    for (auto& t : clients) t.join();
    EXPECT_GE(allowed, race.burst) << race.what;
    EXPECT_LE(allowed, mostAllowed(race.burst, race.perSecond, Clock::now() - start)) << race.what;
  }
}

}  // namespace
}  // namespace servertest
