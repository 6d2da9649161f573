#pragma once
// The game's random generator: seeded from the OS random source, or from
// DOMINOES_SEED so that tests and tools can replay a deal.
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

namespace rules {

// xoshiro256**, its state filled by splitmix64: 32 bytes, so one generator per
// match costs nothing to start (std::mt19937_64 takes longer to start than a
// whole match takes to play).
class Rng {
 public:
  using result_type = std::uint64_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }

  // Seeded from a number; the same number always gives the same stream.
  explicit Rng(std::uint64_t seed);
  // Seeded from (seed, stream): independent reproducible streams, e.g. one per match.
  Rng(std::uint64_t seed, std::uint64_t stream);
  // Seeded from the OS random source (std::random_device).
  static Rng fromOs();
  // Seeded from DOMINOES_SEED when it holds a whole number, else from the OS.
  static Rng fromEnvironment();

  // 64 random bits.
  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  std::uint64_t operator()() { return next(); }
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
  static constexpr std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  void seedWords(std::uint64_t a, std::uint64_t b);
  std::array<std::uint64_t, 4> s_{};
};

// The value of DOMINOES_SEED when it is set to a whole number.
bool seedFromEnvironment(std::uint64_t& seed);
// The game's generator for this thread (fromEnvironment on first use).
Rng& gameRng();

}  // namespace rules
