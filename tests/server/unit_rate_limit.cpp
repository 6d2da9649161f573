// The token buckets of the sign-up and write limits, on a clock the test
// moves: spending, refilling, keys apart, and buckets forgotten once full.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "server/http/rate_limit.h"

namespace http = server::http;
using Clock = http::RateLimiter::Clock;
using namespace std::chrono_literals;

namespace {

struct FakeClock {
  Clock::time_point now = Clock::time_point{} + 1000h;
  std::function<Clock::time_point()> fn() {
    return [this] { return now; };
  }
};

int allowedOf(http::RateLimiter& limit, const std::string& key, int tries) {
  int n = 0;
  for (int i = 0; i < tries; ++i) n += limit.allow(key);
  return n;
}

TEST(RateLimiter, ABurstThenTheRate) {
  FakeClock clock;
  http::RateLimiter limit(2.0, 5.0, clock.fn());
  EXPECT_EQ(allowedOf(limit, "a", 10), 5);
  clock.now += 499ms;
  EXPECT_FALSE(limit.allow("a")) << "less than one token back";
  clock.now += 1ms;
  EXPECT_TRUE(limit.allow("a"));
  EXPECT_FALSE(limit.allow("a"));
  // Idle for long: back to the burst, never beyond it.
  clock.now += 1h;
  EXPECT_EQ(allowedOf(limit, "a", 10), 5);
  // A clock that does not move gives nothing back.
  EXPECT_FALSE(limit.allow("a"));
}

TEST(RateLimiter, KeysHaveBucketsOfTheirOwn) {
  FakeClock clock;
  http::RateLimiter limit(1.0, 2.0, clock.fn());
  EXPECT_EQ(allowedOf(limit, "127.0.0.2", 5), 2);
  EXPECT_EQ(allowedOf(limit, "127.0.0.1", 5), 2);
  EXPECT_EQ(allowedOf(limit, "uid-1", 1), 1);
}

TEST(RateLimiter, ZeroRateIsOff) {
  FakeClock clock;
  for (auto [rate, burst] : {std::pair{0.0, 40.0}, std::pair{20.0, 0.0}}) {
    http::RateLimiter limit(rate, burst, clock.fn());
    EXPECT_FALSE(limit.enabled());
    EXPECT_EQ(allowedOf(limit, "a", 1000), 1000);
    EXPECT_EQ(limit.size(), 0u) << "an unlimited limiter keeps nothing";
  }
}

// Many addresses seen once, then quiet: their buckets refill and go, while
// one that is still short of tokens stays (forgetting it would reset it).
TEST(RateLimiter, FullBucketsAreForgotten) {
  FakeClock clock;
  http::RateLimiter limit(1.0, 10.0, clock.fn());
  EXPECT_EQ(allowedOf(limit, "busy", 20), 10);
  for (int i = 0; i < 100'000; ++i) limit.allow("once-" + std::to_string(i));
  EXPECT_GT(limit.size(), 50'000u);
  clock.now += 9s;  // "busy" has 9 tokens back, the others are full
  for (int i = 0; i < 100'000; ++i) limit.allow("later-" + std::to_string(i));
  // Every sweep since left at most the keys that came after "once-": the
  // memory follows the keys of the last refill time.
  EXPECT_LT(limit.size(), 150'000u);
  EXPECT_EQ(allowedOf(limit, "busy", 20), 9) << "a bucket short of tokens is kept";
  clock.now += 1h;
  for (int i = 0; i < 100'000; ++i) limit.allow("third-" + std::to_string(i));
  EXPECT_LT(limit.size(), 150'000u) << "300,000 keys were seen, 100,000 of them lately";
}

TEST(AddressKey, IPv4AsItIsIPv6ByItsNetwork) {
  auto key = [](const char* a) { return http::addressKey(boost::asio::ip::make_address(a)); };
  EXPECT_EQ(key("203.0.113.7"), "203.0.113.7");
  EXPECT_EQ(key("::ffff:203.0.113.7"), "203.0.113.7");
  EXPECT_EQ(key("2001:db8:1:2:aaaa::1"), key("2001:db8:1:2:bbbb::99"));
  EXPECT_NE(key("2001:db8:1:2::1"), key("2001:db8:1:3::1"));
  EXPECT_EQ(key("2001:db8:1:2::1"), "2001:db8:1:2::/64");
}

}  // namespace
