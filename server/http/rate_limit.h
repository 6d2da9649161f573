#pragma once
// A token bucket per key (a client address, a player): each key may spend
// `burst` tokens at once and gets `perSecond` back every second, up to
// `burst`. Buckets that have filled up again are forgotten, so what is held
// follows the keys active within the last refill time (burst / perSecond),
// not every key ever seen.
//
// Limiter is what the services ask; RateLimiter keeps the buckets in this
// process (one server on its SQLite files), store::PgRateLimiter keeps them
// in a PostgreSQL store, so that the limit holds over every process on it.
#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace server::http {

class Limiter {
 public:
  // `perSecond` 0 (or a burst below 1) switches the limit off: every call is
  // allowed, at no cost.
  Limiter(double perSecond, double burst) : perSecond_(perSecond), burst_(burst) {}
  virtual ~Limiter() = default;
  Limiter(const Limiter&) = delete;
  Limiter& operator=(const Limiter&) = delete;

  bool enabled() const { return perSecond() > 0 && burst() >= 1; }
  double perSecond() const { return perSecond_.load(std::memory_order_relaxed); }
  double burst() const { return burst_.load(std::memory_order_relaxed); }
  // Whole seconds until a spent bucket has one token again (at least 1).
  long refillSeconds() const;

  // Takes one token of `key`'s bucket: false when it has none left.
  virtual bool allow(std::string_view key) = 0;

 protected:
  void changeRate(double perSecond, double burst) {
    perSecond_.store(perSecond, std::memory_order_relaxed);
    burst_.store(burst, std::memory_order_relaxed);
  }

 private:
  // Changed only by a reload of the configuration.
  std::atomic<double> perSecond_, burst_;
};

// The buckets in this process's memory, in shards of their own lock.
class RateLimiter final : public Limiter {
 public:
  using Clock = std::chrono::steady_clock;

  // `now` is the clock, replaceable for tests.
  RateLimiter(double perSecond, double burst, std::function<Clock::time_point()> now = Clock::now);

  bool allow(std::string_view key) override;
  // The new rate applies to every bucket from its next use on; what a bucket
  // holds is kept (down to a smaller burst).
  void setRate(double perSecond, double burst) { changeRate(perSecond, burst); }

  // Buckets held now (for tests and the benchmarks of the sweep).
  std::size_t size() const;

 private:
  struct Bucket {
    double tokens;
    Clock::time_point at;  // when `tokens` was worked out
  };
  static constexpr std::size_t kFirstSweep = 256;
  // Looks keys up by view, without making a string of each.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
  };
  // A cache line each, so that threads on different shards do not share one.
  struct alignas(64) Shard {
    mutable std::mutex mutex;
    std::unordered_map<std::string, Bucket, KeyHash, std::equal_to<>> buckets;
    std::size_t sweepAt = kFirstSweep;  // the size that triggers the next sweep
  };
  static constexpr std::size_t kShards = 64;

  // Drops the buckets that are full again; called with the shard locked.
  void sweep(Shard& shard, Clock::time_point now);

  std::function<Clock::time_point()> now_;
  Shard shards_[kShards];
};

// A limiter whose rate changes while the server runs, for one that cannot
// change its own (store::PgRateLimiter): each change makes a new one with
// `make`, which takes the requests from then on.
class RenewableLimiter final : public Limiter {
 public:
  using Make = std::function<std::unique_ptr<Limiter>(double perSecond, double burst)>;
  RenewableLimiter(Make make, double perSecond, double burst);

  bool allow(std::string_view key) override;
  // Throws what `make` throws; the limiter in place then stays.
  void setRate(double perSecond, double burst);

 private:
  Make make_;
  mutable std::mutex mutex_;
  std::shared_ptr<Limiter> current_;
};

// The key a client address is limited under: an IPv4 address as it is, an
// IPv6 address by its /64 network (what one subscriber is usually given).
std::string addressKey(const boost::asio::ip::address& address);

}  // namespace server::http
