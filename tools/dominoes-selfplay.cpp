// dominoes-selfplay: computer-vs-computer matches through the rules core's
// move cycle, with statistics, throughput and a replay signature.
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "rules/autoplay.h"
#include "rules/rng.h"
#include "rules/table.h"

namespace {

constexpr const char* kUsage =
    "usage: dominoes-selfplay --rules 0|1|2 --seats 2..4 --matches N [--seed S] [--threads T] "
    "[--json]\n"
    "  --rules    0 draw, 1 block, 2 Fives (to 150)\n"
    "  --seats    computer seats at the table, 2 to 4\n"
    "  --matches  how many matches to play\n"
    "  --seed     replay seed (default: DOMINOES_SEED, else the OS random source)\n"
    "  --threads  worker threads (default 1; 0 = every core)\n"
    "  --json     print one JSON object instead of text\n";

struct Options {
  int rules = -1;
  int seats = -1;
  long long matches = -1;
  std::optional<std::uint64_t> seed;
  int threads = 1;
  bool json = false;
};

template <class T>
bool parseNumber(std::string_view s, T& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

int fail(const std::string& message) {
  std::cerr << "dominoes-selfplay: " << message << "\n" << kUsage;
  return 2;
}

// Per-thread sums; every figure but the signature is order-free.
struct Totals {
  long long moves = 0, rounds = 0, blocked = 0, firstWins = 0;
  std::vector<long long> wins, points;
  explicit Totals(int seats) : wins(std::size_t(seats)), points(std::size_t(seats)) {}
  void add(const Totals& o) {
    moves += o.moves, rounds += o.rounds, blocked += o.blocked, firstWins += o.firstWins;
    for (std::size_t i = 0; i < wins.size(); ++i) wins[i] += o.wins[i], points[i] += o.points[i];
  }
};

std::string hex64(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

const char* rulesName(int rules) {
  return rules == 0 ? "draw" : rules == 1 ? "block" : "Fives";
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&](std::string_view& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string_view v;
    if (a == "--json") {
      o.json = true;
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--rules") {
      if (!value(v) || !parseNumber(v, o.rules) || o.rules < 0 || o.rules > 2)
        return fail("--rules takes 0, 1 or 2");
    } else if (a == "--seats") {
      if (!value(v) || !parseNumber(v, o.seats) || o.seats < 2 || o.seats > 4)
        return fail("--seats takes 2, 3 or 4");
    } else if (a == "--matches") {
      if (!value(v) || !parseNumber(v, o.matches) || o.matches < 1)
        return fail("--matches takes a whole number of at least 1");
    } else if (a == "--seed") {
      std::uint64_t s = 0;
      if (!value(v) || !parseNumber(v, s)) return fail("--seed takes a whole number");
      o.seed = s;
    } else if (a == "--threads") {
      if (!value(v) || !parseNumber(v, o.threads) || o.threads < 0 || o.threads > 1024)
        return fail("--threads takes a whole number from 0 to 1024");
    } else {
      return fail("unknown argument \"" + std::string(a) + "\"");
    }
  }
  if (o.rules < 0) return fail("--rules is required");
  if (o.seats < 0) return fail("--seats is required");
  if (o.matches < 0) return fail("--matches is required");
  std::uint64_t seed = 0;
  if (o.seed) {
    seed = *o.seed;
  } else if (!rules::seedFromEnvironment(seed)) {
    std::random_device rd;
    seed = (std::uint64_t(rd()) << 32) | rd();
  }
  int threads = o.threads == 0 ? int(std::max(1u, std::thread::hardware_concurrency())) : o.threads;
  if (threads > o.matches) threads = int(o.matches);

  // Match i is played from its own stream (seed, i), so what it plays does not
  // depend on which thread plays it; checksums are combined in match order.
  std::vector<std::uint64_t> checksums(std::size_t(o.matches));
  std::vector<Totals> totals(std::size_t(threads), Totals(o.seats));
  std::atomic<long long> next{0};
  constexpr long long kChunk = 256;
  auto work = [&](int w) {
    Totals& t = totals[std::size_t(w)];
    for (;;) {
      long long begin = next.fetch_add(kChunk);
      if (begin >= o.matches) break;
      long long end = std::min(o.matches, begin + kChunk);
      for (long long i = begin; i < end; ++i) {
        rules::Rng rng(seed, std::uint64_t(i));
        rules::MatchResult r = rules::playMatch(o.rules, o.seats, rng);
        checksums[std::size_t(i)] = r.checksum;
        t.moves += r.moves, t.rounds += r.rounds, t.blocked += r.blockedRounds;
        t.wins[std::size_t(r.winner)] += 1;
        if (r.winner == r.firstPlayer) ++t.firstWins;
        for (std::size_t s = 0; s < r.finalPoints.size(); ++s) t.points[s] += r.finalPoints[s];
      }
    }
  };
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int w = 1; w < threads; ++w) pool.emplace_back(work, w);
  work(0);
  for (auto& th : pool) th.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  Totals sum(o.seats);
  for (const auto& t : totals) sum.add(t);
  std::uint64_t signature = 0xcbf29ce484222325ull;
  for (std::uint64_t c : checksums)
    for (int b = 0; b < 8; ++b, c >>= 8) signature = (signature ^ (c & 0xff)) * 0x100000001b3ull;
  double n = double(o.matches);
  double perSecond = seconds > 0 ? n / seconds : 0;
  std::vector<double> meanScores;
  for (long long p : sum.points) meanScores.push_back(double(p) / n);

  if (o.json) {
    nlohmann::json j = {{"rules", o.rules},
                        {"seats", o.seats},
                        {"matches", o.matches},
                        {"moves", sum.moves},
                        {"rounds", sum.rounds},
                        {"blocked_rounds", sum.blocked},
                        {"seat_wins", sum.wins},
                        {"first_player_wins", sum.firstWins},
                        {"mean_final_scores", meanScores},
                        {"seconds", seconds},
                        {"matches_per_second", perSecond},
                        {"signature", hex64(signature)}};
    std::cout << j.dump() << "\n";
    return 0;
  }
  std::printf("rules %d (%s), seats %d, matches %lld, seed %llu, threads %d\n", o.rules,
              rulesName(o.rules), o.seats, o.matches, static_cast<unsigned long long>(seed),
              threads);
  std::printf("moves %lld (%.1f per match)\n", sum.moves, double(sum.moves) / n);
  std::printf("rounds %lld (%.2f per match), blocked rounds %lld (%.1f%%)\n", sum.rounds,
              double(sum.rounds) / n, sum.blocked,
              100.0 * double(sum.blocked) / double(sum.rounds));
  std::printf("seat wins:");
  for (int s = 0; s < o.seats; ++s)
    std::printf("  seat %d %.1f%% (%lld)", s + 1, 100.0 * double(sum.wins[std::size_t(s)]) / n,
                sum.wins[std::size_t(s)]);
  std::printf("\nfirst player wins: %.1f%% (%lld)\n", 100.0 * double(sum.firstWins) / n,
              sum.firstWins);
  if (o.rules == rules::kRulesFives) {
    std::printf("mean final scores:");
    for (int s = 0; s < o.seats; ++s)
      std::printf("  seat %d %.1f", s + 1, meanScores[std::size_t(s)]);
    std::printf("\n");
  }
  std::printf("seconds %.3f, matches per second %.0f\n", seconds, perSecond);
  std::printf("signature %s\n", hex64(signature).c_str());
  return 0;
}
