// dominoes-limits-bench: what the sign-up and write limits and the request
// counters cost per request, in process, on one thread and on several.
// Prints nanoseconds per call; nothing is asserted. With --store URL (or
// --postgres: a throw-away cluster) also the buckets kept in a PostgreSQL
// store, beside one bare round trip to it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "server/http/metrics.h"
#include "server/http/rate_limit.h"
#include "server/store/pg.h"
#include "server/store/pg_rate_limit.h"
#include "server/store/pg_score.h"
#include "server_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Starts the workers, holds them at `go`, then times from the release to the last join, so
// creating the threads is not measured. `f(t, i)` gets the worker's number and its call number,
// which lets callers give each thread its own key. The time is divided by the calls of one thread,
// not of all: if four threads don't hinder each other the figure stays that of one thread, and if
// their calls fully queue up it is about four times as high.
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
  // The clock is read before this, so no call can run outside the timed span.
  go = true;
  for (auto& th : pool) th.join();
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  return ns / static_cast<double>(callsEach);  // wall time per call of one thread
}

}  // namespace

// The buckets in the store: microseconds a check, against one `SELECT 1`.
void storeRows(const std::string& url, const std::vector<std::string>& keys) {
  using server::store::PgPool;
  using server::store::PgRateLimiter;
  // Far fewer calls than for the rows in memory, since nearly each one here waits for the
  // database.
  const long calls = 5'000;
  std::printf("\n%-52s %8s %8s\n", "on the PostgreSQL store", "1 thread", "4 threads");
  auto row = [&](const char* what, auto&& makeAndRun) {
    // nsPerCall answers in nanoseconds; these rows are printed in microseconds.
    double one = makeAndRun(1) / 1000, four = makeAndRun(4) / 1000;
    std::printf("%-52s %6.1f us %6.1f us\n", what, one, four);
  };
  row("a prepared SELECT 1 (one round trip)", [&](int threads) {
    PgPool pool(url);
    return nsPerCall(threads, calls, [&](int, long) { pool.take()->query("SELECT 1", {}); });
  });
  int run = 0;  // a name per row: each starts on empty buckets
  // `run` goes up at each call, so the one-thread and four-thread halves of a row get names of
  // their own too, such as bench-0 and bench-1.
  auto limiter = [&](double perSecond, double burst) {
    return PgRateLimiter(std::make_shared<PgPool>(url), "bench-" + std::to_string(run++), perSecond,
                         burst);
  };
  row("PgRateLimiter::allow, one key each thread", [&](int threads) {
    // A burst of 1e9 can't be used up by 5,000 calls, so only the allowing path is timed.
    auto limit = limiter(1e9, 1e9);
    return nsPerCall(threads, calls, [&](int t, long) { limit.allow(keys[t]); });
  });
  row("PgRateLimiter::allow, one key for every thread", [&](int threads) {
    auto limit = limiter(1e9, 1e9);
    return nsPerCall(threads, calls, [&](int, long) { limit.allow(keys[0]); });
  });
  row("PgRateLimiter::allow, a key not held yet (insert)", [&](int threads) {
    // The index i * 4 + t gives thread 1 the keys 1, 5, 9 and so on. With 5,000 calls the highest
    // is 4999 * 4 + 3 = 19,999, below the 100,000 keys, so no key comes twice in a run.
    auto limit = limiter(20, 40);
    return nsPerCall(threads, calls,
                     [&](int t, long i) { limit.allow(keys[(i * 4 + t) % keys.size()]); });
  });
  row("PgRateLimiter::allow, spent (refused)", [&](int threads) {
    // At 1e-9 a second a spent token takes 1e9 seconds to come back. The untimed call for each key
    // below takes the only one, so the timed calls find the bucket empty.
    auto limit = limiter(1e-9, 1);
    for (int t = 0; t < threads; ++t) limit.allow(keys[t]);
    return nsPerCall(threads, calls, [&](int t, long) { limit.allow(keys[t]); });
  });
  row("PgRateLimiter::allow, switched off", [&](int threads) {
    auto limit = limiter(0, 40);
    return nsPerCall(threads, calls, [&](int t, long) { limit.allow(keys[t]); });
  });
  {
    auto limit = limiter(1e6, 1);  // every bucket full again at once
    for (int i = 0; i < 20'000; ++i) limit.allow(keys[static_cast<std::size_t>(i)]);
    auto start = Clock::now();
    std::size_t removed = limit.prune();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("%-52s %6.1f ms (%zu rows)\n", "PgRateLimiter::prune, 20,000 full buckets", ms,
                removed);
  }
}

int main(int argc, char** argv) {
  std::string store;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // `--store` as the last word, with no URL after it, falls through to the usage text and exit
    // code 2.
    if (a == "--store" && i + 1 < argc) {
      store = argv[++i];
    } else if (a == "--postgres") {
      // Only a marker: the throw-away store is made after the rows in memory have run, and its URL
      // then replaces this word.
      store = "pg";
    } else {
      std::printf("usage: dominoes-limits-bench [--store postgresql://... | --postgres]\n");
      return a == "--help" ? 0 : 2;
    }
  }
  const long calls = 2'000'000;
  std::vector<std::string> keys;
  // Made beforehand so that building the strings isn't part of the timed calls.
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
    // A quarter of the calls, each of which also builds its key, so that cost is in the figure.
    // Every thread writes only its own slot of `fresh`.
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
  if (store.empty()) return 0;
  // The figures in memory are already printed by now; a store that can't be reached costs only the
  // second table and gives exit code 1.
  try {
    if (store == "pg") store = testsupport::freshTestStore();
    storeRows(store, keys);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "limits-bench: the store: %s\n", e.what());
    return 1;
  }
}
