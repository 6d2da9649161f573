#pragma once
// The game's random generator: seeded from the OS random source, or from
// DOMINOES_SEED so that tests and tools can replay a deal.
#include <cstdint>
#include <random>
#include <utility>

namespace rules {

class Rng {
 public:
  // Seeded from a number; the same number always gives the same stream.
  explicit Rng(std::uint64_t seed);
  // Seeded from (seed, stream): independent reproducible streams, e.g. one per match.
  Rng(std::uint64_t seed, std::uint64_t stream);
  // Seeded from the OS random source (std::random_device).
  static Rng fromOs();
  // Seeded from DOMINOES_SEED when it holds a whole number, else from the OS.
  static Rng fromEnvironment();

  // 64 random bits.
  std::uint64_t next() { return e_(); }
  // Uniform in 0..n-1 (n > 0), by rejection, identical on every platform.
  std::uint32_t below(std::uint32_t n);
  // Fisher-Yates shuffle of [first, last).
  template <class It>
  void shuffle(It first, It last) {
    auto n = last - first;
    for (auto i = n - 1; i > 0; --i) {
      auto j = below(std::uint32_t(i + 1));
      using std::swap;
      swap(first[i], first[j]);
    }
  }

 private:
  std::mt19937_64 e_;
};

// The value of DOMINOES_SEED when it is set to a whole number.
bool seedFromEnvironment(std::uint64_t& seed);
// The game's generator for this thread (fromEnvironment on first use).
Rng& gameRng();

}  // namespace rules
