// dominoes-limits-bench: what the sign-up and write limits and the request
// counters cost per request, in process, on one thread and on several.
// Prints nanoseconds per call; nothing is asserted.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "server/http/metrics.h"
#include "server/http/rate_limit.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double nsPerCall(int threads, long callsEach, F&& f) {
  std::vector<std::thread> pool;
  std::atomic<bool> go{false};
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (long i = 0; i < callsEach; ++i) f(t, i);
    });
  auto start = Clock::now();
  go = true;
  for (auto& th : pool) th.join();
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  return ns / static_cast<double>(callsEach);  // wall time per call of one thread
}

}  // namespace

int main() {
  const long calls = 2'000'000;
  std::vector<std::string> keys;
  for (int i = 0; i < 100'000; ++i) keys.push_back("player-" + std::to_string(i));

  std::printf("%-52s %8s %8s\n", "operation", "1 thread", "4 threads");
  auto row = [&](const char* what, auto&& makeAndRun) {
    double one = makeAndRun(1), four = makeAndRun(4);
    std::printf("%-52s %6.1f ns %6.1f ns\n", what, one, four);
  };
  row("RateLimiter::allow, one key each thread", [&](int threads) {
    server::http::RateLimiter limit(1e9, 1e9);
    return nsPerCall(threads, calls, [&](int t, long) { limit.allow(keys[t]); });
  });
  row("RateLimiter::allow, 100,000 keys in turn", [&](int threads) {
    server::http::RateLimiter limit(20, 40);
    return nsPerCall(threads, calls,
                     [&](int t, long i) { limit.allow(keys[(i * 4 + t) % keys.size()]); });
  });
  row("RateLimiter::allow, a new key each call (sweeps)", [&](int threads) {
    server::http::RateLimiter limit(1e6, 1);  // full again at once: swept
    std::vector<std::string> fresh(static_cast<std::size_t>(threads));
    return nsPerCall(threads, calls / 4, [&](int t, long i) {
      auto& k = fresh[static_cast<std::size_t>(t)];
      k = std::to_string(t) + "-" + std::to_string(i);
      limit.allow(k);
    });
  });
  row("Metrics::request", [&](int threads) {
    server::http::Metrics m;
    return nsPerCall(threads, calls, [&](int, long i) {
      m.request("/db/Users/x.json", i % 7 ? 200 : 401, std::chrono::microseconds(i % 3000));
    });
  });
  server::http::Metrics m;
  for (long i = 0; i < 100'000; ++i)
    m.request(i % 2 ? "/db/a.json" : "/v0/b/x/o", 200 + static_cast<unsigned>(i % 300),
              std::chrono::microseconds(i));
  auto start = Clock::now();
  std::size_t bytes = 0;
  for (int i = 0; i < 1000; ++i) bytes += m.render().size();
  double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / 1000;
  std::printf("%-52s %6.1f us (%zu bytes)\n", "Metrics::render, 600 status series", us,
              bytes / 1000);
}
