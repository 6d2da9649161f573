#include "server/store/pg_rate_limit.h"

#include <cstdio>

#include "codec/codec.h"
#include "log/log.h"
#include "server/store/pg.h"
#include "server/store/pg_schema.h"
#include "server/store/pg_score.h"
#include "server/store/pg_storage.h"

namespace server::store {

namespace {

// Parameters: $1 name, $2 key, $3 rate a second, $4 burst, $5 the time (null:
// the database's). A key not held is a full bucket; a held one gets back
// what the time since `at` is worth, up to the burst, and gives one token
// when that makes at least one. A refusal changes nothing (what it would
// refill is worked out again next time from the same `at`) and returns no
// row. A statement whose time is behind the row's (another process's
// statement started later but took the row first) refills nothing and
// leaves `at` where it is.
constexpr std::string_view kTake =
    "INSERT INTO rate_buckets AS b(name, key, tokens, at) VALUES($1, $2, $4::float8 - 1, "
    "coalesce($5::float8, extract(epoch FROM clock_timestamp())::float8)) "
    "ON CONFLICT (name, key) DO UPDATE SET "
    "tokens = least($4::float8, b.tokens + greatest(0, excluded.at - b.at) * $3::float8) - 1, "
    "at = greatest(b.at, excluded.at) "
    "WHERE least($4::float8, b.tokens + greatest(0, excluded.at - b.at) * $3::float8) >= 1 "
    "RETURNING 1";

// $1 name, $2 rate, $3 burst, $4 the time. A check racing the removal waits
// for it and then makes the key anew, as full as the removed bucket was.
constexpr std::string_view kPrune =
    "DELETE FROM rate_buckets WHERE name = $1 AND tokens + (coalesce($4::float8, "
    "extract(epoch FROM clock_timestamp())::float8) - at) * $2::float8 >= $3::float8";

std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

PgRateLimiter::PgRateLimiter(std::shared_ptr<PgPool> pool, std::string name, double perSecond,
                             double burst, Options options)
    : Limiter(perSecond, burst),
      pool_(std::move(pool)),
      name_(std::move(name)),
      rateText_(number(perSecond)),
      burstText_(number(burst)),
      options_(std::move(options)),
      nextPrune_(steadyNs() + std::chrono::nanoseconds(options_.pruneEvery).count()) {
  if (!enabled()) return;
  auto c = pool_->take();
  ensureSchema(*c);
}

std::optional<std::string> PgRateLimiter::now() const {
  if (options_.now) return number(options_.now());
  return std::nullopt;
}

bool PgRateLimiter::allow(std::string_view key) {
  if (!enabled()) return true;
  // Keys are uids and addresses; anything else is still a key of its own.
  std::string k = storableText(key) ? std::string(key) : "\\x" + codec::hex(key);
  bool allowed;
  try {
    auto c = pool_->take();
    allowed = c->query(kTake, {name_, k, rateText_, burstText_, now()}).rows() == 1;
  } catch (const std::exception& e) {
    // Let the request through. A store that cannot answer a check cannot
    // take the write or make the account either, so that request fails
    // anyway, with the store's own error; refusing it here would tell the
    // client to wait out a limit it never reached, and a table of buckets
    // gone wrong would stop every sign-up and write of every process.
    if (!failing_.exchange(true))
      logging::warning("rate limit " + name_,
                       std::string("the store failed a check, not limiting: ") + e.what());
    return true;
  }
  if (failing_.exchange(false)) logging::notice("rate limit " + name_, "the store answers again");

  std::int64_t at = steadyNs(), due = nextPrune_.load(std::memory_order_relaxed);
  if (at >= due &&
      nextPrune_.compare_exchange_strong(
          due, at + std::chrono::nanoseconds(options_.pruneEvery).count()) &&
      (!options_.leadsTimedWork || options_.leadsTimedWork())) {
    try {
      prune();
    } catch (const std::exception&) {
      // The next one tries again; a bucket left over is only a row.
    }
  }
  return allowed;
}

std::size_t PgRateLimiter::prune() {
  auto c = pool_->take();
  return static_cast<std::size_t>(
      c->query(kPrune, {name_, rateText_, burstText_, now()}).affected());
}

std::size_t PgRateLimiter::size() {
  auto c = pool_->take();
  return static_cast<std::size_t>(
      c->query("SELECT count(*) FROM rate_buckets WHERE name = $1", {name_}).integer(0, 0));
}

}  // namespace server::store
