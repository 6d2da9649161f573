/*
 * Decides by token buckets whether a key may act now. RateLimiter needs no timer: it works out a
 * bucket's refill when its key next asks, and spreads keys over separately locked shards.
 * RenewableLimiter holds no buckets itself but passes each question to a limiter that setRate
 * replaces.
 */
#include "server/http/rate_limit.h"

#include <algorithm>
#include <cmath>

namespace server::http {

RateLimiter::RateLimiter(double perSecond, double burst, std::function<Clock::time_point()> now)
    : Limiter(perSecond, burst), now_(std::move(now)) {}

bool RateLimiter::allow(std::string_view key) {
  if (!enabled()) return true;
  const Clock::time_point now = now_();
  const double perSecond = this->perSecond(), burst = this->burst();
  const std::size_t hash = KeyHash{}(key);
  // The low bits pick the map's slot; the shard comes from the high ones.
  Shard& shard = shards_[(hash >> 56) % kShards];
  std::lock_guard lock(shard.mutex);
  auto it = shard.buckets.find(key);
  if (it == shard.buckets.end()) {
    // A key not held is a full bucket.
    if (shard.buckets.size() >= shard.sweepAt) sweep(shard, now);
    // This call spends the first token, hence burst - 1.
    shard.buckets.emplace(std::string(key), Bucket{burst - 1, now});
    return true;
  }
  Bucket& b = it->second;
  // At 2 tokens per second and a burst of 5, a bucket with 0.5 left holds 2.5 after one second,
  // and 1.5 once this call is paid for.
  double elapsed = std::chrono::duration<double>(now - b.at).count();
  if (elapsed > 0) {
    b.tokens = std::min(burst, b.tokens + elapsed * perSecond);
    b.at = now;
  }
  // Applies a lowered burst even when no time has passed.
  b.tokens = std::min(b.tokens, burst);
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

void RateLimiter::sweep(Shard& shard, Clock::time_point now) {
  const double perSecond = this->perSecond(), burst = this->burst();
  std::erase_if(shard.buckets, [&](const auto& entry) {
    const Bucket& b = entry.second;
    double elapsed = std::chrono::duration<double>(now - b.at).count();
    // Dropping a full bucket loses nothing, as allow() treats a missing key as full.
    return b.tokens + elapsed * perSecond >= burst;
  });
  // Sweep again once the shard has doubled: each sweep's cost is paid for by
  // as many insertions as it looked at.
  shard.sweepAt = std::max<std::size_t>(kFirstSweep, 2 * shard.buckets.size());
}

long Limiter::refillSeconds() const {
  if (!enabled()) return 1;
  // 0.3 per second needs 3.33 s, given as 4; 5 per second gives 1.
  return std::max(1L, static_cast<long>(std::ceil(1.0 / perSecond())));
}

std::size_t RateLimiter::size() const {
  std::size_t n = 0;
  for (const Shard& s : shards_) {
    std::lock_guard lock(s.mutex);
    n += s.buckets.size();
  }
  return n;
}

RenewableLimiter::RenewableLimiter(Make make, double perSecond, double burst)
    : Limiter(perSecond, burst), make_(std::move(make)), current_(make_(perSecond, burst)) {}

bool RenewableLimiter::allow(std::string_view key) {
  std::shared_ptr<Limiter> current;
  {
    // The copied pointer keeps this limiter alive if setRate swaps it during the call, and allow()
    // runs without the lock.
    std::lock_guard lock(mutex_);
    current = current_;
  }
  return current->allow(key);
}

void RenewableLimiter::setRate(double perSecond, double burst) {
  std::shared_ptr<Limiter> next = make_(perSecond, burst);
  std::lock_guard lock(mutex_);
  current_ = std::move(next);
  changeRate(perSecond, burst);
}

std::string addressKey(const boost::asio::ip::address& address) {
  if (address.is_v4()) return address.to_string();
  auto v6 = address.to_v6();
  // A mapped IPv4 client shares the key of its plain IPv4 form.
  if (v6.is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace server::http
