// dominoes-selfplay: computer-vs-computer matches through the rules core's
// move cycle, with statistics, throughput and a replay signature.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "rules/autoplay.h"
#include "rules/rng.h"
#include "rules/seat_player.h"
#include "rules/table.h"

namespace {

// Parses the options, shares the matches out over worker threads and prints one report, as text or
// JSON. Workers take chunks of match numbers from a shared atomic counter and write to slots of
// their own: a Totals each, decision times per player kind, and one checksum per match. After the
// join, main adds up the totals and folds the checksums in match order, so the signature does not
// show which thread played what. Without --players no seat objects are built and playMatch runs;
// with it, playMatchWith gets a timed wrapper for each seat.
constexpr const char* kUsage =
    "Usage: dominoes-selfplay --rules 0|1|2 (--seats 2..4 | --players LIST) --matches N "
    "[OPTION]...\n"
    "  or:  dominoes-selfplay --help | --version\n"
    "\n"
    "  --rules           0 draw, 1 block, 2 Fives (to 150)\n"
    "  --seats           computer seats at the table, 2 to 4 (all greedy unless --players)\n"
    "  --players         each seat's player, in seat order: greedy, or mc:N (rollout player,\n"
    "                    N sampled deals a move); their number is the seat count, and must\n"
    "                    equal --seats when both are given\n"
    "  --matches         how many matches to play\n"
    "  --seed            replay seed (default: DOMINOES_SEED, else the OS random source)\n"
    "  --threads         worker threads playing matches (default 1; 0 = every core)\n"
    "  --sample-threads  threads sharing one mc decision's samples (default 1)\n"
    "  --mc-goal         what mc scores a Fives playout on: round (the round's point\n"
    "                    difference, the default) or match (the match played out)\n"
    "  --json            print one JSON object instead of text\n"
    "  --help            this text\n"
    "  --version         print the version and stop\n";

// A value of -1 in seats or matches, and an empty rules or seed, mean "not given". main looks at
// these after the whole command line is read, so options may come in any order.
struct Options {
  std::optional<rules::Variant> rules;
  int seats = -1;
  long long matches = -1;
  std::optional<std::uint64_t> seed;
  int threads = 1;
  int sampleThreads = 1;
  rules::McGoal goal = rules::McGoal::RoundPoints;
  std::vector<std::string> players;  // empty: greedy on every seat, the classic run
  bool json = false;
};

// Empty pieces are kept: "mc:256,greedy" gives two names, and "greedy," gives "greedy" and an
// empty one, so a stray comma still counts as a seat. For the last piece comma is npos, and substr
// cuts the oversized length at the end of the text.
std::vector<std::string> splitList(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t start = 0;;) {
    std::size_t comma = s.find(',', start);
    out.emplace_back(s.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// The 95% Wilson score interval of k successes in n trials, in percent.
std::pair<double, double> wilson(long long k, long long n) {
  if (n <= 0) return {0, 0};
  const double z = 1.959963984540054, nn = double(n), p = double(k) / nn;
  const double d = 1 + z * z / nn;
  // The centre is pulled from p towards one half, and the z term keeps the width above zero even
  // at 0 or n successes. For k = 50, n = 100 the interval is about 40.4 to 59.6; for k = 0, n =
  // 100 it is about 0 to 3.7.
  const double centre = (p + z * z / (2 * nn)) / d;
  const double half = z * std::sqrt(p * (1 - p) / nn + z * z / (4 * nn * nn)) / d;
  // At k = 0 centre and half are equal on paper, so rounding alone could give a lower end just
  // under zero; k = n does the same at the top.
  return {100 * std::max(0.0, centre - half), 100 * std::min(1.0, centre + half)};
}

// Times every decision of the player it wraps, in milliseconds.
class TimedPlayer : public rules::SeatPlayer {
 public:
  // The wrapper owns the inner player but only borrows the sink, which must outlive it. Appends
  // take no lock, so a sink may serve several seats of one worker but not two workers.
  TimedPlayer(std::unique_ptr<rules::SeatPlayer> inner, std::vector<float>* sink)
      : inner_(std::move(inner)), sink_(sink) {}
  void roundStart(const rules::Table& t, int seat, bool byRule) override {
    inner_->roundStart(t, seat, byRule);
  }
  rules::Move choose(const rules::Table& t, std::uint64_t seed) override {
    auto start = std::chrono::steady_clock::now();
    rules::Move m = inner_->choose(t, seed);
    // The duration is worked out before push_back runs, so growing the vector is not counted in
    // the decision's time.
    sink_->push_back(
        float(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count()));
    return m;
  }
  void moved(const rules::SeenMove& m, const rules::Table& after) override {
    inner_->moved(m, after);
  }

 private:
  std::unique_ptr<rules::SeatPlayer> inner_;
  std::vector<float>* sink_;
};

// The q-quantile of the figures (nearest rank); reorders them.
double quantile(std::vector<float>& v, double q) {
  if (v.empty()) return 0;
  // The rank is turned into an index from zero. With 10 figures, q = 0.5 gives ceil(5) - 1 = 4,
  // the fifth smallest, and q = 0.99 gives ceil(9.9) - 1 = 9, the largest.
  auto k = std::size_t(std::min(double(v.size() - 1), std::ceil(q * double(v.size())) - 1));
  // Only position k has to be right, so a partial ordering is enough and a full sort is not
  // needed.
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
  return v[k];
}

// The whole text must be used up, so "12x" fails, as do an empty text, a leading space or plus
// sign, and a number too large for T. A minus sign is refused when T is unsigned, as it is for the
// seed. On failure out may keep its old value, so callers test the result first.
template <class T>
bool parseNumber(std::string_view s, T& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Returns the exit code so that main can write "return fail(...)". The usage goes to standard
// error, apart from the results on standard output.
int fail(const std::string& message) {
  logging::error("dominoes-selfplay", message);
  std::cerr << kUsage;
  return 2;
}

// Per-thread sums; every figure but the signature is order-free.
struct Totals {
  long long moves = 0, rounds = 0, blocked = 0, firstWins = 0;
  std::vector<long long> wins, points;
  explicit Totals(int seats) : wins(std::size_t(seats)), points(std::size_t(seats)) {}
  // Both sides must be built for the same number of seats, as the loop indexes o by this object's
  // size.
  void add(const Totals& o) {
    moves += o.moves, rounds += o.rounds, blocked += o.blocked, firstWins += o.firstWins;
    for (std::size_t i = 0; i < wins.size(); ++i) wins[i] += o.wins[i], points[i] += o.points[i];
  }
};

std::string hex64(std::uint64_t v) {
  // Sixteen digits and the closing zero byte; leading zeros are kept, so signatures have one width
  // and compare as text.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

const char* rulesName(rules::Variant rules) {
  return rules == rules::Variant::Draw    ? "draw"
         : rules == rules::Variant::Block ? "block"
                                          : "Fives";
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Moves i on to the option's value, so the loop does not read that value as an option. It
    // returns false when the command line ends first.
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
    } else if (a == "--version") {
      std::cout << "dominoes-selfplay " << DOMINOES_VERSION << "\n";
      return 0;
    } else if (a == "--rules") {
      int number = -1;
      // The assignment sits inside the test: a number that variantFromInt refuses leaves o.rules
      // empty and ends in the error.
      if (!value(v) || !parseNumber(v, number) || !(o.rules = rules::variantFromInt(number)))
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
    } else if (a == "--sample-threads") {
      if (!value(v) || !parseNumber(v, o.sampleThreads) || o.sampleThreads < 1 ||
          o.sampleThreads > 256)
        return fail("--sample-threads takes a whole number from 1 to 256");
    } else if (a == "--mc-goal") {
      if (!value(v) || (v != "round" && v != "match"))
        return fail("--mc-goal takes round or match");
      o.goal = v == "round" ? rules::McGoal::RoundPoints : rules::McGoal::MatchWin;
    } else if (a == "--players") {
      if (!value(v)) return fail("--players takes a list such as mc:256,greedy");
      o.players = splitList(v);
      if (o.players.size() < 2 || o.players.size() > 4)
        return fail("--players takes 2 to 4 players, one a seat");
      // Each player is built once and dropped just to check its name, so a bad one is reported
      // here, before any worker thread starts.
      for (const auto& name : o.players)
        if (auto p = rules::makeSeatPlayer(name); !p) return fail("--players: " + p.error());
    } else {
      return fail("unknown argument \"" + std::string(a) + "\"");
    }
  }
  if (!o.rules) return fail("--rules is required");
  const rules::Variant variant = *o.rules;
  if (!o.players.empty()) {
    // At this point seats is zero or more only if --seats was given, so the two options may be
    // used together when they agree.
    if (o.seats >= 0 && o.seats != int(o.players.size()))
      return fail("--players names " + std::to_string(o.players.size()) +
                  " seats but --seats says " + std::to_string(o.seats));
    o.seats = int(o.players.size());
  }
  if (o.seats < 0) return fail("--seats or --players is required");
  if (o.matches < 0) return fail("--matches is required");
  std::uint64_t seed = 0;
  // The order is --seed, then the environment, then two 32-bit draws from the OS joined into 64
  // bits.
  if (o.seed) {
    seed = *o.seed;
  } else if (!rules::seedFromEnvironment(seed)) {
    std::random_device rd;
    seed = (std::uint64_t(rd()) << 32) | rd();
  }
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of one.
  int threads = o.threads == 0 ? int(std::max(1u, std::thread::hardware_concurrency())) : o.threads;
  // More workers than matches would have nothing to do. This also keeps at least one worker, since
  // matches is at least 1.
  if (threads > o.matches) threads = int(o.matches);

  // Match i is played from its own stream (seed, i), so what it plays does not
  // depend on which thread plays it; checksums are combined in match order.
  std::vector<std::uint64_t> checksums(std::size_t(o.matches));
  std::vector<Totals> totals(std::size_t(threads), Totals(o.seats));
  // Player kinds in order of first appearance; decision times per worker and kind.
  std::vector<std::string> kinds;
  // Maps a seat to its index in kinds: "greedy,mc:64,greedy" gives kinds {greedy, mc:64} and
  // kindOf {0, 1, 0}.
  std::vector<int> kindOf;
  for (const auto& name : o.players) {
    auto it = std::find(kinds.begin(), kinds.end(), name);
    // For a new name, it is the end of kinds, so the difference is the index the name is about to
    // take. This has to come before the push_back, which may invalidate it.
    kindOf.push_back(int(it - kinds.begin()));
    if (it == kinds.end()) kinds.push_back(name);
  }
  // Indexed by worker, then kind. Both outer levels get their full size here and must not be
  // resized later, because the timed players hold pointers to the inner vectors.
  std::vector<std::vector<std::vector<float>>> times(std::size_t(threads),
                                                     std::vector<std::vector<float>>(kinds.size()));
  std::atomic<long long> next{0};
  // Large chunks keep workers off the shared counter when matches are quick; small ones spread the
  // work more evenly when named players take longer over a move.
  const long long chunk = o.players.empty() ? 256 : 4;
  auto work = [&](int w) {
    Totals& t = totals[std::size_t(w)];
    std::vector<std::unique_ptr<rules::SeatPlayer>> players;
    std::vector<rules::SeatPlayer*> seats;
    for (std::size_t s = 0; s < o.players.size(); ++s) {
      auto p = rules::makeSeatPlayer(o.players[s], o.sampleThreads, o.goal);
      // Each worker builds its own players, so no player object is shared between workers. The
      // seats list holds plain pointers, which stay good while players grows because the objects
      // live on the heap.
      players.push_back(std::make_unique<TimedPlayer>(
          std::move(p).value(), &times[std::size_t(w)][std::size_t(kindOf[s])]));
      seats.push_back(players.back().get());
    }
    for (;;) {
      // fetch_add hands each range to one worker only. With 10 matches and chunks of 4 the ranges
      // are 0-3, 4-7 and 8-9, the last one cut short; the next caller gets 12 and stops.
      long long begin = next.fetch_add(chunk);
      if (begin >= o.matches) break;
      long long end = std::min(o.matches, begin + chunk);
      for (long long i = begin; i < end; ++i) {
        rules::Rng rng(seed, std::uint64_t(i));
        // Decisions draw from seeds of their own, so the deals and draws of
        // match i stay those of the classic run.
        rules::MatchResult r =
            seats.empty()
                ? rules::playMatch(variant, o.seats, rng)
                : rules::playMatchWith(variant, seats, rng, rules::mixSeed(seed, std::uint64_t(i)));
        // Workers write to different elements of a vector that is never resized, so no lock is
        // needed.
        checksums[std::size_t(i)] = r.checksum;
        t.moves += r.moves, t.rounds += r.rounds, t.blocked += r.blockedRounds;
        // The winner is used as an index, so it must be a seat number counted from zero; the text
        // report adds one when it prints seats.
        t.wins[std::size_t(r.winner)] += 1;
        if (r.winner == r.firstPlayer) ++t.firstWins;
        for (std::size_t s = 0; s < r.finalPoints.size(); ++s) t.points[s] += r.finalPoints[s];
      }
    }
  };
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int w = 1; w < threads; ++w) pool.emplace_back(work, w);
  // The main thread is worker 0, so a run with one thread starts no others.
  work(0);
  // The joins must come before totals, times and checksums are read, as nothing else waits for the
  // workers to finish writing.
  for (auto& th : pool) th.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  Totals sum(o.seats);
  for (const auto& t : totals) sum.add(t);
  std::uint64_t signature = 0xcbf29ce484222325ull;
  // Takes each checksum byte by byte, lowest first. The multiplication after each xor makes the
  // order count, so the same checksums in another order would be expected to give another
  // signature. c is a copy, so the shifts leave the stored values alone.
  for (std::uint64_t c : checksums)
    for (int b = 0; b < 8; ++b, c >>= 8) signature = (signature ^ (c & 0xff)) * 0x100000001b3ull;
  double n = double(o.matches);
  double perSecond = seconds > 0 ? n / seconds : 0;
  std::vector<double> meanScores;
  for (long long p : sum.points) meanScores.push_back(double(p) / n);
  struct KindTimes {
    std::string name;
    std::size_t decisions;
    double median, p99;
  };
  std::vector<KindTimes> kindTimes;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    std::vector<float> all;
    // Gathers one kind's times from the workers into a copy, which quantile is then free to
    // reorder. The order does not matter to either figure.
    for (const auto& w : times) all.insert(all.end(), w[k].begin(), w[k].end());
    double median = quantile(all, 0.5), p99 = quantile(all, 0.99);
    kindTimes.push_back({kinds[k], all.size(), median, p99});
  }

  if (o.json) {
    nlohmann::json j = {{"rules", rules::toInt(variant)},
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
    // These keys appear only with --players, since a run without it times no decisions and has no
    // player names.
    if (!o.players.empty()) {
      j["players"] = o.players;
      nlohmann::json intervals = nlohmann::json::array(), decisions = nlohmann::json::object();
      for (long long w : sum.wins) {
        auto [lo, hi] = wilson(w, o.matches);
        intervals.push_back({lo, hi});
      }
      // Names in kinds are distinct, so no entry overwrites another; seats with the same player
      // share one entry.
      for (const auto& k : kindTimes)
        decisions[k.name] = {
            {"decisions", k.decisions}, {"median_ms", k.median}, {"p99_ms", k.p99}};
      j["seat_win_interval"] = intervals;
      j["decision_ms"] = decisions;
    }
    std::cout << j.dump() << "\n";
    return 0;
  }
  // The seed is printed even when it was drawn at random, so the run can be repeated by passing it
  // to --seed.
  std::printf("rules %d (%s), seats %d, matches %lld, seed %llu, threads %d\n",
              rules::toInt(variant), rulesName(variant), o.seats, o.matches,
              static_cast<unsigned long long>(seed), threads);
  std::printf("moves %lld (%.1f per match)\n", sum.moves, double(sum.moves) / n);
  std::printf("rounds %lld (%.2f per match), blocked rounds %lld (%.1f%%)\n", sum.rounds,
              double(sum.rounds) / n, sum.blocked,
              100.0 * double(sum.blocked) / double(sum.rounds));
  if (!o.players.empty()) {
    std::printf("players:");
    for (int s = 0; s < o.seats; ++s)
      std::printf("  seat %d %s", s + 1, o.players[std::size_t(s)].c_str());
    std::printf("\n");
  }
  std::printf("seat wins (95%% interval):");
  for (int s = 0; s < o.seats; ++s) {
    auto [lo, hi] = wilson(sum.wins[std::size_t(s)], o.matches);
    std::printf("  seat %d %.1f%% (%lld) [%.1f, %.1f]", s + 1,
                100.0 * double(sum.wins[std::size_t(s)]) / n, sum.wins[std::size_t(s)], lo, hi);
  }
  std::printf("\nfirst player wins: %.1f%% (%lld)\n", 100.0 * double(sum.firstWins) / n,
              sum.firstWins);
  // The text report shows mean scores for Fives alone, while the JSON object has them for each
  // variant.
  if (variant == rules::Variant::Fives) {
    std::printf("mean final scores:");
    for (int s = 0; s < o.seats; ++s)
      std::printf("  seat %d %.1f", s + 1, meanScores[std::size_t(s)]);
    std::printf("\n");
  }
  for (const auto& k : kindTimes)
    std::printf("decision time %s: median %.4f ms, p99 %.4f ms (%zu decisions)\n", k.name.c_str(),
                k.median, k.p99, k.decisions);
  std::printf("seconds %.3f, matches per second %.0f\n", seconds, perSecond);
  std::printf("signature %s\n", hex64(signature).c_str());
  return 0;
}
