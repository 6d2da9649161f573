#pragma once
// The sign-up and write buckets in a PostgreSQL store, shared by every server
// process on it: a client spreading its requests over the processes behind
// a balancer gets the one limit, not one per process.
//
// Each check is one statement that refills the key's bucket from the time
// it was last worked out, takes a token when there is one and says whether
// it did, under the row's lock: two processes never both take the last
// token. Times are the database's clock, the one clock every process shares.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/http/rate_limit.h"

namespace server::store {

class PgPool;

class PgRateLimiter final : public http::Limiter {
 public:
  struct Options {
    // Says whether this process does the store's timed work; only that one
    // removes the buckets that are full again. Null: this process does.
    std::function<bool()> leadsTimedWork;
    // How often full buckets are removed (checked on the way of a request).
    std::chrono::milliseconds pruneEvery{30'000};
    // Seconds since the epoch instead of the database's clock, for tests
    // that step time by hand; null: the database's clock.
    std::function<double()> now;
  };

  // The buckets named `name` ("signup", "write": one table holds them all),
  // on connections of `pool`. Makes sure the table is there (throws
  // PgError when the store cannot be reached) unless the limit is off, in
  // which case it never touches the store.
  PgRateLimiter(std::shared_ptr<PgPool> pool, std::string name, double perSecond, double burst,
                Options options);
  PgRateLimiter(std::shared_ptr<PgPool> pool, std::string name, double perSecond, double burst)
      : PgRateLimiter(std::move(pool), std::move(name), perSecond, burst, Options{}) {}

  bool allow(std::string_view key) override;

  // Removes this name's buckets that have filled up again; how many.
  std::size_t prune();
  // This name's buckets held in the store.
  std::size_t size();

 private:
  std::optional<std::string> now() const;

  std::shared_ptr<PgPool> pool_;
  const std::string name_, rateText_, burstText_;
  Options options_;
  std::atomic<std::int64_t> nextPrune_;  // steady clock, nanoseconds
  std::atomic<bool> failing_{false};
};

}  // namespace server::store
