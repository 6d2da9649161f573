// The sign-up and write buckets in a PostgreSQL store, in process against a
// real PostgreSQL: the token arithmetic of the one statement a check, with
// the time stepped by hand; buckets of their own per name and key; removal
// of full buckets by the process that leads the timed work; racing checks
// of two "processes" that never pass the burst together; and a store that
// fails a check lets the request through and limits again once it answers.
// Only in the pg: entries (DOMINOES_TEST_STORE=postgresql), but for the
// switched-off limit, which never touches a store.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/store/pg.h"
#include "server/store/pg_rate_limit.h"
#include "server/store/pg_schema.h"
#include "server/store/pg_score.h"
#include "server_process.h"

namespace {

using server::store::PgPool;
using server::store::PgRateLimiter;

class PgRateLimiterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = testsupport::ownStoreSuiteUnavailable(); !why.empty())
      GTEST_SKIP() << why;
    url = testsupport::freshTestStore();
    pool = std::make_shared<PgPool>(url);
  }
  // A limiter on the hand-stepped clock `t`.
  std::unique_ptr<PgRateLimiter> limiter(double perSecond, double burst,
                                         const std::string& name = "write",
                                         std::shared_ptr<PgPool> on = nullptr) {
    PgRateLimiter::Options o;
    o.now = [this] { return t.load(); };
    return std::make_unique<PgRateLimiter>(on ? on : pool, name, perSecond, burst, o);
  }
  static int allowedOf(PgRateLimiter& limit, const std::string& key, int tries) {
    int n = 0;
    for (int i = 0; i < tries; ++i) n += limit.allow(key);
    return n;
  }

  std::string url;
  std::shared_ptr<PgPool> pool;
  std::atomic<double> t{1'000'000};
};

TEST_F(PgRateLimiterTest, ABurstThenTheRateByTheStoredTime) {
  auto limit = limiter(2.0, 3.0);
  struct Step {
    double at;
    int tries, allowed;
    const char* why;
  } steps[] = {
      {1'000'000.0, 4, 3, "a new key has the whole burst"},
      {1'000'000.4, 1, 0, "0.8 of a token back"},
      {1'000'000.5, 2, 1, "one token back in half a second"},
      {999'999.0, 1, 0, "a time behind the stored one refills nothing"},
      {1'000'000.75, 1, 0, "nor moved the stored time back: half a token"},
      {1'000'001.0, 1, 1, "a second token since the last one taken"},
      {1'000'100.0, 5, 3, "a long wait refills up to the burst, no further"},
  };
  for (const Step& s : steps) {
    t = s.at;
    EXPECT_EQ(allowedOf(*limit, "a", s.tries), s.allowed) << s.why;
  }
  EXPECT_EQ(limit->refillSeconds(), 1);
}

TEST_F(PgRateLimiterTest, NamesAndKeysHaveBucketsOfTheirOwn) {
  auto signUps = limiter(1.0, 2.0, "signup"), writes = limiter(1.0, 2.0, "write");
  EXPECT_EQ(allowedOf(*signUps, "k", 5), 2);
  EXPECT_EQ(allowedOf(*writes, "k", 5), 2) << "another name";
  EXPECT_EQ(allowedOf(*signUps, "k2", 5), 2) << "another key";
  // A key with bytes a text column cannot hold is still a key of its own.
  std::string odd("k\0x", 3), odd2("k\0y", 3);
  EXPECT_EQ(allowedOf(*signUps, odd, 5), 2);
  EXPECT_EQ(allowedOf(*signUps, odd2, 5), 2);
  EXPECT_EQ(allowedOf(*signUps, "\xff", 5), 2);
  EXPECT_EQ(signUps->size(), 5u);
  EXPECT_EQ(writes->size(), 1u);
}

TEST_F(PgRateLimiterTest, FullBucketsAreRemovedByTheProcessThatLeads) {
  std::atomic<bool> leads{false};
  PgRateLimiter::Options o;
  o.now = [this] { return t.load(); };
  o.pruneEvery = std::chrono::milliseconds(0);  // at every check
  o.leadsTimedWork = [&leads] { return leads.load(); };
  PgRateLimiter limit(pool, "write", 1.0, 2.0, o);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(limit.allow("once-" + std::to_string(i)));
  EXPECT_EQ(allowedOf(limit, "spent", 3), 2);
  ASSERT_EQ(limit.size(), 11u);

  t = t + 0.5;  // 1.5 tokens each of the ten
  EXPECT_EQ(limit.prune(), 0u);
  t = t + 0.5;                      // the ten are full again, "spent" has one token
  EXPECT_TRUE(limit.allow("new"));  // a check, but another process leads
  EXPECT_EQ(limit.size(), 12u);
  leads = true;
  EXPECT_TRUE(limit.allow("spent"));
  EXPECT_EQ(limit.size(), 2u) << "the full ones went with that check: \"spent\", \"new\" left";
  EXPECT_FALSE(limit.allow("spent")) << "the kept bucket is as it was";
}

TEST_F(PgRateLimiterTest, RacingProcessesNeverTakeMoreThanTheBurst) {
  // Two limiters on pools of their own are two processes on the store; the
  // clock stands still, so exactly the burst may pass.
  auto other = std::make_shared<PgPool>(url);
  auto a = limiter(1.0, 25.0, "write"), b = limiter(1.0, 25.0, "write", other);
  for (int round = 0; round < 3; ++round) {
    const std::string key = "racer-" + std::to_string(round);
    std::atomic<int> allowed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        PgRateLimiter& limit = i % 2 ? *a : *b;
        for (int n = 0; n < 20; ++n) allowed += limit.allow(key);
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(allowed, 25) << key;
  }
}

TEST_F(PgRateLimiterTest, AFailingStoreLetsChecksThroughUntilItAnswersAgain) {
  auto limit = limiter(1.0, 2.0);
  server::store::PgConnection admin(url);
  auto cluster = [](const char* what) {
    // On a loaded machine the store may take more than one try to come back.
    for (int attempt = 0;; ++attempt) {
      try {
        testsupport::pgCluster({what, testsupport::testClusterDir().string()});
        return;
      } catch (const std::exception&) {
        if (attempt == 2) throw;
      }
    }
  };
  struct Fault {
    const char* name;
    std::function<void()> cause, mend;
    bool through;  // the next check fails, and lets the request through
  } faults[] = {
      {"the table is gone", [&] { admin.exec("DROP TABLE rate_buckets"); },
       [&] { server::store::ensureSchema(admin); }, true},
      {"the store is stopped", [&] { cluster("kill"); }, [&] { cluster("up"); }, true},
      // After a restart every pooled connection is closed; each is
      // replaced before a check goes out on it, so the limit holds on.
      {"the store was restarted", [&] { cluster("restart"); }, [] {}, false},
  };
  int round = 0;
  for (const Fault& f : faults) {
    const std::string key = "k" + std::to_string(round++);
    EXPECT_EQ(allowedOf(*limit, key, 3), 2) << f.name;
    f.cause();
    EXPECT_EQ(limit->allow(key), f.through)
        << f.name
        << (f.through ? ": a failed check lets the request through"
                      : ": the check is made on a new connection");
    f.mend();
    // Back to limiting: the key is refused again (or, with the table made
    // anew, spends a fresh burst first).
    int allowed = allowedOf(*limit, key, 5);
    EXPECT_LE(allowed, 2) << f.name;
    EXPECT_FALSE(limit->allow(key)) << f.name;
  }
}

TEST_F(PgRateLimiterTest, ASwitchedOffLimitNeverTouchesTheStore) {
  server::store::PgConnection admin(url);
  auto backends = [&] {
    return admin.query("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()")
        .integer(0, 0);
  };
  const auto before = backends();
  // A pool of its own keeps any connection it made: one more backend.
  auto own = std::make_shared<PgPool>(url);
  for (auto [rate, burst] : {std::pair{0.0, 40.0}, std::pair{20.0, 0.0}}) {
    PgRateLimiter limit(own, "write", rate, burst);
    EXPECT_FALSE(limit.enabled());
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(limit.allow("k"));
  }
  EXPECT_EQ(backends(), before);
  EXPECT_EQ(limiter(1.0, 1.0)->size(), 0u);
}

TEST(PgRateLimiterOff, IsMadeWithoutAStore) {
  // Nothing listens there: a limit that is on cannot be made on it.
  const std::string nowhere = "postgresql:///none?host=/nonexistent&port=1";
  auto pool = std::make_shared<PgPool>(nowhere);
  PgRateLimiter off(pool, "write", 0.0, 40.0);
  EXPECT_TRUE(off.allow("k"));
  EXPECT_THROW(PgRateLimiter(pool, "write", 20.0, 40.0), server::store::PgError);
}

}  // namespace
